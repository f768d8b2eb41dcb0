// Expansion of path templates whose {NAME} variables stand for run-time values.
#pragma once

#include <cstdint>

#include "base/wide.h"

inline constexpr WideChar NoPathSpecValue[] = {0};

// The values of the variables that are fixed when the launcher is built; the driver takes
// them from the build's configuration. A spec without those variables needs none of them.
struct PathSpecValues {
    const WideChar* company = NoPathSpecValue;
    const WideChar* product = NoPathSpecValue;
    const WideChar* version = NoPathSpecValue;
    const WideChar* fileVersion = NoPathSpecValue;
    const WideChar* productVersion = NoPathSpecValue;
    // The value of {CACHE_DIR} when it does not come from the system: the run-time override
    // that the build allows (pathspec/cache_override.h); null for the local application-data
    // folder.
    const WideChar* cacheDir = nullptr;
};

// Expands spec into output, whose capacity counts the NUL, with values for {COMPANY},
// {PRODUCT} and the versions. Returns false for a literal that does not fit, an unknown or
// empty name, or a failed system lookup; the output is then not to be used. A value that would
// overflow the output stops the launcher.
bool ExpandPathSpec(WideChar* output, const WideChar* spec, std::uint64_t capacity,
                    const PathSpecValues& values);

// Appends a shell folder (a CSIDL) at end, within room characters counting the NUL.
bool AppendShellFolder(WideChar* end, int csidl, std::uint64_t room);
