#include "unpack/cache_files.h"

#include "base/assert.h"
#include "base/handle_guard.h"
#include "cache/by_handle.h"
#include "cache/test_hooks.h"

namespace {

constexpr WideChar TemporaryPrefix[] = L"~pyx";
constexpr WideChar TemporarySuffix[] = L".tmp";
constexpr WideChar HexDigits[] = L"0123456789abcdef";

// The first unit of the last component of path, or 0 when path has no backslash.
std::size_t LastComponent(const WideChar* path) {
    std::size_t slash = 0;
    for (std::size_t i = 0; path[i] != 0; ++i) {
        if (path[i] == L'\\') {
            slash = i + 1;
        }
    }
    return slash;
}

// Removes a leftover temporary file of an earlier start through its own handle: only a plain
// file with one name whose final path is the one expected (not a link planted at the name,
// not a hard link to another file); false, with nothing done, otherwise or when it is open.
bool RemoveLeftover(const WideChar* path, const WideChar* expectedFinalPath) {
    HandleGuard file(CreateFileW(path, DELETE | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid() || !LookAtFile(file.get(), expectedFinalPath).regular) {
        return false;
    }
    FILE_DISPOSITION_INFO disposition{TRUE};
    return SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// Whether a file that the replacement may wait for stands at path: a plain file that is not
// read-only (a folder or a read-only file stays in the way however long one waits).
bool MayBeReleased(const WideChar* path) {
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
}

} // namespace

// The attributes, then the size, the count of names and whether it is a folder in one query
// (GetFileInformationByHandle would add a volume query, which Wine answers slowly), then the
// final path. The final path holds long names and the case stored on the disk; it is compared
// without regard to case, as the file system compares names. An entry name that is another
// file's short (8.3) alias therefore never matches, and that file is not taken for the
// entry's. Wine opens what a Unix link to a file leads to whatever the flags say and shows no
// reparse point on the handle; there the final path (the link's target) gives it away.
FileFacts LookAtFile(HANDLE file, const WideChar* expectedFinalPath) {
    FileFacts facts;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    FILE_STANDARD_INFO standard{};
    if (GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) == 0 ||
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) == 0 ||
        standard.Directory || standard.NumberOfLinks != 1 || standard.EndOfFile.QuadPart < 0) {
        return facts;
    }
    if (expectedFinalPath != nullptr) {
        PathBuffer finalPath{};
        if (!GetFinalPath(file, finalPath.data(), finalPath.size()) ||
            !SameFullPath(finalPath.data(), expectedFinalPath)) {
            return facts;
        }
    }
    facts.regular = true;
    facts.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    return facts;
}

bool MakeTemporaryPath(const WideChar* path, std::size_t attempt, TemporaryPath& temporary) {
    PYXARO_ASSERT(attempt < TemporaryNameTries);
    const std::size_t leaf = LastComponent(path);
    if (leaf == 0 || !WideCopy(temporary.data(), temporary.size(), path)) {
        return false;
    }
    // FNV-1a over the last component, its ASCII letters upper-cased: names that differ only in
    // case are one file to Windows and share their temporary names.
    std::uint32_t hash = 2166136261u;
    for (const WideChar* c = path + leaf; *c != 0; ++c) {
        WideChar unit = *c >= L'a' && *c <= L'z' ? static_cast<WideChar>(*c - L'a' + L'A') : *c;
        for (int byte = 0; byte < 2; ++byte) {
            hash ^= (static_cast<std::uint16_t>(unit) >> (8 * byte)) & 0xFF;
            hash *= 16777619u;
        }
    }
    std::array<WideChar, TemporaryNameUnits + 1> name{};
    std::size_t n = 0;
    for (const WideChar* c = TemporaryPrefix; *c != 0; ++c) {
        name[n++] = *c;
    }
    for (int shift = 28; shift >= 0; shift -= 4) {
        name[n++] = HexDigits[(hash >> shift) & 0xF];
    }
    name[n++] = L'.';
    name[n++] = static_cast<WideChar>(L'0' + attempt);
    for (const WideChar* c = TemporarySuffix; *c != 0; ++c) {
        name[n++] = *c;
    }
    PYXARO_ASSERT(n == TemporaryNameUnits);
    temporary[leaf] = 0;
    return WideAppend(temporary.data(), temporary.size(), name.data());
}

bool CacheFiles::ExpectedFinalPath(const WideChar* path) {
    return directories_.ExpectedFinalPath(path, expected_.data(), expected_.size());
}

FileOnDisk CacheFiles::Examine(const WideChar* path) {
    if (!directories_.EntryDirectoriesAreReal(path)) {
        return {false, 0};
    }
    // Before the target directory is held (it did not exist at the check), no file in it is
    // taken as the application's: it is written, and the directory is held once made.
    const std::uint32_t checksum =
        ExpectedFinalPath(path) ? ComputeFileChecksum(path, expected_.data()) : 0;
    TestHook(HookPoint::FileChecked);
    return {true, checksum};
}

