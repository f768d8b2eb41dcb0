#include <windows.h>

#include <array>
#include <cwchar>

#include "base/buffers.h"
#include "base/report.h"
#include "base/assert.h"
#include "base/handle_guard.h"
#include "cache/by_handle.h"
#include "cache/target_security.h"
#include "pathspec/pathspec.h"
#include "unpack/directories.h"

void CacheDirectories::Remember(const WideChar* path) {
    if (known_ >= MemoCapacity) {
        return; // full: later directories cost a call each time, with the same results
    }
    WideChar* copy = _wcsdup(path);
    if (copy == nullptr) {
        return; // no memory: go on without remembering
    }
    memo_[known_++] = copy;
}

// Looks up the home folder into entry 0 of the memo; false when the shell cannot tell.
bool CacheDirectories::TrySeedHome() {
    if (memo_[0] != nullptr) {
        return true;
    }
    PathBuffer home{};
    if (!ExpandPathSpec(home.data(), L"{HOME}", home.size(), PathSpecValues{})) {
        return false;
    }
    memo_[0] = _wcsdup(home.data()); // no memory: tried again next time
    return true;
}

void CacheDirectories::SeedHome() {
    if (!TrySeedHome()) {
        ReportExpansionFailure(L"{HOME}");
    }
}

bool CacheDirectories::IsKnown(const WideChar* path) const {
    for (int i = 0; i < known_; ++i) {
        const WideChar* entry = memo_[i];
        if (entry != nullptr && std::wcscmp(entry, path) == 0) {
            return true;
        }
    }
    return false;
}

// Whether path names something strictly below the target directory.
bool CacheDirectories::IsBelowTarget(const WideChar* path) const {
    std::size_t length = WideLength(target_.data());
    return length > 0 && std::wcsncmp(path, target_.data(), length) == 0 && path[length] == L'\\';
}

// Whether path is a level of the target directory that did not exist at the start check.
bool CacheDirectories::IsMadeForTarget(const WideChar* path) const {
    std::size_t length = WideLength(path);
    return length > existingTargetLength_ && std::wcsncmp(path, target_.data(), length) == 0 &&
           (target_[length] == 0 || target_[length] == L'\\');
}

// Whether path lies below the user's profile folder (entry 0 of the memo), whose own
// permissions keep other users out and are inherited by what is made there. Without it (no
// memory for the copy) nothing counts as inside, and folders get their own descriptor.
bool CacheDirectories::IsBelowProfile(const WideChar* path) const {
    const WideChar* home = memo_[0];
    if (home == nullptr) {
        return false;
    }
    std::size_t length = WideLength(home);
    return length > 0 && WideLength(path) > length && path[length] == L'\\' &&
           CompareStringOrdinal(path, static_cast<int>(length), home, static_cast<int>(length),
                                TRUE) == CSTR_EQUAL;
}

namespace {

// The units of the root that a full path begins with: "C:" for a drive, "\\server\share" for a
// network share, after a "\\?\" or "\\?\UNC\" prefix where there is one; 0 for anything else.
std::size_t RootLength(const WideChar* path) {
    std::size_t at = 0;
    bool network = false;
    if (path[0] == L'\\' && path[1] == L'\\' && path[2] == L'?' && path[3] == L'\\') {
        at = 4;
        if ((path[4] == L'U' || path[4] == L'u') && (path[5] == L'N' || path[5] == L'n') &&
            (path[6] == L'C' || path[6] == L'c') && path[7] == L'\\') {
            at = 8;
            network = true;
        }
    } else if (path[0] == L'\\' && path[1] == L'\\') {
        at = 2;
        network = true;
    }
    if (!network) {
        return path[at] != 0 && path[at + 1] == L':' ? at + 2 : 0;
    }
    // The server's name, a backslash and the share's name.
    std::size_t parts = 0;
    while (path[at] != 0) {
        if (path[at] == L'\\' && ++parts == 2) {
            break;
        }
        ++at;
    }
    return at;
}

// A folder of the archive that already exists below the target directory counts only when it is
// a real directory. A link (junction, symbolic link or other reparse point) in its place is
// removed through a handle that is the link itself and a directory made instead, so that
// nothing is ever written through it; Windows removes the link, never what it points to. Wine 8
// shows a Unix symbolic link to a directory as a reparse point by path but not on a handle, and
// would act on what it points to: there the link stays, the directory cannot be made, and the
// file's open is reported.
bool IsRealDirectoryOrReplaced(const WideChar* path) {
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    return RemoveLinkItself(path) && CreateDirectoryW(path, nullptr) != 0;
}

} // namespace

