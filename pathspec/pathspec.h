// Expansion of path templates whose {NAME} variables stand for run-time values.
#pragma once

#include <cstdint>

#include "base/wide.h"

// Expands spec into output, whose capacity counts the NUL. Returns false for a literal that
// does not fit, an unknown or empty name, or a failed system lookup; the output is then not
// to be used. A value that would overflow the output stops the launcher.
bool ExpandPathSpec(WideChar* output, const WideChar* spec, std::uint64_t capacity);

// Appends a shell folder (a CSIDL) at end, within room characters counting the NUL.
bool AppendShellFolder(WideChar* end, int csidl, std::uint64_t room);
