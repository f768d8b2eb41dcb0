#include <windows.h>

#include "base/handle_guard.h"
#include "base/report.h"
#include "payload/reader.h"
#include "unpack/entry_record.h"
#include "unpack/unpack.h"

namespace {

bool IsEmptyFile(const WideChar* path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return GetFileAttributesExW(path, GetFileExInfoStandard, &data) &&
           (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && data.nFileSizeHigh == 0 &&
           data.nFileSizeLow == 0;
}

} // namespace

// Only the checksum decides, with one exception: the on-disk side reports "no usable file" as
// 0, so an entry stored with 0 (empty contents) would compare equal to a missing file and never
// be created. It is written unless an empty file already stands there.
bool EntryNeedsWriting(std::uint64_t size, std::uint32_t stored) {
    if (!EntryDirectoriesAreReal(EntryPath.data())) {
        return true;
    }
    std::uint32_t onDisk = ComputeFileChecksum(EntryPath.data());
    if (stored != 0) {
        return stored != onDisk;
    }
    return !(size == 0 && onDisk == 0 && IsEmptyFile(EntryPath.data()));
}

namespace {

// Opens the entry's file for writing without ever following a link: a reparse point in its
// place is removed first (Windows removes the link, not its target), the open itself does not
// follow one, and a handle that still turns out to be a reparse point (one planted in between)
// counts as a failed open. Wine 8 shows a Unix symbolic link to a file as a plain file and
// opens it through whatever the flags say; nothing in Win32 can tell it apart there.
HANDLE OpenEntryForWriting() {
    // A folder above the file that is still a link (it could not be replaced) is not written
    // through.
    if (!EntryDirectoriesAreReal(EntryPath.data())) {
        return INVALID_HANDLE_VALUE;
    }
    DWORD attributes = GetFileAttributesW(EntryPath.data());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            RemoveDirectoryW(EntryPath.data());
        } else {
            DeleteFileW(EntryPath.data());
        }
    }
    // Other writers may share the file while it is written; readers may not, so nobody reads
    // a half-written file.
    HANDLE output =
        CreateFileW(EntryPath.data(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_WRITE,
                    nullptr, CREATE_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (output != INVALID_HANDLE_VALUE && IsReparsePointHandle(output)) {
        CloseHandle(output);
        output = INVALID_HANDLE_VALUE;
    }
    return output;
}

} // namespace

void ExtractEntries() {
    EntryRecord record;
    while (ReadEntryRecord(record)) {
        MakeEntryPath();
        if (LaunchTarget[0] == 0) {
            LaunchTarget = EntryPath;
        }
        std::uint64_t size = record.size;

        HANDLE output = INVALID_HANDLE_VALUE;
        if (EntryNeedsWriting(size, record.checksum)) {
            EnsureParentDirectories(EntryPath.data());
            output = OpenEntryForWriting();
            if (output == INVALID_HANDLE_VALUE) {
                ReportOpenFailure(EntryPath.data());
            }
        }
        HandleGuard file(output);

        // The contents of a file that is not written are decoded and passed over. Those of a
        // file that is written go out in chunks of ChunkSize bytes, each written straight from
        // the DecodeWindow when the window holds all of it; only a chunk that spans the end of
        // the window is gathered in the ChunkBuffer.
        if (!file.valid()) {
            SkipPayload(size);
            size = 0;
        }
        while (size > 0) {
            std::uint64_t chunk = size < ChunkSize ? size : ChunkSize;
            const std::uint8_t* bytes = ReadPayloadInPlace(chunk);
            if (bytes == nullptr) {
                ReadPayload(ChunkBuffer.data(), chunk);
                bytes = ChunkBuffer.data();
            }
            DWORD written = 0;
            if (!WriteFile(file.get(), bytes, static_cast<DWORD>(chunk), &written, nullptr)) {
                ReportFatalWithSystemError(MessageUnpackFailed, GetLastError());
            }
            size -= chunk;
        }
    }
}