bool CacheFiles::IsEmptyFile(const WideChar* path) {
    if (!ExpectedFinalPath(path)) {
        return false;
    }
    HandleGuard file(CreateFileW(path, FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) {
        return false;
    }
    const FileFacts facts = LookAtFile(file.get(), expected_.data());
    return facts.regular && facts.size == 0;
}

// Creates a new temporary file for the entry at path in its folder, never following anything:
// CREATE_NEW fails where any name stands, a link included (a dangling Unix link under Wine
// fails with ERROR_FILE_EXISTS). A leftover of an earlier start under one of the entry's
// temporary names is removed first; a name that is held open or is not a plain file of one
// name is passed over for the next.
HANDLE CacheFiles::CreateTemporary(const WideChar* path) {
    for (std::size_t attempt = 0; attempt < TemporaryNameTries; ++attempt) {
        if (!MakeTemporaryPath(path, attempt, temporary_)) {
            return INVALID_HANDLE_VALUE;
        }
        for (int pass = 0; pass < 2; ++pass) {
            // Nobody else may open the file while it is written: no reader sees half of it.
            HANDLE file = CreateFileW(temporary_.data(), GENERIC_WRITE | DELETE, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                return file;
            }
            const DWORD error = GetLastError();
            if (pass > 0 || (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) ||
                !ExpectedFinalPath(temporary_.data()) ||
                !RemoveLeftover(temporary_.data(), expected_.data())) {
                break;
            }
        }
    }
    return INVALID_HANDLE_VALUE;
}

bool CacheFiles::BeginFile(const WideChar* path) {
    PYXARO_ASSERT(output_ == INVALID_HANDLE_VALUE && !written_);
    directories_.EnsureParentDirectories(path);
    // A folder above the file that is still a link (it could not be replaced) is not written
    // through, and nothing is written before the target directory is held.
    if (!directories_.EntryDirectoriesAreReal(path) || !ExpectedFinalPath(path) ||
        !WideCopy(entry_.data(), entry_.size(), path)) {
        return false;
    }
    output_ = CreateTemporary(path);
    return output_ != INVALID_HANDLE_VALUE;
}

// Removes the temporary file being written through its own handle and closes it.
void CacheFiles::DiscardTemporary() {
    FILE_DISPOSITION_INFO disposition{TRUE};
    SetFileInformationByHandle(output_, FileDispositionInfo, &disposition, sizeof disposition);
    CloseHandle(output_);
    output_ = INVALID_HANDLE_VALUE;
}

bool CacheFiles::WritePiece(const std::uint8_t* bytes, std::size_t count, std::uint32_t& error) {
    PYXARO_ASSERT(output_ != INVALID_HANDLE_VALUE && count <= MAXDWORD);
    DWORD written = 0;
    if (!WriteFile(output_, bytes, static_cast<DWORD>(count), &written, nullptr)) {
        error = GetLastError();
        DiscardTemporary();
        return false;
    }
    TestHook(HookPoint::PieceWritten);
    return true;
}

// The file is not flushed to the disk before it takes the entry's name (FlushFileBuffers cost
// 3-4 ms a file under Wine, seconds for a package tree of thousands of files). The rename still
// means that nobody sees half a file under an entry's name, and a start that is ended leaves no
// truncated file there: what was written is in the system's cache, which outlives the process.
// Only a power loss or a system crash can leave a renamed file with missing data, and the
// checksum pass of the next start finds it and writes it again. A way of checking that trusts
// file sizes and times instead of checksums would not find it, and must flush what it writes.
bool CacheFiles::FinishFile(std::uint32_t& error) {
    PYXARO_ASSERT(output_ != INVALID_HANDLE_VALUE);
    static_cast<void>(error);
    CloseHandle(output_);
    output_ = INVALID_HANDLE_VALUE;
    written_ = true;
    return true;
}

// Moves the finished file onto the entry's name. MOVEFILE_REPLACE_EXISTING replaces a file or a
// link to a file that stands there (the link itself, never its target; Wine does the same for
// a Unix link). A link to a folder is removed first when the system shows it as one (Windows);
// a folder stays in the way. A file in the way that another program holds open (a scanner, the
// program itself) is tried again with growing pauses for up to ReplaceRetryBound() in all.
bool CacheFiles::PlaceFile() {
    PYXARO_ASSERT(written_);
    written_ = false;
    const DWORD attributes = GetFileAttributesW(entry_.data());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        RemoveLinkItself(entry_.data());
    }
    const ULONGLONG start = GetTickCount64();
    DWORD pause = 10;
    for (;;) {
        if (MoveFileExW(temporary_.data(), entry_.data(), MOVEFILE_REPLACE_EXISTING) != 0) {
            return true;
        }
        const DWORD error = GetLastError();
        const bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
                          error == ERROR_LOCK_VIOLATION;
        if (!held || !MayBeReleased(entry_.data()) ||
            GetTickCount64() - start + pause > ReplaceRetryBound()) {
            break;
        }
        Sleep(pause);
        pause = pause < 500 ? pause * 2 : 500;
    }
    if (ExpectedFinalPath(temporary_.data())) {
        RemoveLeftover(temporary_.data(), expected_.data());
    }
    return false;
}
