// The subcommands of pyxaro-pack. Each one adds its options to its CLI11 subcommand and
// returns the function that runs it once the command line has been parsed.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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
CommandRun SetupIndex(CLI::App& command);
CommandRun SetupSign(CLI::App& command);

// Authenticode signing through osslsigncode, shared by `sign` and `build`.
struct SignOptions {
    std::string pkcs12; // empty: no signing
    std::optional<std::string> passwordFile;
    std::optional<std::string> timestampUrl;
};
void AddSignOptions(CLI::App& command, SignOptions& options);
// Throws PackError when the options cannot work (a file missing, a password file without a
// PKCS#12 file), so that a build can refuse them before it starts.
void CheckSignOptions(const SignOptions& options);
// Writes the signed input to output (the two may be the same file) by a temporary file and a
// rename; throws PackError with osslsigncode's own words when signing fails.
void SignExecutable(const std::filesystem::path& input, const std::filesystem::path& output,
                    const SignOptions& options);

// Runs a program and waits for it, with standard input from /dev/null. Its output goes to the
// log file (appended), or to ours when log is empty. While it runs, waiting is called about
// five times a second. Returns the exit status, or -1 when it could not run or was killed.
int RunProgram(const std::vector<std::string>& arguments, const std::filesystem::path& log,
               const std::function<void()>& waiting = {});
// Runs a program with both output streams captured and returns the last limit bytes of what
// it wrote; status receives its exit status as RunProgram gives it.
std::string CapturedOutput(const std::vector<std::string>& arguments, int& status,
                           std::size_t limit);

// Lines for the user, prefixed with the program and subcommand name.
void PrintError(const std::string& command, const std::string& message);
void PrintWarning(const std::string& command, const std::string& message);
void PrintNote(const std::string& command, const std::string& message);

} // namespace pyxaro::packer::tool
