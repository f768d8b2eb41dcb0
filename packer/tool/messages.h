// What every subcommand of pyxaro-pack tells the user: its exit codes and its lines on standard
// error, prefixed with the program and subcommand name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "packer/quote.h"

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

using pyxaro::packer::Counted; // "1 file", "2 files"

// The packing's progress: its share, the bytes done, the speed and the time left, once the
// speed can be told.
inline std::string PackingProgress(std::uint64_t done, std::uint64_t total, double seconds) {
    char text[128];
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    const int percent = static_cast<int>(total == 0 ? 100 : done * 100 / total);
    if (rate <= 0 || seconds < 1) {
        std::snprintf(text, sizeof text, "packing: %3d%% (%.1f of %.1f MB)", percent,
                      static_cast<double>(done) / 1e6, static_cast<double>(total) / 1e6);
    } else {
        const double left = static_cast<double>(total - done) / rate;
        std::snprintf(text, sizeof text, "packing: %3d%% (%.1f of %.1f MB, %.1f MB/s, %.0f s left)",
                      percent, static_cast<double>(done) / 1e6, static_cast<double>(total) / 1e6,
                      rate / 1e6, left);
    }
    return text;
}

} // namespace pyxaro::packer::tool
