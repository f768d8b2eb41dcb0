#include "cache/by_handle.h"

#include <winternl.h>

#include <array>

#include "base/buffers.h"

bool GetFinalPath(HANDLE handle, WideChar* path, std::size_t capacity) {
    if (capacity < 2 || capacity > MAXDWORD) {
        return false;
    }
    DWORD length = GetFinalPathNameByHandleW(handle, path, static_cast<DWORD>(capacity),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= capacity) {
        return false;
    }
    auto startsWith = [&](const wchar_t* prefix) {
        std::size_t i = 0;
        for (; prefix[i] != 0; ++i) {
            if (i >= length || path[i] != prefix[i]) {
                return false;
            }
        }
        return true;
    };
    std::size_t skip = 0;
    std::size_t keep = 0; // leading units written back before the rest
    if (startsWith(L"\\\\?\\UNC\\")) {
        skip = 8;
        path[0] = L'\\';
        path[1] = L'\\';
        keep = 2;
    } else if (startsWith(L"\\\\?\\")) {
        skip = 4;
    }
    if (skip > 0) {
        std::size_t to = keep;
        for (std::size_t from = skip; from <= length; ++from) {
            path[to++] = path[from];
        }
    }
    return true;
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
