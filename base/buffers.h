// The path buffer type that more than one subsystem uses. Buffers of this type are owned by
// the state objects that the driver passes on (unpack/launch_state.h, child/child.h) or by the
// function that needs them; each capacity counts the terminating NUL.
#pragma once

#include <array>
#include <cstddef>

#include "base/wide.h"

inline constexpr std::size_t PathCapacity = 4096;

using PathBuffer = std::array<WideChar, PathCapacity>;
