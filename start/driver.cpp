#include "start/driver.h"

#include <windows.h>

#include <array>
#include <cstdio>

#include "child/child.h"
#include "base/buffers.h"
#include "start/build_config.h"
#include "base/env.h"
#include "base/report.h"
#include "pathspec/pathspec.h"
#include "payload/reader.h"
#include "cache/cache_lock.h"
#include "cache/old_versions.h"
#include "unpack/unpack.h"

namespace {

// Formats the process id as "%ld" and stores it in PYXARO_ONEFILE_PARENT, replacing any value
// inherited from the parent before anything reads it.
void PublishProcessId() {
    std::array<char, 128> narrow{};
    std::array<WideChar, 128> wide{};
    int n = std::snprintf(narrow.data(), narrow.size(), "%ld",
                          static_cast<long>(GetCurrentProcessId()));
    static_assert(sizeof(long) == 4, "the process id is printed as a 32-bit signed number");
    if (n < 0 || static_cast<std::size_t>(n) >= narrow.size()) {
        ReportInternalLimit("process id text longer than 127 characters");
    }
    for (int i = 0; i <= n; ++i) {
        wide[i] = static_cast<unsigned char>(narrow[i]);
    }
    SetEnvVar("PYXARO_ONEFILE_PARENT", wide.data());
}

} // namespace

// The current directory leaves the search order, and DLLs loaded by name from now on (those
// that system DLLs load at run time) come from System32 only. A single-file program is often
// started from a folder such as Downloads, where a planted DLL of a common name would
// otherwise be found first. SetDefaultDllDirectories is looked up by name: Windows 7 has it
// only with KB2533623, and without it only the current directory goes. The child is not
// affected; its search order is its own.
void RestrictDllSearch() {
    SetDllDirectoryW(L"");
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    FARPROC proc = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories");
    if (proc != nullptr) {
        reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void (*)()>(proc))(
            LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
}

void NormaliseTargetDirectory() {
    PathBuffer full{};
    DWORD length = GetFullPathNameW(TargetDirectory.data(), PathCapacity, full.data(), nullptr);
    if (length == 0 || length >= PathCapacity) {
        ReportInternalLimit("target directory has no full path of at most 4095 characters",
                            TargetDirectory.data());
    }
    TargetDirectory = full;
}

std::uint32_t RunLauncher() {
    RestrictDllSearch();

    UnsetEnvVar("PYXARO_ONEFILE_START");
    UnsetEnvVar("PYXARO_ONEFILE_TIME_US");
    UnsetEnvVar("PYXARO_ONEFILE_RANDOM");
    PublishProcessId();

    if (!ExpandPathSpec(TargetDirectory.data(), BuildConfig::DefaultTargetSpec, PathCapacity)) {
        ReportExpansionFailure(BuildConfig::DefaultTargetSpec);
    }
    NormaliseTargetDirectory();

    if (SetConsoleCtrlHandler(ConsoleControlHandler, TRUE) == 0) {
        ReportFatal(MessageSignalHandler);
    }
    // Before any file of the cache is looked at: a directory that others can write to may
    // hold a planted file with a forged checksum.
    CheckTargetDirectory();

    // An intact cache is known from the entry index alone: no reader, no decoder, no lock.
    // Any file that disagrees sends the start down the full path, which checks every entry
    // again from the first and writes what differs.
    if (!CacheMatchesIndex(PyxaroIndex, PyxaroIndexLength, PyxaroPayload, PyxaroPayloadLength)) {
        LaunchTarget[0] = 0;
        OpenPayloadReader(PyxaroPayload, PyxaroPayloadLength);
        {
            // Launchers that unpack into the same directory take turns at the check-and-write
            // pass; the lock is released once the last file is closed, before the child starts.
            CacheLock lock(TargetDirectory.data());
            ExtractEntries();
        }
        // The rest of the frame is decoded too, so that its content checksum is compared
        // before any child runs.
        FinishPayloadFrame();
        ClosePayloadReader();
    }

    // With this launcher's files in place and its lock released, before its child runs.
    if (BuildConfig::RemoveOldVersions) {
        RemoveOldVersions();
    }
    return RunChild();
}
