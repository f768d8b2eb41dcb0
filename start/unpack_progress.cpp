/*
 * Computes the length that progress counts toward, and wraps the archive source and the file
 * layer: each byte the walk takes advances progress, and the file calls pace or arm the display
 * before delegating.
 */
#include "start/unpack_progress.h"

#include <zstd.h>

#include "payload/format.h"
#include "start/unpack_pace.h"

std::uint64_t ArchiveLength(const std::uint8_t* block, std::uint64_t length) {
    // A block no longer than its header holds no frame, so there is no recorded length to read.
    if (length <= PayloadHeaderSize) {
        return 0;
    }
    const unsigned long long size =
        ZSTD_getFrameContentSize(block + PayloadHeaderSize, length - PayloadHeaderSize);
    // ZSTD_CONTENTSIZE_UNKNOWN and ZSTD_CONTENTSIZE_ERROR are the two largest values.
    return size >= ZSTD_CONTENTSIZE_ERROR ? 0 : size;
}

std::uint64_t CountingSource::Read(std::uint8_t* destination, std::uint64_t count) {
    const std::uint64_t n = inner_.Read(destination, count);
    progress_.Advance(n);
    return n;
}

std::uint64_t CountingSource::Skip(std::uint64_t count) {
    const std::uint64_t n = inner_.Skip(count);
    progress_.Advance(n);
    return n;
}

const std::uint8_t* CountingSource::ReadInPlace(std::uint64_t count) {
    const std::uint8_t* bytes = inner_.ReadInPlace(count);
    // On a null result progress does not move; it advances by count only when the inner source
    // returned the bytes.
    if (bytes != nullptr) {
        progress_.Advance(count);
    }
    return bytes;
}

FileOnDisk ProgressFiles::Examine(const WideChar* path) {
    PaceUnpack();
    return inner_.Examine(path);
}

bool ProgressFiles::BeginFile(const WideChar* path) {
    progress_.Arm();
    return inner_.BeginFile(path);
}
