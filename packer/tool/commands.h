// The subcommands of pyxaro-pack. Each one adds its options to its CLI11 subcommand and
// returns the function that runs it once the command line has been parsed.
#pragma once

#include <functional>
#include <string>

#include <CLI/CLI.hpp>

namespace pyxaro::packer::tool {

inline constexpr int ExitSuccess = 0;
inline constexpr int ExitProblems = 1; // verify found the block or folder wanting
inline constexpr int ExitError = 2;    // unreadable input, bad arguments, a failed pack or build

using CommandRun = std::function<int()>;

struct Subcommand {
    const char* name;
    const char* description;
    CommandRun (*setup)(CLI::App& command);
};

CommandRun SetupPack(CLI::App& command);
CommandRun SetupList(CLI::App& command);
CommandRun SetupVerify(CLI::App& command);
CommandRun SetupBuild(CLI::App& command);

// Lines for the user, prefixed with the program and subcommand name.
void PrintError(const std::string& command, const std::string& message);
void PrintWarning(const std::string& command, const std::string& message);
void PrintNote(const std::string& command, const std::string& message);

} // namespace pyxaro::packer::tool