// Makes sure the directory containing path exists, from the deepest level upwards: the
// missing levels are found and then made from the outermost down.
bool CacheDirectories::EnsureParentsUpward(const WideChar* path) {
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

CacheDirectories::~CacheDirectories() {
    if (targetHandle_ != nullptr) {
        CloseHandle(targetHandle_);
    }
}

const WideChar* CacheDirectories::TargetFinalPath() const {
    return targetHandle_ != nullptr ? targetFinal_.data() : nullptr;
}

bool CacheDirectories::ExpectedFinalPath(const WideChar* path, WideChar* expected,
                                         std::size_t capacity) const {
    if (targetHandle_ == nullptr || !IsBelowTarget(path)) {
        return false;
    }
    const std::size_t targetLength = WideLength(target_.data());
    return WideCopy(expected, capacity, targetFinal_.data()) &&
           WideAppend(expected, capacity, path + targetLength);
}

// Opens the target directory (what it leads to, when it is a link) without FILE_SHARE_DELETE
// and keeps it open: Windows then refuses to rename or remove it, and to rename the folders
// above it, until the launcher ends. Wine lets another process rename the held folder and the
// folders above it (it does not check the share modes of a folder's rename), which
// ConfirmTarget finds before the child starts. The check of who may write there is made
// through this handle, so it is about the folder that is held, whatever was at the path
// before.
void CacheDirectories::HoldTarget() {
    PYXARO_ASSERT(targetHandle_ == nullptr);
    HANDLE target = CreateFileW(target_.data(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (target == INVALID_HANDLE_VALUE) {
        ReportOpenFailure(target_.data());
    }
    targetHandle_ = target;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (GetFileInformationByHandleEx(target, FileAttributeTagInfo, &tag, sizeof tag) == 0 ||
        (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        !GetFinalPath(target, targetFinal_.data(), targetFinal_.size())) {
        ReportOpenFailure(target_.data());
    }
    if (!IsHandlePrivateToUser(target)) {
        ReportFatal(MessageTargetNotPrivate);
    }
}

void CacheDirectories::ConfirmTarget() const {
    if (targetHandle_ == nullptr) {
        return;
    }
    HandleGuard now(CreateFileW(target_.data(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION held{};
    BY_HANDLE_FILE_INFORMATION found{};
    if (!now.valid() || GetFileInformationByHandle(targetHandle_, &held) == 0 ||
        GetFileInformationByHandle(now.get(), &found) == 0 ||
        held.dwVolumeSerialNumber != found.dwVolumeSerialNumber ||
        held.nFileIndexHigh != found.nFileIndexHigh || held.nFileIndexLow != found.nFileIndexLow) {
        ReportFatal(MessageTargetNotPrivate);
    }
}

// Whoever may rename or replace a folder above the target directory can put another folder
// with other files in its place, so those folders must be the user's alone too, as far as they
// lie outside the user's profile (whose own permissions keep others out of what is in it; a
// folder above the target that is inside the profile is checked only when it is made for the
// target, below). Only a level that fails is looked up against the profile, so that a start
// whose levels all pass never asks the shell. The drive root (or share root) is not checked:
// Windows lets every user create folders in C:\, so it would never pass; a folder there is
// safe from other users when it is their own and private (each level below the root is
// checked), since making folders in the root gives no right to rename or remove another
// user's folder.
void CacheDirectories::CheckLevelsAbove() {
    PathBuffer level = target_;
    const std::size_t targetLength = WideLength(target_.data());
    for (std::size_t i = RootLength(target_.data()) + 1;
         i < targetLength && i <= existingTargetLength_; ++i) {
        if (level[i] != L'\\') {
            continue;
        }
        level[i] = 0;
        if (!IsPrivateDirectory(level.data()) && !(TrySeedHome() && IsBelowProfile(level.data()))) {
            ReportFatal(MessageTargetNotPrivate);
        }
        level[i] = L'\\';
    }
}

void CacheDirectories::CheckTarget() {
    PathBuffer level = target_;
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
    existingTargetLength_ = length;
    CheckLevelsAbove();
    if (length > 0 && length == WideLength(target_.data())) {
        RequirePrivateDirectory(target_.data());
        HoldTarget();
    }
}

bool CacheDirectories::EntryDirectoriesAreReal(const WideChar* path) {
    if (!IsBelowTarget(path)) {
        return true;
    }
    PathBuffer directory{};
    if (!WideCopy(directory.data(), directory.size(), path)) {
        return false;
    }
    for (std::size_t i = WideLength(target_.data()) + 1; directory[i] != 0; ++i) {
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

bool CacheDirectories::EnsureDirectory(const WideChar* path) {
    SeedHome();
    if (IsKnown(path)) {
        return true;
    }
    // A drive such as C: is taken as present.
    if (path[0] != 0 && path[1] == L':' && path[2] == 0) {
        return true;
    }
    // Below the target directory folders inherit its permissions. The target directory and the
    // levels above it that the launcher makes get an owner-only descriptor, unless they lie in
    // the user's profile, whose own permissions already keep other users out.
    bool below = IsBelowTarget(path);
    SECURITY_ATTRIBUTES* security = below || IsBelowProfile(path) ? nullptr : OwnerOnlySecurity();
    bool present = CreateDirectoryW(path, security) != 0;
    if (!present && GetLastError() == ERROR_ALREADY_EXISTS) {
        present = below ? IsRealDirectoryOrReplaced(path) : true;
    }
    if (present && !below && IsMadeForTarget(path)) {
        // Absent at the start check and made now, by the launcher or by someone else in
        // between: checked now, inside the profile too (a folder made there with the default
        // security takes what its parent passes on, and nobody checked the parent).
        RequirePrivateDirectory(path);
    }
    if (present) {
        Remember(path);
        if (targetHandle_ == nullptr && std::wcscmp(path, target_.data()) == 0) {
            HoldTarget();
        }
    }
    return present;
}

bool CacheDirectories::EnsureParentDirectories(const WideChar* path) {
    if (!IsBelowTarget(path)) {
        return EnsureParentsUpward(path);
    }
    // The target directory and what is above it as for any path; below it every level is
    // looked at from the top down, so that a link in place of a folder is found and replaced
    // before anything is made or written through it.
    PathBuffer directory{};
    if (!WideCopy(directory.data(), directory.size(), path)) {
        ReportInternalLimit("a path is longer than 4095 characters", nullptr);
    }
    std::size_t targetLength = WideLength(target_.data());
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
