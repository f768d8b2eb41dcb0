// A large stretch of memory that reads as zeros and costs no memory until written: address
// space reserved and committed at once, whose untouched pages all show the system's shared
// zero page. It lets a test hand gigabytes to a function without holding them. Implemented
// once for the host (tests/native/support) and once for Windows (tests/windows/support).
#pragma once

#include <cstdint>

namespace pyxaro::test {

// The region's first byte, or null when the address space cannot be had.
std::uint8_t* MapZeroRegion(std::uint64_t size);
void UnmapZeroRegion(std::uint8_t* region, std::uint64_t size);

} // namespace pyxaro::test
