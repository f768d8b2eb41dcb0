#include <windows.h>

#include <array>
#include <cwchar>

#include "base/report.h"
#include "pathspec/pathspec.h"
#include "cache/target_security.h"
#include "unpack/unpack.h"

namespace {

constexpr int KnownDirectoriesCapacity = 1024;

// Directories found or made in this run, in the order they were added. Entry 0 is the home
// folder, so the upward walk never goes above it; it is looked up the first time a directory
// is to be made and stays empty until then, so a start that makes nothing (every file intact)
// never asks the shell for it. Entries live until the process ends.
struct {
    int count = 1; // entry 0 is kept for the home folder
    std::array<WideChar*, KnownDirectoriesCapacity> entries{};
} KnownDirectories;

void Remember(const WideChar* path) {
    if (KnownDirectories.count >= KnownDirectoriesCapacity) {
        return; // full: later directories cost a call each time, with the same results
    }
    WideChar* copy = _wcsdup(path);
    if (copy == nullptr) {
        return; // no memory: go on without remembering
    }
    KnownDirectories.entries[KnownDirectories.count++] = copy;
}

void SeedKnownDirectories() {
    if (KnownDirectories.entries[0] != nullptr) {
        return;
    }
    PathBuffer home{};
    if (!ExpandPathSpec(home.data(), L"{HOME}", home.size())) {
        ReportExpansionFailure(L"{HOME}");
    }
    KnownDirectories.entries[0] = _wcsdup(home.data()); // no memory: tried again next time
}

bool IsKnown(const WideChar* path) {
    for (int i = 0; i < KnownDirectories.count; ++i) {
        const WideChar* entry = KnownDirectories.entries[i];
        if (entry != nullptr && std::wcscmp(entry, path) == 0) {
            return true;
        }
    }
    return false;
}

// Length of the part of the TargetDirectory that existed when it was checked at start; the
// levels beyond it are made for it during this run.
std::size_t ExistingTargetLength = 0;

// Whether path names something strictly below the TargetDirectory.
bool IsBelowTarget(const WideChar* path) {
    std::size_t length = WideLength(TargetDirectory.data());
    return length > 0 && std::wcsncmp(path, TargetDirectory.data(), length) == 0 &&
           path[length] == L'\\';
}

// Whether path is a level of the TargetDirectory that did not exist at the start check.
bool IsMadeForTarget(const WideChar* path) {
    std::size_t length = WideLength(path);
    return length > ExistingTargetLength &&
           std::wcsncmp(path, TargetDirectory.data(), length) == 0 &&
           (TargetDirectory[length] == 0 || TargetDirectory[length] == L'\\');
}

// Whether path lies below the user's profile folder (entry 0 of the memo), whose own
// permissions keep other users out and are inherited by what is made there. Without it (no
// memory for the copy) nothing counts as inside, and folders get their own descriptor.
bool IsBelowProfile(const WideChar* path) {
    const WideChar* home = KnownDirectories.entries[0];
    if (home == nullptr) {
        return false;
    }
    std::size_t length = WideLength(home);
    return length > 0 && WideLength(path) > length && path[length] == L'\\' &&
           CompareStringOrdinal(path, static_cast<int>(length), home, static_cast<int>(length),
                                TRUE) == CSTR_EQUAL;
}

// A folder of the archive that already exists below the TargetDirectory counts only when it is
// a real directory. A link (junction, symbolic link or other reparse point) in its place is
// removed and a directory made instead, so that nothing is ever written through it. Windows
// removes the link itself, never what it points to. Wine 8 shows a Unix symbolic link to a
// directory as a reparse point, but removes the directory it points to when that is empty
// and otherwise fails; the directory cannot be made then, and the file's open is reported.
bool IsRealDirectoryOrReplaced(const WideChar* path) {
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RemoveDirectoryW(path) != 0
                                                                : DeleteFileW(path) != 0;
    return removed && CreateDirectoryW(path, nullptr) != 0;
}

// Makes sure the directory containing path exists, from the deepest level upwards: the
// missing levels are found and then made from the outermost down.
bool EnsureParentsUpward(const WideChar* path) {
    // The walk is a loop rather than a recursion: a path of 4095 characters can have some 2000
    // levels, and a copy of the path for each level would overflow the main thread's stack.
    // The calls of EnsureDirectory, their order and the result are those of the recursion:
    // the deepest directory first; when it fails, upwards until one is present or no parent is
    // left; then each failed level once more, from the outermost down.
    PathBuffer directory{};
    if (!WideCopy(directory.data(), directory.size(), path)) {
        ReportInternalLimit("a path is longer than 4095 characters", nullptr);
    }
    static_assert(PathCapacity <= 65536, "cut positions are kept in 16 bits");
    std::array<std::uint16_t, PathCapacity> failedCuts;
    std::size_t failed = 0;
    std::size_t length = WideLength(directory.data());
    for (;;) {
        // The last backslash after the first character; none means no parent to make.
        std::size_t cut = 0;
        for (std::size_t i = length; i > 1; --i) {
            if (directory[i - 1] == L'\\') {
                cut = i - 1;
                break;
            }
        }
        if (cut == 0) {
            break;
        }
        directory[cut] = 0;
        length = cut;
        if (EnsureDirectory(directory.data())) {
            break;
        }
        failedCuts[failed++] = static_cast<std::uint16_t>(cut);
    }
    if (failed == 0) {
        return true;
    }
    WideCopy(directory.data(), directory.size(), path);
    bool present = false;
    for (std::size_t i = failed; i-- > 0;) {
        directory[failedCuts[i]] = 0;
        present = EnsureDirectory(directory.data());
        directory[failedCuts[i]] = L'\\';
    }
    return present;
}

} // namespace

