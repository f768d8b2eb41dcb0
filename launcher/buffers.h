// The process-wide buffers. Each exists once, starts zero-filled (every string empty) and lives
// until the process ends; every capacity counts the terminating NUL.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "launcher/wide.h"

inline constexpr std::size_t PathCapacity = 4096;
inline constexpr std::size_t EntryNameCapacity = 1024;
inline constexpr std::size_t ChunkSize = 32768;
inline constexpr std::size_t CommandLineCapacity = 32768;
inline constexpr std::size_t LauncherPathCapacity = 4097;

using PathBuffer = std::array<WideChar, PathCapacity>;

extern PathBuffer TargetDirectory;
extern PathBuffer LaunchTarget;
extern std::array<WideChar, EntryNameCapacity> EntryName;
extern PathBuffer EntryPath;
extern std::array<std::uint8_t, ChunkSize> ChunkBuffer;
extern std::array<WideChar, CommandLineCapacity> ChildCommandLine;
// The launcher's own module path, which stands in for the child's first argument.
extern PathBuffer ModulePath;
extern std::array<WideChar, LauncherPathCapacity> LauncherPath;
// LauncherPath cut at its last backslash: the value of PYXARO_ONEFILE_DIRECTORY.
extern std::array<WideChar, LauncherPathCapacity> LauncherDirectory;
