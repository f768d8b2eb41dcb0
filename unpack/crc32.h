// The CRC-32 that the archive stores for every file and that the launcher computes for the
// files already in the cache: the standard reflected CRC-32 with polynomial 0xEDB88320, the
// value zlib's crc32 gives when started from 0. No Win32 here.
#pragma once

#include <cstdint>

// Continues the running CRC-32 `crc` (0 to start) over `length` bytes at `bytes`, which may be
// null when `length` is 0. A range fed in several calls, each continuing from the value of the
// one before, gives the value of a single call over the whole range, for any 64-bit length.
std::uint32_t ContinueCrc32(std::uint32_t crc, const std::uint8_t* bytes, std::uint64_t length);

// The checksum that stands for contents of `size` bytes with CRC-32 `crc`: the CRC-32 itself,
// except that non-empty contents whose CRC-32 is 0 get 1. On disk 0 means "no usable file"
// (missing, unreadable or empty), so a readable file never yields 0, and the archive stores
// what the launcher will compute for the file it writes.
std::uint32_t StoredChecksum(std::uint32_t crc, std::uint64_t size);
