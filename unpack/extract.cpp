#include <windows.h>

#include "launcher/handle_guard.h"
#include "launcher/report.h"
#include "payload/reader.h"
#include "unpack/unpack.h"

namespace {

// Reads the next name into EntryName, one code unit at a time, up to and including its 0 unit.
// Returns false at the end marker (a name whose first unit is 0).
bool ReadEntryName() {
    for (std::size_t i = 0;; ++i) {
        if (i == EntryName.size()) {
            EntryName[EntryName.size() - 1] = 0;
            ReportInternalLimit("an entry name is longer than 1023 characters", EntryName.data());
        }
        ReadPayload(&EntryName[i], sizeof(WideChar));
        if (EntryName[i] == 0) {
            return i != 0;
        }
    }
}

// EntryPath = TargetDirectory, a backslash, EntryName.
void BuildEntryPath() {
    EntryPath[0] = 0;
    if (!WideAppend(EntryPath.data(), EntryPath.size(), TargetDirectory.data()) ||
        !WideAppend(EntryPath.data(), EntryPath.size(), L"\\") ||
        !WideAppend(EntryPath.data(), EntryPath.size(), EntryName.data())) {
        ReportInternalLimit("an entry's path is longer than 4095 characters", EntryName.data());
    }
}

bool IsEmptyFile(const WideChar* path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return GetFileAttributesExW(path, GetFileExInfoStandard, &data) &&
           (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && data.nFileSizeHigh == 0 &&
           data.nFileSizeLow == 0;
}

// Whether the file must be written. Only the checksum decides, with one exception: the
// on-disk side reports "no usable file" as 0, so an entry stored with 0 (empty contents) would
// compare equal to a missing file and never be created. It is written unless an empty file
// already stands there.
bool NeedsWriting(std::uint64_t size, std::uint32_t stored) {
    if (!EntryDirectoriesAreReal(EntryPath.data())) {
        return true;
    }
    std::uint32_t onDisk = ComputeFileChecksum(EntryPath.data());
    if (stored != 0) {
        return stored != onDisk;
    }
    return !(size == 0 && onDisk == 0 && IsEmptyFile(EntryPath.data()));
}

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
    // A handle that is no disk file (a device) has no attributes to show, and is no link.
    BY_HANDLE_FILE_INFORMATION information{};
    if (output != INVALID_HANDLE_VALUE && GetFileInformationByHandle(output, &information) &&
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(output);
        output = INVALID_HANDLE_VALUE;
    }
    return output;
}

} // namespace

void ExtractEntries() {
    while (ReadEntryName()) {
        BuildEntryPath();
        if (LaunchTarget[0] == 0) {
            LaunchTarget = EntryPath;
        }

        std::uint64_t size = 0;
        std::uint32_t stored = 0;
        ReadPayload(&size, sizeof size);
        ReadPayload(&stored, sizeof stored);

        HANDLE output = INVALID_HANDLE_VALUE;
        if (NeedsWriting(size, stored)) {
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
