#include "unpack/cache_files.h"

#include "base/assert.h"
#include "base/handle_guard.h"

FileOnDisk CacheFiles::Examine(const WideChar* path) {
    if (!directories_.EntryDirectoriesAreReal(path)) {
        return {false, 0};
    }
    return {true, ComputeFileChecksum(path)};
}

bool CacheFiles::IsEmptyFile(const WideChar* path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return GetFileAttributesExW(path, GetFileExInfoStandard, &data) &&
           (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && data.nFileSizeHigh == 0 &&
           data.nFileSizeLow == 0;
}

// Opens the entry's file for writing without ever following a link: a reparse point in its
// place is removed first (Windows removes the link, not its target), the open itself does not
// follow one, and a handle that still turns out to be a reparse point (one planted in between)
// counts as a failed open. Wine 8 shows a Unix symbolic link to a file as a plain file and
// opens it through whatever the flags say; nothing in Win32 can tell it apart there.
HANDLE CacheFiles::OpenForWriting(const WideChar* path) {
    // A folder above the file that is still a link (it could not be replaced) is not written
    // through.
    if (!directories_.EntryDirectoriesAreReal(path)) {
        return INVALID_HANDLE_VALUE;
    }
    DWORD attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            RemoveDirectoryW(path);
        } else {
            DeleteFileW(path);
        }
    }
    // Other writers may share the file while it is written; readers may not, so nobody reads
    // a half-written file.
    HANDLE output = CreateFileW(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_WRITE,
                                nullptr, CREATE_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (output != INVALID_HANDLE_VALUE && IsReparsePointHandle(output)) {
        CloseHandle(output);
        output = INVALID_HANDLE_VALUE;
    }
    return output;
}

bool CacheFiles::BeginFile(const WideChar* path) {
    PYXARO_ASSERT(output_ == INVALID_HANDLE_VALUE);
    directories_.EnsureParentDirectories(path);
    output_ = OpenForWriting(path);
    return output_ != INVALID_HANDLE_VALUE;
}

bool CacheFiles::WritePiece(const std::uint8_t* bytes, std::size_t count, std::uint32_t& error) {
    PYXARO_ASSERT(output_ != INVALID_HANDLE_VALUE && count <= MAXDWORD);
    DWORD written = 0;
    if (!WriteFile(output_, bytes, static_cast<DWORD>(count), &written, nullptr)) {
        error = GetLastError();
        return false;
    }
    return true;
}

bool CacheFiles::FinishFile(std::uint32_t&) {
    CloseHandle(output_);
    output_ = INVALID_HANDLE_VALUE;
    return true;
}
