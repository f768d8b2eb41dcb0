// What every subcommand of pyxaro-pack tells the user: its exit codes and its lines on standard
// error, prefixed with the program and subcommand name.
#pragma once

#include <cstdio>
#include <string>

namespace pyxaro::packer::tool {

inline constexpr int ExitSuccess = 0;
inline constexpr int ExitProblems = 1; // verify found the block or folder wanting
inline constexpr int ExitError = 2;    // unreadable input, bad arguments, a failed pack or build

inline void PrintError(const std::string& command, const std::string& message) {
    std::fprintf(stderr, "pyxaro-pack %s: error: %s\n", command.c_str(), message.c_str());
}

inline void PrintWarning(const std::string& command, const std::string& message) {
    std::fprintf(stderr, "pyxaro-pack %s: warning: %s\n", command.c_str(), message.c_str());
}

inline void PrintNote(const std::string& command, const std::string& message) {
    std::fprintf(stderr, "pyxaro-pack %s: note: %s\n", command.c_str(), message.c_str());
}

} // namespace pyxaro::packer::tool
