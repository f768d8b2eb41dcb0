// Removal of the other versions of the application beside the target directory. Everything here
// is best effort: a folder that is or may be in use, that cannot be looked at, or that holds
// anything that cannot be removed safely is left (whole or in part) for a later start, and
// nothing is reported. The launcher's exit code and output never change.
//
// The folders are places others may have touched, so nothing is done by a path that could have
// been swapped: every folder and file is opened by its path once, checked through that handle
// (a real folder or a plain file, no reparse point, the final path that the listing of its
// parent promised, a file with one name), listed through that handle, and renamed or deleted
// through it.
#include <windows.h>
#include <tlhelp32.h>

#include <array>

#include "cache/old_versions.h"

#include "base/assert.h"
#include "base/buffers.h"
#include "base/handle_guard.h"
#include "cache/by_handle.h"
#include "cache/cache_lock.h"
#include "cache/target_security.h"
#include "cache/test_hooks.h"
#include "cache/version_folders.h"
#include "payload/entry_name.h"

namespace {

// FILETIME units (100 ns) in one hour.
constexpr ULONGLONG OneHour = 36'000'000'000ULL;
// Folders handled by one start; any further ones are left for the next.
constexpr std::size_t MaxFoldersPerStart = 64;
// Folder levels below a version folder that a removal goes into; a deeper folder stays.
constexpr std::size_t MaxDepth = 64;
// One listing buffer per level: room for a few entries of the longest names at least.
constexpr std::size_t ListingBytes = 4096;

using FolderName = std::array<WideChar, RemovalNameCapacity>;

ULONGLONG Ticks(const LARGE_INTEGER& time) {
    return static_cast<ULONGLONG>(time.QuadPart);
}

// A time less than an hour before now, or after it (a clock that was set back).
bool IsRecent(ULONGLONG t, ULONGLONG now) {
    return t > now || now - t < OneHour;
}

bool IsDots(const WCHAR* name, std::size_t length) {
    return (length == 1 && name[0] == L'.') || (length == 2 && name[0] == L'.' && name[1] == L'.');
}

// The listing of one open folder, a chunk at a time, through its handle.
class Listing {
  public:
    Listing(HANDLE folder, std::array<BYTE, ListingBytes>& buffer)
        : folder_(folder), buffer_(buffer) {}
    // The next entry, or nullptr at the end or on a failure (failed() tells).
    const FILE_ID_BOTH_DIR_INFO* Next() {
        if (entry_ != nullptr && entry_->NextEntryOffset != 0) {
            entry_ = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(
                reinterpret_cast<const BYTE*>(entry_) + entry_->NextEntryOffset);
            return entry_;
        }
        const FILE_INFO_BY_HANDLE_CLASS kind =
            started_ ? FileIdBothDirectoryInfo : FileIdBothDirectoryRestartInfo;
        started_ = true;
        if (GetFileInformationByHandleEx(folder_, kind, buffer_.data(),
                                         static_cast<DWORD>(buffer_.size())) == 0) {
            failed_ = GetLastError() != ERROR_NO_MORE_FILES;
            entry_ = nullptr;
            return nullptr;
        }
        entry_ = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer_.data());
        return entry_;
    }
    bool failed() const { return failed_; }

  private:
    HANDLE folder_;
    std::array<BYTE, ListingBytes>& buffer_;
    const FILE_ID_BOTH_DIR_INFO* entry_ = nullptr;
    bool started_ = false;
    bool failed_ = false;
};

// What a handle was checked to be.
enum class Kind { Unusable, Folder, File, Link };

// The walks of one removal over the folders beside the target directory.
class VersionWalk {
  public:
    // Opens and checks the folder that holds the versions; false when it is not a real folder
    // at the expected final path that only the user may write to.
    bool Start(const WideChar* targetDirectory, const WideChar* targetFinalPath);
    bool List(std::array<FolderName, MaxFoldersPerStart>& names,
              std::array<bool, MaxFoldersPerStart>& leftover, std::size_t& count,
              const WideChar* ownName, ULONGLONG now);
    void RemoveVersionFolder(const WideChar* name, ULONGLONG now);
    void RemoveLeftover(const WideChar* name);

