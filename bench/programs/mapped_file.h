// A file's bytes through a read-only mapping of the whole file, the way the launcher's checksum
// reaches them (open with every sharing mode, size, mapping), for the bench programs that time
// that pass.
#pragma once

#include <windows.h>

#include <cstdint>

// Opens the file at path for reading (FILE_ATTRIBUTE_NORMAL plus extraFlags) and, when it has a
// size above 0 and can be mapped, hands the mapping and the size to pass. Returns what pass
// returns, or 0 when the file cannot be opened, is empty or cannot be mapped. Every handle is
// closed before it returns.
template <typename Pass>
std::uint32_t PassOverMappedFile(const wchar_t* path, DWORD extraFlags, Pass pass) {
    HANDLE file =
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | extraFlags, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    std::uint32_t result = 0;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0) {
        HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (mapping != nullptr) {
            result = pass(mapping, static_cast<std::uint64_t>(size.QuadPart));
            CloseHandle(mapping);
        }
    }
    CloseHandle(file);
    return result;
}
