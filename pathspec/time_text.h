// The texts of {TIME_US} and {TIME} for a system time (100-nanosecond intervals since 1601),
// without Win32, so that their form is tested for any time, not only the present one.
#pragma once

#include <array>
#include <cstdint>

// The microseconds within the second, exactly six digits, zero-padded on the left.
std::array<char, 8> TimeUsText(std::uint64_t systemTime);
// The whole time in decimal, without leading zeros.
std::array<char, 24> TimeText(std::uint64_t systemTime);