  private:
    bool Descend(const WCHAR* name, std::size_t length);
    void Ascend(std::size_t length);
    HANDLE OpenChecked(DWORD access, Kind& kind);
    bool HoldsRecentWrites(HANDLE folder, ULONGLONG now, std::size_t depth);
    bool ProgramRunsFromFolder(const WideChar* spelt);
    bool RemoveContents(HANDLE folder, std::size_t depth);
    bool RemoveChild(const FILE_ID_BOTH_DIR_INFO& entry, std::size_t depth);
    HANDLE OpenVersionFolder(const WideChar* name);

  public:
    ~VersionWalk() {
        if (versions_ != nullptr) {
            CloseHandle(versions_);
        }
    }

  private:
    HANDLE versions_ = nullptr;
    // The path of the folder that holds the versions as the launcher spells it (for the lock
    // names and the running programs) and its final path (for everything else).
    PathBuffer versionsPath_{};
    PathBuffer versionsFinal_{};
    // The final path of the file or folder being looked at, extended and cut back as the
    // walks go down and up.
    PathBuffer path_{};
    std::size_t length_ = 0;
    // One image path of a running process at a time.
    PathBuffer imagePath_{};
};

// The listing buffers, one per level, in fixed storage.
std::array<std::array<BYTE, ListingBytes>, MaxDepth + 1> Buffers;

// Appends "\<name>" to path_; false, with path_ unchanged, when it does not fit.
bool VersionWalk::Descend(const WCHAR* name, std::size_t length) {
    if (length_ + 1 + length + 1 > path_.size()) {
        return false;
    }
    path_[length_] = L'\\';
    for (std::size_t i = 0; i < length; ++i) {
        path_[length_ + 1 + i] = name[i];
    }
    length_ += 1 + length;
    path_[length_] = 0;
    return true;
}

void VersionWalk::Ascend(std::size_t length) {
    length_ = length;
    path_[length] = 0;
}

// Opens what stands at path_ without following a link, and says what it is: a link when the
// handle shows a reparse point (it is then the link itself); a folder or a file with one name
// when its final path is path_ itself; unusable otherwise (a Unix link under Wine opens as what
// it leads to and shows its target's final path, or none; a hard link has more than one name).
HANDLE VersionWalk::OpenChecked(DWORD access, Kind& kind) {
    kind = Kind::Unusable;
    HANDLE handle =
        CreateFileW(path_.data(), access | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return handle;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    FILE_STANDARD_INFO standard{};
    PathBuffer finalPath{};
    if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) == 0) {
        return handle;
    }
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        kind = Kind::Link;
        return handle;
    }
    if (GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) == 0 ||
        !GetFinalPath(handle, finalPath.data(), finalPath.size()) ||
        !SameFullPath(finalPath.data(), path_.data())) {
        return handle;
    }
    if (standard.Directory) {
        kind = Kind::Folder;
    } else if (standard.NumberOfLinks == 1) {
        kind = Kind::File;
    }
    return handle;
}

