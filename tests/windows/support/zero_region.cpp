#include "tests/support/zero_region.h"

#include <windows.h>

#include <cstddef>

namespace pyxaro::test {

std::uint8_t* MapZeroRegion(std::uint64_t size) {
    // Committed memory is charged against the commit limit but takes physical pages only when
    // a page is first written; a page that is only read shows zeros.
    return static_cast<std::uint8_t*>(VirtualAlloc(nullptr, static_cast<std::size_t>(size),
                                                   MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

void UnmapZeroRegion(std::uint8_t* region, std::uint64_t) {
    VirtualFree(region, 0, MEM_RELEASE);
}

} // namespace pyxaro::test