void CheckTargetDirectory() {
    PathBuffer level = TargetDirectory;
    std::size_t length = WideLength(level.data());
    while (length > 0 && GetFileAttributesW(level.data()) == INVALID_FILE_ATTRIBUTES) {
        std::size_t cut = 0;
        for (std::size_t i = length; i > 1; --i) {
            if (level[i - 1] == L'\\') {
                cut = i - 1;
                break;
            }
        }
        level[cut] = 0;
        length = cut;
    }
    ExistingTargetLength = length;
    if (length > 0 && length == WideLength(TargetDirectory.data())) {
        RequirePrivateDirectory(TargetDirectory.data());
    }
}

bool EntryDirectoriesAreReal(const WideChar* path) {
    if (!IsBelowTarget(path)) {
        return true;
    }
    PathBuffer directory{};
    if (!WideCopy(directory.data(), directory.size(), path)) {
        return false;
    }
    for (std::size_t i = WideLength(TargetDirectory.data()) + 1; directory[i] != 0; ++i) {
        if (directory[i] != L'\\') {
            continue;
        }
        directory[i] = 0;
        if (!IsKnown(directory.data())) {
            DWORD attributes = GetFileAttributesW(directory.data());
            if (attributes == INVALID_FILE_ATTRIBUTES ||
                (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
                (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                return false;
            }
            Remember(directory.data());
        }
        directory[i] = L'\\';
    }
    return true;
}

bool EnsureDirectory(const WideChar* path) {
    SeedKnownDirectories();
    if (IsKnown(path)) {
        return true;
    }
    // A drive such as C: is taken as present.
    if (path[0] != 0 && path[1] == L':' && path[2] == 0) {
        return true;
    }
    // Below the TargetDirectory folders inherit its permissions. The TargetDirectory and the
    // levels above it that the launcher makes get an owner-only descriptor, unless they lie in
    // the user's profile, whose own permissions already keep other users out.
    bool below = IsBelowTarget(path);
    SECURITY_ATTRIBUTES* security = below || IsBelowProfile(path) ? nullptr : OwnerOnlySecurity();
    bool present = CreateDirectoryW(path, security) != 0;
    if (!present && GetLastError() == ERROR_ALREADY_EXISTS) {
        if (below) {
            present = IsRealDirectoryOrReplaced(path);
        } else {
            present = true;
            if (IsMadeForTarget(path)) {
                // Absent at the start check, made by someone else since: checked now.
                RequirePrivateDirectory(path);
            }
        }
    }
    if (present) {
        Remember(path);
    }
    return present;
}

bool EnsureParentDirectories(const WideChar* path) {
    if (!IsBelowTarget(path)) {
        return EnsureParentsUpward(path);
    }
    // The TargetDirectory and what is above it as for any path; below it every level is
    // looked at from the top down, so that a link in place of a folder is found and replaced
    // before anything is made or written through it.
    PathBuffer directory{};
    if (!WideCopy(directory.data(), directory.size(), path)) {
        ReportInternalLimit("a path is longer than 4095 characters", nullptr);
    }
    std::size_t targetLength = WideLength(TargetDirectory.data());
    WideChar saved = directory[targetLength + 1];
    directory[targetLength + 1] = 0;
    if (!EnsureParentsUpward(directory.data())) {
        return false;
    }
    directory[targetLength + 1] = saved;
    for (std::size_t i = targetLength + 1; directory[i] != 0; ++i) {
        if (directory[i] == L'\\') {
            directory[i] = 0;
            if (!EnsureDirectory(directory.data())) {
                return false;
            }
            directory[i] = L'\\';
        }
    }
    return true;
}
