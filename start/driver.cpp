#include "start/driver.h"

#include <windows.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "base/buffers.h"
#include "base/env.h"
#include "base/report.h"
#include "cache/cache_lock.h"
#include "cache/old_versions.h"
#include "cache/test_hooks.h"
#include "child/child.h"
#include "pathspec/cache_override.h"
#include "pathspec/pathspec.h"
#include "payload/reader.h"
#include "progress/progress.h"
#include "start/build_config.h"
#include "start/unpack_progress.h"
#include "unpack/cache_files.h"
#include "unpack/directories.h"
#include "unpack/extraction.h"
#include "unpack/launch_state.h"

namespace {

// What one start works in. The driver owns these and hands each part what it needs: they are
// file-level only to keep their fixed storage where it has always been, out of the stack and
// out of the image's stored data.
LaunchState State;
PayloadReader Reader;
ArchivePiece Piece;
ChildBuffers Child;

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
    SetEnvVar(EnvParentProcessId, wide.data());
}

// The value that the build's override variable gives {CACHE_DIR}, or null when the build names
// none or the variable is not set or empty; a value that is not a full path is refused. The
// caller frees it.
WideChar* CacheDirectoryOverride() {
    if (BuildConfig::TargetOverrideVariable[0] == 0) {
        return nullptr;
    }
    WideChar* value = GetEnvVar(BuildConfig::TargetOverrideVariable);
    if (value != nullptr && !IsFullFolderPath(value)) {
        ReportCacheOverrideNotFullPath(BuildConfig::TargetOverrideVariable, value);
    }
    return value;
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

void NormaliseTargetDirectory(PathBuffer& targetDirectory) {
    PathBuffer full{};
    DWORD length = GetFullPathNameW(targetDirectory.data(), PathCapacity, full.data(), nullptr);
    if (length == 0 || length >= PathCapacity) {
        ReportInternalLimit("target directory has no full path of at most 4095 characters",
                            targetDirectory.data());
    }
    targetDirectory = full;
}

std::uint32_t RunLauncher() {
    RestrictDllSearch();

    UnsetEnvVar(EnvStartTime);
    UnsetEnvVar(EnvStartMicroseconds);
    UnsetEnvVar(EnvRandomName);
    PublishProcessId();

    WideChar* cacheDirectory = CacheDirectoryOverride();
    const PathSpecValues values{BuildConfig::Company,        BuildConfig::Product,
                                BuildConfig::Version,        BuildConfig::FileVersion,
                                BuildConfig::ProductVersion, cacheDirectory};
    if (!ExpandPathSpec(State.targetDirectory.data(), BuildConfig::DefaultTargetSpec, PathCapacity,
                        values)) {
        ReportExpansionFailure(BuildConfig::DefaultTargetSpec);
    }
    std::free(cacheDirectory);
    NormaliseTargetDirectory(State.targetDirectory);

    if (SetConsoleCtrlHandler(ConsoleControlHandler, TRUE) == 0) {
        ReportFatal(MessageSignalHandler);
    }
    // Marked as in use before it is looked at, then a removal of it by a newer version's
    // launcher that began before the mark is waited for (cache/cache_lock.h).
    InUseMark inUse(State.targetDirectory.data());
    { CacheLock removalsDone(State.targetDirectory.data()); }
    // Before any file of the cache is looked at: a directory that others can write to may
    // hold a planted file with a forged checksum. From here until the child has started the
    // directory is held open, so it cannot be swapped for another.
    CacheDirectories directories(State.targetDirectory);
    directories.CheckTarget();
    CacheFiles files(directories);

    // An intact cache is known from the entry index alone: no reader, no decoder, no lock.
    // Any file that disagrees sends the start down the full path, which checks every entry
    // again from the first and writes what differs.
    if (!CacheMatchesIndex(PyxaroIndex, PyxaroIndexLength, PyxaroPayload, PyxaroPayloadLength,
                           State, files)) {
        // A long unpack shows its progress, which is gone before the child starts.
        UnpackProgress progress;
        progress.Start({BuildConfig::ShowProgress, BuildConfig::Product, ApplicationIconId},
                       ArchiveLength(PyxaroPayload, PyxaroPayloadLength));
        Reader.Open(PyxaroPayload, PyxaroPayloadLength);
        {
            // Launchers that unpack into the same directory take turns at the check-and-write
            // pass; the lock is released once the last file is closed, before the child starts.
            CacheLock lock(State.targetDirectory.data());
            CountingSource source(Reader, progress);
            ProgressFiles progressFiles(files, progress);
            ExtractEntries(source, State, progressFiles, Piece);
        }
        // The rest of the frame is decoded too, so that its content checksum is compared
        // before any child runs.
        Reader.FinishFrame();
        Reader.Close();
        progress.Finish();
    }

    // With this launcher's files in place and its lock released, before its child runs.
    if (BuildConfig::RemoveOldVersions) {
        RemoveOldVersions(State.targetDirectory.data(), directories.TargetFinalPath());
    }
    TestHook(HookPoint::BeforeChild);
    directories.ConfirmTarget();
    return RunChild(State.launchTarget.data(),
                    ChildOptions{BuildConfig::EndChildWithLauncher, BuildConfig::FixedArguments,
                                 State.targetDirectory.data()},
                    Child);
}
