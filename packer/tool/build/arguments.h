// The options of `pyxaro-pack build` and the values they give. `pyxaro-pack settings` takes the
// options that decide the launcher's settings, so that both read them alike.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "packer/tool/sign.h"

#ifndef PYXARO_DEFAULT_SOURCE_DIR
#define PYXARO_DEFAULT_SOURCE_DIR ""
#endif

namespace pyxaro::packer::tool {

struct BuildArguments {
    std::string folder;
    std::string program;
    std::string output;               // empty: <program base>.exe in the current folder
    std::vector<std::string> exclude; // --exclude patterns
    std::optional<std::string> company;
    bool noCompany = false;
    std::optional<std::string> product;
    std::optional<std::string> version;
    std::optional<std::string> fileVersion;
    std::optional<std::string> productVersion;
    std::optional<std::string> copyright;
    std::optional<std::string> description;
    std::optional<std::string> targetSpec;
    std::optional<std::string> icon;
    std::optional<int> level;
    std::optional<int> windowLog;
    bool checksum = true;
    bool longDistance = false;
    int threads = 0; // 0: one worker per processor
    bool console = false;
    bool windowed = false;
    SignOptions sign;
    bool endChildWithLauncher = false;
    bool removeOldVersions = false;
    std::vector<std::string> fixedArguments; // --arg, in order
    bool noProgress = false;
    std::optional<std::string> targetOverrideVariable;
    std::string sourceDir = PYXARO_DEFAULT_SOURCE_DIR;
    std::string buildDir;
    int jobs = 0;
    bool verbose = false;
    bool noIndex = false;
    bool quiet = false;
};

// The identity, the texts, the target spec, the icon, the compression and the subsystem.
void AddLauncherOptions(CLI::App& command, BuildArguments& arguments);
// The switches of the launcher's behaviour (with its fixed arguments and its cache override)
// and of its entry index.
void AddLauncherSwitches(CLI::App& command, BuildArguments& arguments);
// Everything `build` takes: the folder, the program and the output, the settings above, the
// signing, and where and how it builds.
void AddBuildOptions(CLI::App& command, BuildArguments& arguments);

} // namespace pyxaro::packer::tool
