// The 11-character base64url name of {RANDOM}. The encoding is portable (random_name.cpp); the
// seed comes from the system's counters, so MakeRandomName is defined with the expansion
// (pathspec.cpp).
#pragma once

#include <array>
#include <cstdint>

#include "base/wide.h"

inline constexpr std::size_t RandomNameLength = 11;
using RandomName = std::array<WideChar, RandomNameLength + 1>;

// Runs eight xorshift32 steps from state (0 is taken as 1) and encodes the low byte of each.
RandomName EncodeRandomName(std::uint32_t state);

#if defined(_WIN32)
// A new name from the performance counter, the process id and a stack address.
RandomName MakeRandomName();
#endif
