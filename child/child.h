// Starting the unpacked program as a child, waiting for it, and the console control handler.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/buffers.h"
#include "base/wide.h"
#include "child/command_line.h"

inline constexpr std::size_t LauncherPathCapacity = 4097;

// How the child is started; the driver takes it from the build's configuration.
struct ChildOptions {
    // The child is put into a job object that ends it when the launcher ends.
    bool endChildWithLauncher = false;
    // The arguments that go before the caller's, ended by a null pointer (none when null),
    // and the folder that "{APP_DIR}" in them stands for (child/command_line.h).
    const WideChar* const* fixedArguments = nullptr;
    const WideChar* applicationDirectory = nullptr;
};

// What starting the child is built in: the driver owns the one object of a run. Fixed
// buffers, zero-filled (every string empty) at start.
struct ChildBuffers {
    std::array<WideChar, CommandLineCapacity> commandLine{};
    // The launcher's own module path, which stands in for the child's first argument.
    PathBuffer modulePath{};
    // The launcher's path with the directory in short form, once computed.
    std::array<WideChar, LauncherPathCapacity> launcherPath{};
    // launcherPath cut at its last backslash: the value of PYXARO_ONEFILE_DIRECTORY.
    std::array<WideChar, LauncherPathCapacity> launcherDirectory{};
    // The value of PYXARO_ORIGINAL_ARGV0. A command line holds at most 32767 units, so its
    // first token fits.
    std::array<WideChar, CommandLineCapacity> programName{};
    // One fixed argument as the child receives it; one that does not fit here could never
    // fit into the command line either.
    std::array<WideChar, CommandLineCapacity> fixedArgument{};
};

// Writes buffers.commandLine from the launcher's own command line: its module path
// (buffers.modulePath) first, then the fixed arguments of the options, then the caller's.
void BuildChildCommandLine(const ChildOptions& options, ChildBuffers& buffers);
// Sets the child's variables, starts the program at launchTarget with the launcher's
// arguments, waits and returns its exit code. Writes buffers.
std::uint32_t RunChild(const WideChar* launchTarget, const ChildOptions& options,
                       ChildBuffers& buffers);
// The launcher's path with the directory in short form, kept in buffers.launcherPath: computed
// when that is empty, else returned as it is.
const WideChar* GetLauncherPath(ChildBuffers& buffers);
// Gives a running child up to 5000 ms to end on a console event, then terminates it. Returns
// TRUE (handled) for Ctrl+C and Ctrl+Break once the child has been started, else FALSE.
BOOL WINAPI ConsoleControlHandler(DWORD event);
// Makes the running child's process handle visible to the handler, and withdraws and closes it
// again once the child's exit code is known; the handler never sees a closed handle.
void PublishChild(HANDLE process);
void WithdrawAndCloseChild();
