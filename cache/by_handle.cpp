#include "cache/by_handle.h"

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
