// Starting the unpacked program as a child, waiting for it, and the console control handler.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/buffers.h"
#include "base/wide.h"

inline constexpr std::size_t CommandLineCapacity = 32768;
inline constexpr std::size_t LauncherPathCapacity = 4097;

extern std::array<WideChar, CommandLineCapacity> ChildCommandLine;
// The launcher's own module path, which stands in for the child's first argument.
extern PathBuffer ModulePath;
extern std::array<WideChar, LauncherPathCapacity> LauncherPath;
// LauncherPath cut at its last backslash: the value of PYXARO_ONEFILE_DIRECTORY.
extern std::array<WideChar, LauncherPathCapacity> LauncherDirectory;

// Fills ChildCommandLine from the launcher's own command line, its module path first.
void BuildChildCommandLine();
// Sets the child's variables, starts LaunchTarget, waits and returns its exit code.
std::uint32_t RunChild();
// The launcher's path with the directory in short form; computed once.
const WideChar* GetLauncherPath();
// Gives a running child up to 5000 ms to end on a console event, then terminates it. Returns
// TRUE (handled) for Ctrl+C and Ctrl+Break once the child has been started, else FALSE.
BOOL WINAPI ConsoleControlHandler(DWORD event);
// Makes the running child's process handle visible to the handler, and withdraws and closes it
// again once the child's exit code is known; the handler never sees a closed handle.
void PublishChild(HANDLE process);
void WithdrawAndCloseChild();
