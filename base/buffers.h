// The process-wide buffers that more than one subsystem uses; the others are declared in the
// header of the subsystem that uses them (unpack/unpack.h, child/child.h). Each exists once,
// starts zero-filled (every string empty) and lives until the process ends; every capacity
// counts the terminating NUL.
#pragma once

#include <array>
#include <cstddef>

#include "base/wide.h"

inline constexpr std::size_t PathCapacity = 4096;

using PathBuffer = std::array<WideChar, PathCapacity>;

// Filled by the driver, read by extraction.
extern PathBuffer TargetDirectory;
// Set by extraction to the first entry's path, started by the child launch.
extern PathBuffer LaunchTarget;
