// Running built launchers the way a user would: a copy in a folder of its own (so that what it
// unpacks next to itself stays there), started with an exact command line, and the probe
// program's report read back.
#pragma once

#include <windows.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_process.h"

namespace pyxaro::test {

// Copies <name>.exe from the tests' output folder into dir (created as needed) under fileName,
// by default its own name, and returns the copy's path.
std::filesystem::path CopyLauncher(const std::wstring& name, const std::filesystem::path& dir,
                                   const std::wstring& fileName = {});

// A launcher copy whose TargetDirectory is {PROGRAM_DIR}\cache.
struct Installed {
    std::filesystem::path exe;
    std::filesystem::path cache;
};
Installed Install(const std::filesystem::path& dir, const std::wstring& launcher);

// The current environment with the given variables set.
std::vector<std::wstring>
Environment(const std::vector<std::pair<std::wstring, std::wstring>>& variables);
// Starts the copy by its full path, quoted, with the given environment.
ProcessOptions LaunchOptions(const Installed& launcher,
                             const std::vector<std::wstring>& environment);
ProcessResult
RunInstalled(const Installed& launcher,
             const std::vector<std::pair<std::wstring, std::wstring>>& variables = {});

ProcessResult RunLauncher(const std::filesystem::path& exe, StdHandles handles = StdHandles::Pipes,
                          std::optional<std::vector<std::wstring>> environment = {},
                          const std::filesystem::path& currentDirectory = {});

// The probe's report: lines NAME=value, with the arguments (argN) and the variables (env:NAME)
// apart from the other fields.
struct ProbeReport {
    std::map<std::string, std::string> fields;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> variables;
};
ProbeReport ParseProbeReport(const std::string& text);
// One field or variable ("env:NAME") of a report, or nothing.
std::optional<std::string> ProbeValue(const std::string& report, const std::string& key);

// GetFullPathNameW of the path, as the launcher normalises its TargetDirectory.
std::wstring FullPath(const std::filesystem::path& path);

// The names in a folder, sorted.
std::vector<std::wstring> FolderNames(const std::filesystem::path& dir);

} // namespace pyxaro::test