bool Dispose(HANDLE handle) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// Whether anything below the open folder at path_ was written less than an hour ago, or cannot
// be looked at (which counts the same: the folder is kept). Links are neither followed nor
// counted: they are not the application's files, and the time that Wine shows for a Unix link
// is that of what it points to.
bool VersionWalk::HoldsRecentWrites(HANDLE folder, ULONGLONG now, std::size_t depth) {
    if (depth >= MaxDepth) {
        return true;
    }
    Listing listing(folder, Buffers[depth]);
    while (const FILE_ID_BOTH_DIR_INFO* entry = listing.Next()) {
        const std::size_t length = entry->FileNameLength / sizeof(WCHAR);
        if (IsDots(entry->FileName, length) ||
            (entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            continue;
        }
        if (IsRecent(Ticks(entry->LastWriteTime), now)) {
            return true;
        }
        if ((entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            const std::size_t saved = length_;
            if (!Descend(entry->FileName, length)) {
                return true;
            }
            Kind kind;
            HandleGuard child(OpenChecked(FILE_LIST_DIRECTORY, kind));
            const bool recent =
                kind != Kind::Folder || HoldsRecentWrites(child.get(), now, depth + 1);
            Ascend(saved);
            if (recent) {
                return true;
            }
        }
    }
    return listing.failed();
}

// Whether the image path of a process lies below folder (length units).
bool IsBelow(const WideChar* image, DWORD size, const WideChar* folder, std::size_t length) {
    return size > length && image[length] == L'\\' &&
           CompareStringOrdinal(image, static_cast<int>(length), folder, static_cast<int>(length),
                                TRUE) == CSTR_EQUAL;
}

// Whether a running process's program lies below the folder at path_ (its final path) or
// below the same folder as the launcher spells it. When the processes cannot be listed, the
// answer is yes. Windows refuses to rename a folder that holds a running program, but Wine
// allows it, so this is checked first everywhere.
bool VersionWalk::ProgramRunsFromFolder(const WideChar* spelt) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return true;
    }
    const DWORD self = GetCurrentProcessId();
    const std::size_t speltLength = WideLength(spelt);
    bool runs = false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !runs;
         more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == 0 || entry.th32ProcessID == self) {
            continue;
        }
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (process == nullptr) {
            continue; // another user's or the system's: not started from this user's cache
        }
        DWORD size = static_cast<DWORD>(imagePath_.size());
        if (QueryFullProcessImageNameW(process, 0, imagePath_.data(), &size) != 0) {
            runs = IsBelow(imagePath_.data(), size, path_.data(), length_) ||
                   IsBelow(imagePath_.data(), size, spelt, speltLength);
        }
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return runs;
}

