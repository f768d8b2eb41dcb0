/*
 * Formats a count of 100-nanosecond intervals as decimal text.
 */
#include "pathspec/time_text.h"

#include <cstdio>

std::array<char, 8> TimeUsText(std::uint64_t systemTime) {
    std::array<char, 8> text{};
    // For example, 123456789 becomes 12345678 microseconds, and then 345678 within the second.
    std::snprintf(text.data(), text.size(), "%06ld",
                  static_cast<long>((systemTime / 10) % 1000000));
    return text;
}

std::array<char, 24> TimeText(std::uint64_t systemTime) {
    std::array<char, 24> text{};
    std::snprintf(text.data(), text.size(), "%lld", static_cast<long long>(systemTime));
    return text;
}
