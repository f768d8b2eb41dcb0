#include "tests/support/zero_region.h"

#include <sys/mman.h>

#include <cstddef>

namespace pyxaro::test {

std::uint8_t* MapZeroRegion(std::uint64_t size) {
    // Private anonymous memory without a swap reservation: a page is only backed once written.
    void* region = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return region == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(region);
}

void UnmapZeroRegion(std::uint8_t* region, std::uint64_t size) {
    munmap(region, static_cast<std::size_t>(size));
}

} // namespace pyxaro::test
