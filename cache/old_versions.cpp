// Removal of the other versions of the application beside the target directory. Everything here
// is best effort: a folder that is or may be in use, or that cannot be looked at, is left for a
// later start, and nothing is reported. The launcher's exit code and output never change.
#include <windows.h>
#include <tlhelp32.h>

#include <array>

#include "cache/old_versions.h"

#include "base/assert.h"
#include "base/buffers.h"
#include "cache/cache_lock.h"
#include "cache/version_folders.h"

namespace {

// FILETIME units (100 ns) in one hour.
constexpr ULONGLONG OneHour = 36'000'000'000ULL;
// Folders handled by one start; any further ones are left for the next.
constexpr std::size_t MaxFoldersPerStart = 64;

using FolderName = std::array<WideChar, RemovalNameCapacity>;

// The walks of one removal over the folders beside the target directory.
class VersionWalk {
  public:
    // Starts at the folder that holds the versions: the first parentLength units of the
    // target directory.
    void Start(const WideChar* targetDirectory, std::size_t parentLength);
    HANDLE OpenListing(WIN32_FIND_DATAW* data);
    void RemoveVersionFolder(const WideChar* name, ULONGLONG now);
    void RemoveLeftover(const WideChar* name);

  private:
    bool Descend(const WideChar* name);
    void Ascend(std::size_t length);
    bool HoldsRecentWrites(ULONGLONG now);
    bool ProgramRunsFromFolder();
    bool RemoveLink();
    bool RemoveContents();
    bool WalkFrom(const WideChar* name);