// Removes one listed child of the folder at path_ through its own handle; false when it stays.
// A device name (COM1, lpt1.log, NUL.tar.gz, CONIN$) is never opened: the open would reach the
// device. A link is removed itself where the handle is the link (Windows); a folder is emptied
// first; a file with more than one name is left as it is (clearing its read-only attribute
// would change the other name's file too); anything else stays.
bool VersionWalk::RemoveChild(const FILE_ID_BOTH_DIR_INFO& entry, std::size_t depth) {
    const std::size_t length = entry.FileNameLength / sizeof(WCHAR);
    if (IsDeviceName(entry.FileName, length)) {
        return false;
    }
    const std::size_t saved = length_;
    if (!Descend(entry.FileName, length)) {
        return false;
    }
    Kind kind;
    HandleGuard child(OpenChecked(DELETE | FILE_LIST_DIRECTORY | FILE_WRITE_ATTRIBUTES, kind));
    bool removed = false;
    switch (kind) {
    case Kind::Link:
        removed = Dispose(child.get());
        break;
    case Kind::Folder:
        removed = (entry.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
                  RemoveContents(child.get(), depth + 1) && Dispose(child.get());
        break;
    case Kind::File:
        if ((entry.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            FILE_BASIC_INFO basic{};
            if (GetFileInformationByHandleEx(child.get(), FileBasicInfo, &basic, sizeof basic) !=
                    0 &&
                (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
                basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
                SetFileInformationByHandle(child.get(), FileBasicInfo, &basic, sizeof basic);
            }
            removed = Dispose(child.get());
        }
        break;
    case Kind::Unusable:
        break;
    }
    Ascend(saved);
    return removed;
}

// Removes everything in the open folder at path_; false when anything stays. A chunk of the
// listing is taken, its entries removed, then the listing goes on.
bool VersionWalk::RemoveContents(HANDLE folder, std::size_t depth) {
    if (depth >= MaxDepth) {
        return false;
    }
    bool removed = true;
    Listing listing(folder, Buffers[depth]);
    while (const FILE_ID_BOTH_DIR_INFO* entry = listing.Next()) {
        if (!IsDots(entry->FileName, entry->FileNameLength / sizeof(WCHAR)) &&
            !RemoveChild(*entry, depth)) {
            removed = false;
        }
    }
    return removed && !listing.failed();
}

// Opens the version folder of that name with path_ set to its final path; nullptr when it is
// not a real folder there that only the user may write to. Opened without FILE_SHARE_DELETE:
// nobody else renames or removes it while the removal holds it (Windows; Wine does not check
// the share modes of folders).
HANDLE VersionWalk::OpenVersionFolder(const WideChar* name) {
    length_ = WideLength(versionsFinal_.data());
    path_ = versionsFinal_;
    if (!Descend(name, WideLength(name))) {
        return nullptr;
    }
    HANDLE folder = CreateFileW(path_.data(),
                                DELETE | FILE_LIST_DIRECTORY | READ_CONTROL | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    PathBuffer finalPath{};
    if (GetFileInformationByHandleEx(folder, FileAttributeTagInfo, &tag, sizeof tag) == 0 ||
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        !GetFinalPath(folder, finalPath.data(), finalPath.size()) ||
        !SameFullPath(finalPath.data(), path_.data()) || !IsHandlePrivateToUser(folder)) {
        CloseHandle(folder);
        return nullptr;
    }
    return folder;
}

// Holds the cache lock of a version folder if nobody else holds it: a launcher of that
// version in its unpacking pass keeps its folder. A launcher that starts meanwhile waits until
// the folder has been renamed, then unpacks afresh.
class TryCacheLock {
  public:
    explicit TryCacheLock(const WideChar* folder) {
        WideChar name[CacheLockNameCapacity];
        MakeCacheLockName(folder, name);
        mutex_ = CreateMutexW(nullptr, FALSE, name);
        if (mutex_ != nullptr) {
            DWORD result = WaitForSingleObject(mutex_, 0);
            held_ = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
        }
    }
    ~TryCacheLock() { Release(); }
    TryCacheLock(const TryCacheLock&) = delete;
    TryCacheLock& operator=(const TryCacheLock&) = delete;

    bool held() const { return held_; }
    void Release() {
        if (held_) {
            ReleaseMutex(mutex_);
            held_ = false;
        }
        if (mutex_ != nullptr) {
            CloseHandle(mutex_);
            mutex_ = nullptr;
        }
    }

  private:
    HANDLE mutex_ = nullptr;
    bool held_ = false;
};

// A version folder: kept while in use or recently written, else renamed to its removal name
// and removed.
void VersionWalk::RemoveVersionFolder(const WideChar* name, ULONGLONG now) {
    PathBuffer spelt = versionsPath_;
    if (!WideAppend(spelt.data(), spelt.size(), L"\\") ||
        !WideAppend(spelt.data(), spelt.size(), name)) {
        return;
    }
    TryCacheLock lock(spelt.data());
    if (!lock.held() || FolderInUse(spelt.data())) {
        return;
    }
    HandleGuard folder(OpenVersionFolder(name));
    if (!folder.valid() || HoldsRecentWrites(folder.get(), now, 0) ||
        ProgramRunsFromFolder(spelt.data())) {
        return;
    }
    const std::uint64_t tag =
        GetTickCount64() ^ (static_cast<std::uint64_t>(GetCurrentProcessId()) << 12);
    FolderName removalName{};
    if (!MakeRemovalName(name, static_cast<std::uint32_t>(tag), removalName.data()) ||
        !RenameWithin(folder.get(), versions_, removalName.data())) {
        return;
    }
    lock.Release();
    length_ = WideLength(versionsFinal_.data());
    path_ = versionsFinal_;
    if (Descend(removalName.data(), WideLength(removalName.data())) &&
        RemoveContents(folder.get(), 0)) {
        Dispose(folder.get());
    }
}

// A folder that an earlier start renamed but could not remove in full.
void VersionWalk::RemoveLeftover(const WideChar* name) {
    PathBuffer spelt = versionsPath_;
    if (!WideAppend(spelt.data(), spelt.size(), L"\\") ||
        !WideAppend(spelt.data(), spelt.size(), name)) {
        return;
    }
    HandleGuard folder(OpenVersionFolder(name));
    if (!folder.valid() || ProgramRunsFromFolder(spelt.data())) {
        return;
    }
    if (RemoveContents(folder.get(), 0)) {
        Dispose(folder.get());
    }
}

bool VersionWalk::Start(const WideChar* targetDirectory, const WideChar* targetFinalPath) {
    // The folder that holds the versions: the target directory without its last component,
    // as spelt and as its final path.
    auto cut = [](PathBuffer& path, const WideChar* from) {
        if (!WideCopy(path.data(), path.size(), from)) {
            return false;
        }
        std::size_t slash = WideLength(path.data());
        while (slash > 0 && path[slash - 1] != L'\\') {
            --slash;
        }
        if (slash < 2) {
            return false;
        }
        path[slash - 1] = 0;
        return true;
    };
    if (!cut(versionsPath_, targetDirectory) || !cut(versionsFinal_, targetFinalPath)) {
        return false;
    }
    HANDLE versions =
        CreateFileW(versionsPath_.data(), FILE_LIST_DIRECTORY | READ_CONTROL | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (versions == INVALID_HANDLE_VALUE) {
        return false;
    }
    versions_ = versions;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    PathBuffer finalPath{};
    return GetFileInformationByHandleEx(versions, FileAttributeTagInfo, &tag, sizeof tag) != 0 &&
           (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
           (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           GetFinalPath(versions, finalPath.data(), finalPath.size()) &&
           SameFullPath(finalPath.data(), versionsFinal_.data()) && IsHandlePrivateToUser(versions);
}

// Takes the candidates from the listing of the folder that holds the versions: real folders
// (a link named like a version is not this launcher's) named like a version other than its
// own and not written for an hour, and the folders of earlier removals.
bool VersionWalk::List(std::array<FolderName, MaxFoldersPerStart>& names,
                       std::array<bool, MaxFoldersPerStart>& leftover, std::size_t& count,
                       const WideChar* ownName, ULONGLONG now) {
    Listing listing(versions_, Buffers[0]);
    FolderName name{};
    while (const FILE_ID_BOTH_DIR_INFO* entry = listing.Next()) {
        const std::size_t length = entry->FileNameLength / sizeof(WCHAR);
        if ((entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            (entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || length >= name.size()) {
            continue;
        }
        for (std::size_t i = 0; i < length; ++i) {
            name[i] = entry->FileName[i];
        }
        name[length] = 0;
        const bool isLeftover = IsRemovalName(name.data());
        const bool isVersion =
            IsFourPartVersion(name.data()) &&
            CompareStringOrdinal(name.data(), -1, ownName, -1, TRUE) != CSTR_EQUAL;
        if (isLeftover || (isVersion && !IsRecent(Ticks(entry->LastWriteTime), now))) {
            names[count] = name;
            leftover[count++] = isLeftover;
            if (count == names.size()) {
                break;
            }
        }
    }
    return count > 0;
}

} // namespace

void RemoveOldVersions(const WideChar* targetDirectory, const WideChar* targetFinalPath) {
    // The walk's paths are fixed storage that lives as long as the process, as large as the
    // target directory's own buffer; only this call sees them.
    static VersionWalk walk;
    if (targetFinalPath == nullptr || !walk.Start(targetDirectory, targetFinalPath)) {
        return;
    }
    const std::size_t length = WideLength(targetDirectory);
    std::size_t slash = length;
    while (slash > 0 && targetDirectory[slash - 1] != L'\\') {
        --slash;
    }
    const WideChar* ownName = targetDirectory + slash;

    // The candidates are taken first, so that renamed folders are not met again in the listing.
    std::array<FolderName, MaxFoldersPerStart> names{};
    std::array<bool, MaxFoldersPerStart> leftover{};
    std::size_t count = 0;
    FILETIME nowTime;
    GetSystemTimeAsFileTime(&nowTime);
    const ULONGLONG now =
        (static_cast<ULONGLONG>(nowTime.dwHighDateTime) << 32) | nowTime.dwLowDateTime;
    if (!walk.List(names, leftover, count, ownName, now)) {
        return;
    }
    TestHook(HookPoint::VersionsListed);
    for (std::size_t i = 0; i < count; ++i) {
        if (leftover[i]) {
            walk.RemoveLeftover(names[i].data());
        } else {
            walk.RemoveVersionFolder(names[i].data(), now);
        }
    }
}
