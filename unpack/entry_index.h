// The entry index: the archive's records without their contents (name, size, stored checksum,
// in archive order), made when the launcher is built and carried beside the Payload block.
// With it, a start whose cache is intact checks every file without decoding the block.
//
// Layout, integers little-endian:
//   4 bytes   "QJYI"
//   4 bytes   format version, 1
//   8 bytes   the length of the block it was made from (PayloadLength)
//   32 bytes  the block's first 32 bytes (zeros past the end of a shorter block)
//   records   as in the archive without contents (payload/archive.h); then the end marker
// A launcher without an index carries zero bytes in its place. No Win32 here.
#pragma once

#include <array>
#include <cstdint>

#include "payload/archive.h"
#include "payload/format.h"

inline constexpr std::array<std::uint8_t, 4> EntryIndexMagic = {0x51, 0x4A, 0x59, 0x49};
inline constexpr std::uint32_t EntryIndexVersion = 1;
inline constexpr std::uint64_t EntryIndexBlockPrefix = 32;
inline constexpr std::uint64_t EntryIndexHeaderSize = 4 + 4 + 8 + EntryIndexBlockPrefix;

// Appends the header of the index for this block to out (a byte vector); its records follow
// (AppendRecordHeader with no contents, then AppendEndMarker).
template <typename Bytes>
void AppendEntryIndexHeader(Bytes& out, const std::uint8_t* block, std::uint64_t blockLength) {
    out.insert(out.end(), EntryIndexMagic.begin(), EntryIndexMagic.end());
    AppendLittleEndian(out, EntryIndexVersion, 4);
    AppendLittleEndian(out, blockLength, 8);
    for (std::uint64_t i = 0; i < EntryIndexBlockPrefix; ++i) {
        out.push_back(i < blockLength ? block[i] : 0);
    }
}

// When the index is one for this block, sets records to a source over its records (which ends
// where the index ends) and returns true; false otherwise.
bool OpenEntryIndex(const std::uint8_t* index, std::uint64_t indexLength, const std::uint8_t* block,
                    std::uint64_t blockLength, MemorySource& records);