    // The folder that holds the versions, and the path of the file or folder being looked
    // at, extended and cut back as the walks go down and up.
    PathBuffer versionsFolder_{};
    PathBuffer path_{};
    std::size_t length_ = 0;
    // One image path of a running process at a time.
    PathBuffer imagePath_{};
};

ULONGLONG Ticks(const FILETIME& time) {
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// A time less than an hour before now, or after it (a clock that was set back).
bool IsRecent(const FILETIME& time, ULONGLONG now) {
    ULONGLONG t = Ticks(time);
    return t > now || now - t < OneHour;
}

bool IsDots(const WideChar* name) {
    return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

// Appends "\<name>" to path_; false, with path_ unchanged, when it does not fit.
bool VersionWalk::Descend(const WideChar* name) {
    std::size_t length = WideLength(name);
    if (length_ + 1 + length + 1 > path_.size()) {
        return false;
    }
    path_[length_] = L'\\';
    for (std::size_t i = 0; i <= length; ++i) {
        path_[length_ + 1 + i] = name[i];
    }
    length_ += 1 + length;
    return true;
}

void VersionWalk::Ascend(std::size_t length) {
    length_ = length;
    path_[length] = 0;
}

// Opens a listing of the folder at path_, or returns INVALID_HANDLE_VALUE.
HANDLE VersionWalk::OpenListing(WIN32_FIND_DATAW* data) {
    std::size_t length = length_;
    if (!Descend(L"*")) {
        return INVALID_HANDLE_VALUE;
    }
    HANDLE find =
        FindFirstFileExW(path_.data(), FindExInfoBasic, data, FindExSearchNameMatch, nullptr, 0);
    Ascend(length);
    return find;
}

// Whether anything below the folder at path_ was written less than an hour ago, or cannot
// be looked at (which counts the same: the folder is kept). Links are neither followed nor
// counted: they are not the application's files, and the time that Wine shows for a Unix link
// is that of what it points to.
bool VersionWalk::HoldsRecentWrites(ULONGLONG now) {
    WIN32_FIND_DATAW data;
    HANDLE find = OpenListing(&data);
    if (find == INVALID_HANDLE_VALUE) {
        return true;
    }
    bool recent = false;
    do {
        const DWORD attributes = data.dwFileAttributes;
        if (IsDots(data.cFileName) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            continue;
        }
        recent = IsRecent(data.ftLastWriteTime, now);
        if (!recent && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            std::size_t length = length_;
            recent = !Descend(data.cFileName) || HoldsRecentWrites(now);
            Ascend(length);
        }
    } while (!recent && FindNextFileW(find, &data));
    FindClose(find);
    return recent;
}

// Whether a running process's program lies below the folder at path_. When the processes
// cannot be listed, the answer is yes. Windows refuses to rename a folder that holds a running
// program, but Wine allows it, so this is checked first everywhere.
bool VersionWalk::ProgramRunsFromFolder() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return true;
    }
    const DWORD self = GetCurrentProcessId();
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
        if (QueryFullProcessImageNameW(process, 0, imagePath_.data(), &size) != 0 &&
            size > length_ && imagePath_[length_] == L'\\') {
            runs = CompareStringOrdinal(imagePath_.data(), static_cast<int>(length_), path_.data(),
                                        static_cast<int>(length_), TRUE) == CSTR_EQUAL;
        }
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return runs;
}

// Removes the link (junction, symbolic link) at path_ itself, through a handle that must be
// the link: its attributes show the reparse point. Wine opens what a Unix link points to even
// when asked for the link itself, and deletes that (a folder, when it is empty) where Windows
// deletes the link; there the link stays, and with it the folder that holds it, and nothing
// that it points to is touched.
bool VersionWalk::RemoveLink() {
    HANDLE link =
        CreateFileW(path_.data(), DELETE | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (link == INVALID_HANDLE_VALUE) {
        return false;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    FILE_DISPOSITION_INFO disposition{TRUE};
    bool removed =
        GetFileInformationByHandleEx(link, FileAttributeTagInfo, &tag, sizeof tag) != 0 &&
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        SetFileInformationByHandle(link, FileDispositionInfo, &disposition, sizeof disposition) !=
            0;
    CloseHandle(link);
    return removed;
}

// Removes everything below the folder at path_, stopping at the first failure. A link
// (junction, symbolic link) is removed itself; what it points to is never entered.
bool VersionWalk::RemoveContents() {
    WIN32_FIND_DATAW data;
    HANDLE find = OpenListing(&data);
    if (find == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    bool removed = true;
    do {
        if (IsDots(data.cFileName)) {
            continue;
        }
        std::size_t length = length_;
        if (!Descend(data.cFileName)) {
            removed = false;
            break;
        }
        const DWORD attributes = data.dwFileAttributes;
        const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (link) {
            removed = RemoveLink();
        } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            removed = RemoveContents() && RemoveDirectoryW(path_.data()) != 0;
        } else {
            if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
                SetFileAttributesW(path_.data(), FILE_ATTRIBUTE_NORMAL);
            }
            removed = DeleteFileW(path_.data()) != 0;
        }
        Ascend(length);
    } while (removed && FindNextFileW(find, &data));
    FindClose(find);
    return removed;
}

// Sets path_ to "<versionsFolder_>\<name>".
bool VersionWalk::WalkFrom(const WideChar* name) {
    length_ = WideLength(versionsFolder_.data());
    path_ = versionsFolder_;
    return Descend(name);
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
    if (!WalkFrom(name)) {
        return;
    }
    TryCacheLock lock(path_.data());
    if (!lock.held() || HoldsRecentWrites(now) || ProgramRunsFromFolder()) {
        return;
    }
    const std::uint64_t tag =
        GetTickCount64() ^ (static_cast<std::uint64_t>(GetCurrentProcessId()) << 12);
    FolderName removalName{};
    PathBuffer from = path_;
    if (!MakeRemovalName(name, static_cast<std::uint32_t>(tag), removalName.data()) ||
        !WalkFrom(removalName.data()) || MoveFileExW(from.data(), path_.data(), 0) == 0) {
        return;
    }
    lock.Release();
    if (RemoveContents()) {
        RemoveDirectoryW(path_.data());
    }
}

// A folder that an earlier start renamed but could not remove in full.
void VersionWalk::RemoveLeftover(const WideChar* name) {
    if (!WalkFrom(name) || ProgramRunsFromFolder()) {
        return;
    }
    if (RemoveContents()) {
        RemoveDirectoryW(path_.data());
    }
}

void VersionWalk::Start(const WideChar* targetDirectory, std::size_t parentLength) {
    const bool copied = WideCopy(versionsFolder_.data(), versionsFolder_.size(), targetDirectory);
    PYXARO_ASSERT(copied && parentLength < WideLength(targetDirectory));
    static_cast<void>(copied);
    versionsFolder_[parentLength] = 0;
    path_ = versionsFolder_;
    length_ = parentLength;
}

} // namespace

void RemoveOldVersions(const WideChar* targetDirectory) {
    // The walk's paths are fixed storage that lives as long as the process, as large as the
    // target directory's own buffer; only this call sees them.
    static VersionWalk walk;

    // The target directory's own name, and the folder that holds it and its siblings.
    const std::size_t length = WideLength(targetDirectory);
    std::size_t slash = length;
    while (slash > 0 && targetDirectory[slash - 1] != L'\\') {
        --slash;
    }
    if (slash == 0 || slash == length) {
        return;
    }
    const WideChar* ownName = targetDirectory + slash;
    walk.Start(targetDirectory, slash - 1);

    // The candidates are taken first, so that renamed folders are not met again in the listing.
    std::array<FolderName, MaxFoldersPerStart> versions{};
    std::array<bool, MaxFoldersPerStart> leftover{};
    std::size_t count = 0;
    FILETIME nowTime;
    GetSystemTimeAsFileTime(&nowTime);
    const ULONGLONG now = Ticks(nowTime);

    WIN32_FIND_DATAW data;
    HANDLE find = walk.OpenListing(&data);
    if (find == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        const DWORD attributes = data.dwFileAttributes;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            continue; // files, and links named like a version, are not this launcher's
        }
        const bool isLeftover = IsRemovalName(data.cFileName);
        const bool isVersion =
            IsFourPartVersion(data.cFileName) &&
            CompareStringOrdinal(data.cFileName, -1, ownName, -1, TRUE) != CSTR_EQUAL;
        if ((isLeftover || (isVersion && !IsRecent(data.ftLastWriteTime, now))) &&
            WideCopy(versions[count].data(), versions[count].size(), data.cFileName)) {
            leftover[count++] = isLeftover;
        }
    } while (count < versions.size() && FindNextFileW(find, &data));
    FindClose(find);

    for (std::size_t i = 0; i < count; ++i) {
        if (leftover[i]) {
            walk.RemoveLeftover(versions[i].data());
        } else {
            walk.RemoveVersionFolder(versions[i].data(), now);
        }
    }
}
