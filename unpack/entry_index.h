// The entry index: the archive's records without their contents (name, size, stored checksum,
// in archive order), made when the launcher is built and carried beside the Payload block.
// With it, a start whose cache is intact checks every file without decoding the block.
//
// Layout, integers little-endian:
//   4 bytes   "QJYI"
//   4 bytes   format version, 1
//   8 bytes   the length of the block it was made from (PayloadLength)
//   32 bytes  the block's first 32 bytes (zeros past the end of a shorter block)
//   records   as in the archive without contents: the name's UTF-16LE units and its 0 unit,
//             the 8-byte size, the 4-byte stored checksum; then the end marker, one 0 unit
// A launcher without an index carries zero bytes in its place. No Win32 here.
#pragma once

#include <array>
#include <cstdint>

#include "unpack/entry_record.h"

inline constexpr std::array<std::uint8_t, 4> EntryIndexMagic = {0x51, 0x4A, 0x59, 0x49};
inline constexpr std::uint32_t EntryIndexVersion = 1;
inline constexpr std::uint64_t EntryIndexBlockPrefix = 32;
inline constexpr std::uint64_t EntryIndexHeaderSize = 4 + 4 + 8 + EntryIndexBlockPrefix;

// Starts reading the index when it is one for this block; false (nothing to read) otherwise.
bool OpenEntryIndex(const std::uint8_t* index, std::uint64_t indexLength, const std::uint8_t* block,
                    std::uint64_t blockLength);

enum class IndexStep { Entry, End, Broken };

// The next record of the opened index, through the same record reading as extraction (the
// name into EntryName, with its limit). Broken when the index ends inside a record.
IndexStep NextIndexRecord(EntryRecord& record);
