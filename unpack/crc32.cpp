#include "unpack/crc32.h"

#include <libdeflate.h>

#include <cstddef>
#include <cstdint>

namespace {

// libdeflate takes a size_t length, which may be narrower than a file's 64-bit size; a range
// goes through in pieces that continue the running value, which gives the same result as one
// pass. One GiB fits any size_t of 32 bits or more.
constexpr std::uint64_t CrcPiece = std::uint64_t{1} << 30;
static_assert(CrcPiece <= SIZE_MAX);

} // namespace

std::uint32_t ContinueCrc32(std::uint32_t crc, const std::uint8_t* bytes, std::uint64_t length) {
    // libdeflate_crc32 answers a null pointer with 0 rather than the running value; an empty
    // range changes nothing, so it never gets there.
    while (length > 0) {
        const std::uint64_t piece = length < CrcPiece ? length : CrcPiece;
        crc = libdeflate_crc32(crc, bytes, static_cast<std::size_t>(piece));
        bytes += piece;
        length -= piece;
    }
    return crc;
}

std::uint32_t StoredChecksum(std::uint32_t crc, std::uint64_t size) {
    return crc == 0 && size > 0 ? 1 : crc;
}
