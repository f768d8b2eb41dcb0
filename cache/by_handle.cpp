#include "cache/by_handle.h"

#include <winternl.h>

#include <array>

#include "base/buffers.h"

namespace {

using NtQueryObjectFn = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
constexpr int ObjectNameInformationClass = 1;

// Copies name (length units) into path (capacity units, NUL added) without the prefix of a
// full path in the Win32 or NT namespace: "\\?\UNC\" and "\??\UNC\" become "\\", "\\?\" and
// "\??\" go. False when the name has neither prefix and requirePrefix, or when it does not fit.
bool CopyWithoutPrefix(const WCHAR* name, std::size_t length, bool requirePrefix, WideChar* path,
                       std::size_t capacity) {
    auto startsWith = [&](const wchar_t* prefix) {
        for (std::size_t i = 0; prefix[i] != 0; ++i) {
            if (i >= length || name[i] != prefix[i]) {
                return false;
            }
        }
        return true;
    };
    std::size_t skip = 0;
    std::size_t to = 0;
    if (startsWith(L"\\\\?\\UNC\\") || startsWith(L"\\??\\UNC\\")) {
        skip = 8;
        path[to++] = L'\\';
        path[to++] = L'\\';
    } else if (startsWith(L"\\\\?\\") || startsWith(L"\\??\\")) {
        skip = 4;
    } else if (requirePrefix) {
        return false;
    }
    if (to + (length - skip) + 1 > capacity) {
        return false;
    }
    for (std::size_t from = skip; from < length; ++from) {
        path[to++] = name[from];
    }
    path[to] = 0;
    return true;
}

// The object's name as NtQueryObject gives it, when it has the form "\??\C:\dir\name" (Wine's;
// Windows gives a device path such as "\Device\HarddiskVolume2\dir\name", which is not taken).
bool GetObjectName(HANDLE handle, WideChar* path, std::size_t capacity) {
    FARPROC proc = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject");
    if (proc == nullptr) {
        return false;
    }
    alignas(UNICODE_STRING)
        std::array<BYTE, sizeof(UNICODE_STRING) + (PathCapacity + 16) * sizeof(WCHAR)>
            buffer;
    ULONG returned = 0;
    if (reinterpret_cast<NtQueryObjectFn>(reinterpret_cast<void (*)()>(proc))(
            handle, ObjectNameInformationClass, buffer.data(), static_cast<ULONG>(buffer.size()),
            &returned) < 0) {
        return false;
    }
    const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
    return name->Buffer != nullptr &&
           CopyWithoutPrefix(name->Buffer, name->Length / sizeof(WCHAR), true, path, capacity);
}

} // namespace

// Wine 8's GetFinalPathNameByHandleW reads the name into a buffer of MAX_PATH units and fails
// with ERROR_MORE_DATA for a longer path, whatever room the caller gives; then the name is read
// the way it does, from NtQueryObject, with room for a whole path. Windows gives long paths
// whole (and the required size, not ERROR_MORE_DATA, when the room is short).
bool GetFinalPath(HANDLE handle, WideChar* path, std::size_t capacity) {
    if (capacity < 2 || capacity > MAXDWORD) {
        return false;
    }
    DWORD length = GetFinalPathNameByHandleW(handle, path, static_cast<DWORD>(capacity),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
        return GetLastError() == ERROR_MORE_DATA && GetObjectName(handle, path, capacity);
    }
    // In place: the copy only ever moves units towards the start.
    return length < capacity && CopyWithoutPrefix(path, length, false, path, capacity);
}

bool SameFullPath(const WideChar* a, const WideChar* b) {
    return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

bool RemoveLinkItself(const WideChar* path) {
    HANDLE link = CreateFileW(
        path, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (link == INVALID_HANDLE_VALUE) {
        return false;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    FILE_DISPOSITION_INFO disposition{TRUE};
    const bool removed =
        GetFileInformationByHandleEx(link, FileAttributeTagInfo, &tag, sizeof tag) != 0 &&
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        SetFileInformationByHandle(link, FileDispositionInfo, &disposition, sizeof disposition) !=
            0;
    CloseHandle(link);
    return removed;
}

namespace {

// FILE_RENAME_INFORMATION with room for a name of a path's length.
struct RenameInformation {
    BOOLEAN replaceIfExists;
    HANDLE rootDirectory;
    ULONG fileNameLength;
    std::array<WCHAR, PathCapacity> fileName;
};
constexpr int FileRenameInformationClass = 10;
using NtSetInformationFileFn = LONG(NTAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, int);

} // namespace

// NtSetInformationFile, looked up in NTDLL (every process has it loaded), rather than
// SetFileInformationByHandle(FileRenameInfo): Windows passes FILE_RENAME_INFO to it unchanged,
// but Wine 8 first makes the name a full path against the current directory (a name alone
// moved the folder into the current directory; with a RootDirectory it fails with
// ERROR_INVALID_PARAMETER). With RootDirectory set and a name alone, both resolve the name in
// that folder. Windows also renames in place with no RootDirectory; Wine 8 refuses that form.
bool RenameWithin(HANDLE object, HANDLE folder, const WideChar* name) {
    const std::size_t length = WideLength(name);
    if (length == 0 || (length == 1 && name[0] == L'.') ||
        (length == 2 && name[0] == L'.' && name[1] == L'.')) {
        return false;
    }
    static RenameInformation rename;
    if (length >= rename.fileName.size()) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        // A separator would reach another folder, a colon a stream or a drive.
        if (name[i] == L'\\' || name[i] == L'/' || name[i] == L':') {
            return false;
        }
        rename.fileName[i] = name[i];
    }
    rename.fileName[length] = 0;
    rename.replaceIfExists = FALSE;
    rename.rootDirectory = folder;
    rename.fileNameLength = static_cast<ULONG>(length * sizeof(WCHAR));
    FARPROC proc = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSetInformationFile");
    if (proc == nullptr || folder == nullptr || folder == INVALID_HANDLE_VALUE) {
        return false;
    }
    auto setInformation =
        reinterpret_cast<NtSetInformationFileFn>(reinterpret_cast<void (*)()>(proc));
    IO_STATUS_BLOCK status{};
    return setInformation(object, &status, &rename, static_cast<ULONG>(sizeof rename),
                          FileRenameInformationClass) >= 0;
}
