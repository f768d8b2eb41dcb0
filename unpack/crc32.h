// The CRC-32 that the archive stores for every file and that the launcher computes for the
// files already in the cache: the standard reflected CRC-32 with polynomial 0xEDB88320, the
// value zlib's crc32 gives when started from 0. No Win32 here.
#pragma once

#include <cstdint>

// Continues the running CRC-32 `crc` (0 to start) over `length` bytes at `bytes`, which may be
// null when `length` is 0. A range fed in several calls, each continuing from the value of the
// one before, gives the value of a single call over the whole range, for any 64-bit length.
std::uint32_t ContinueCrc32(std::uint32_t crc, const std::uint8_t* bytes, std::uint64_t length);
