// The launcher's CRC-32 (libdeflate's) against zlib's crc32 on one table of ranges: short and
// unaligned ones, a running value continued over split ranges, and lengths around the 1 GiB
// pieces and the 4 GiB that a 32-bit length cannot hold. The same test runs natively under the
// sanitizers and, built with MinGW, under Wine.
//
// The ranges lie in a region of 4 GiB and a little more that is zero apart from a few islands
// of varied bytes, one at its start and one around each boundary, so untouched pages read as
// the shared zero page and cost no memory. zlib's value for a range is its crc32 over the
// islands, joined by crc32_combine with the value of the zero runs between them, which keeps
// the reference from reading gigabytes itself.
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "tests/support/zero_region.h"
#include "unpack/crc32.h"

namespace pyxaro::test {
namespace {

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
constexpr std::uint64_t RegionSize = 4 * GiB + 64 * KiB;

struct Island {
    std::uint64_t begin;
    std::uint64_t end;
};
constexpr std::array<Island, 3> Islands = {{
    {0, 16 * KiB},
    {GiB - 64, GiB + 64},
    {4 * GiB - 64, 4 * GiB + 64},
}};

void FillIslands(std::uint8_t* region) {
    std::uint32_t state = 0x12345678;
    for (const Island& island : Islands) {
        for (std::uint64_t i = island.begin; i < island.end; ++i) {
            state = state * 1664525u + 1013904223u;
            region[i] = static_cast<std::uint8_t>(state >> 24);
        }
    }
}

// zlib's CRC-32 of `count` zero bytes appended to the value `crc`; crc32_combine takes a
// length that may be 32 bits wide, so the run is joined in steps of at most 1 GiB.
uLong AppendZeros(uLong crc, std::uint64_t count) {
    static std::array<uLong, 31> zeros{}; // zeros[k]: the CRC-32 of 2^k zero bytes
    if (zeros[0] == 0) {
        const Bytef zero = 0;
        zeros[0] = crc32(0, &zero, 1);
        for (std::size_t k = 1; k < zeros.size(); ++k) {
            zeros[k] = crc32_combine(zeros[k - 1], zeros[k - 1], z_off_t{1} << (k - 1));
        }
    }
    for (; count >= GiB; count -= GiB) {
        crc = crc32_combine(crc, zeros[30], static_cast<z_off_t>(GiB));
    }
    for (std::size_t k = 0; k < 30; ++k) {
        if ((count >> k & 1) != 0) {
            crc = crc32_combine(crc, zeros[k], z_off_t{1} << k);
        }
    }
    return crc;
}

std::uint32_t ZlibCrc(const std::uint8_t* region, std::uint64_t offset, std::uint64_t length) {
    uLong crc = crc32(0, Z_NULL, 0);
    std::uint64_t at = offset;
    const std::uint64_t end = offset + length;
    for (const Island& island : Islands) {
        const std::uint64_t begin = std::max(island.begin, at);
        const std::uint64_t stop = std::min(island.end, end);
        if (begin >= stop) {
            continue;
        }
        crc = AppendZeros(crc, begin - at);
        crc = crc32(crc, region + begin, static_cast<uInt>(stop - begin));
        at = stop;
    }
    return static_cast<std::uint32_t>(AppendZeros(crc, end - at));
}

// The launcher's function over the range in two calls, the second continuing from the first;
// an empty part is passed as a null pointer.
std::uint32_t LauncherCrc(const std::uint8_t* region, std::uint64_t offset, std::uint64_t length,
                          std::uint64_t split) {
    const std::uint64_t first = std::min(split, length);
    std::uint32_t crc = ContinueCrc32(0, first > 0 ? region + offset : nullptr, first);
    const std::uint64_t rest = length - first;
    return ContinueCrc32(crc, rest > 0 ? region + offset + first : nullptr, rest);
}

constexpr std::uint64_t Whole = UINT64_MAX; // one call over the whole range

struct Case {
    const char* what;
    std::uint64_t firstOffset, lastOffset; // every offset in between
    std::uint64_t firstLength, lastLength; // every length in between
    std::uint64_t split;                   // bytes in the first call
};
constexpr Case Cases[] = {
    {"empty", 0, 0, 0, 0, Whole},
    {"empty after a running value", 5, 5, 9, 9, 9},
    {"1..64 bytes at offsets 0..15", 0, 15, 1, 64, Whole},
    {"a few KiB at odd offsets", 1, 7, 4093, 4099, Whole},
    {"continued after the first byte", 3, 3, 1000, 1000, 1},
    {"continued from an odd point", 1, 3, 4097, 4097, 2049},
    {"2^30 - 1", 0, 0, GiB - 1, GiB - 1, Whole},
    {"2^30", 0, 0, GiB, GiB, Whole},
    {"2^30 + 1 at an odd offset", 1, 1, GiB + 1, GiB + 1, Whole},
    {"2^32 - 1", 0, 0, 4 * GiB - 1, 4 * GiB - 1, Whole},
    {"2^32", 0, 0, 4 * GiB, 4 * GiB, Whole},
    {"2^32 + 1 at an odd offset", 7, 7, 4 * GiB + 1, 4 * GiB + 1, Whole},
    {"continued across 2^32", 0, 0, 4 * GiB + 5, 4 * GiB + 5, 4 * GiB - 3},
};

TEST(ContinueCrc32, EqualsZlibOnEveryRange) {
    std::uint8_t* region = MapZeroRegion(RegionSize);
    ASSERT_NE(region, nullptr) << "no address space for " << RegionSize << " bytes";
    FillIslands(region);
    for (const Case& c : Cases) {
        for (std::uint64_t offset = c.firstOffset; offset <= c.lastOffset; ++offset) {
            for (std::uint64_t length = c.firstLength; length <= c.lastLength; ++length) {
                ASSERT_LE(offset + length, RegionSize) << c.what;
                EXPECT_EQ(LauncherCrc(region, offset, length, c.split),
                          ZlibCrc(region, offset, length))
                    << c.what << ": offset " << offset << ", length " << length;
            }
        }
    }
    UnmapZeroRegion(region, RegionSize);
}

} // namespace
} // namespace pyxaro::test
