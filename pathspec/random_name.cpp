/*
 * Turns a 32-bit seed into an 11-character base64url name: eight xorshift32 steps each yield their
 * low byte, and those 64 bits are cut into 6-bit alphabet indices, the last index carrying only 4
 * bits.
 */
#include "pathspec/random_name.h"

namespace {

constexpr char Base64UrlAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// 64 characters and the NUL, so any 6-bit index lands on a character.
static_assert(sizeof(Base64UrlAlphabet) == 65);

} // namespace

RandomName EncodeRandomName(std::uint32_t state) {
    // Zero is a fixed point of xorshift, so every byte would be 0.
    std::uint32_t x = state == 0 ? 1 : state;
    std::array<unsigned, 8> b{};
    for (auto& byte : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = x & 0xFFu;
    }
    // Eight bytes in base64url without padding: two groups of three bytes and one of two.
    const std::array<unsigned, RandomNameLength> index = {
        b[0] >> 2u,
        ((b[0] & 3u) << 4) | (b[1] >> 4u),
        ((b[1] & 15u) << 2) | (b[2] >> 6u),
        b[2] & 63u,
        b[3] >> 2u,
        ((b[3] & 3u) << 4) | (b[4] >> 4u),
        ((b[4] & 15u) << 2) | (b[5] >> 6u),
        b[5] & 63u,
        b[6] >> 2u,
        ((b[6] & 3u) << 4) | (b[7] >> 4u),
        (b[7] & 15u) << 2,
    };
    RandomName name{};
    for (std::size_t i = 0; i < RandomNameLength; ++i) {
        name[i] = static_cast<WideChar>(Base64UrlAlphabet[index[i]]);
    }
    name[RandomNameLength] = 0;
    return name;
}
