// Values fixed when a launcher is built. The build generates their definitions from its
// settings (see cmake/PyxaroOnefile.cmake); nothing changes them at run time.
#pragma once

#include <cstdint>

#include "base/wide.h"

namespace BuildConfig {
extern const WideChar Company[];
extern const WideChar Product[];
extern const WideChar Version[];
extern const WideChar FileVersion[];
extern const WideChar ProductVersion[];
extern const WideChar DefaultTargetSpec[];
// The child is put into a job object that ends it when the launcher ends.
extern const bool EndChildWithLauncher;
// Before the child starts, the other versions beside the TargetDirectory are removed.
extern const bool RemoveOldVersions;
// A long unpack shows its progress: a window in a windowed launcher, a line on the console in
// a console launcher.
extern const bool ShowProgress;
// The arguments that go before the caller's in the child's command line, in order, ended by a
// null pointer. One that names a file of the application ({APP_DIR}\<path>) becomes its full
// path in the TargetDirectory (child/command_line.h).
extern const WideChar* const FixedArguments[];
// The environment variable whose value, when it is set and not empty at run time, stands for
// {CACHE_DIR} in the target spec: ASCII, empty for none.
extern const char TargetOverrideVariable[];
} // namespace BuildConfig

// The launcher's icon group (resources/launcher.rc.in), which the progress window shows.
inline constexpr int ApplicationIconId = 1;

// The attached Payload block, placed in the image's read-only data by the build's assembler
// file, and its length (header, frame, padding and trailer).
extern "C" const std::uint8_t PyxaroPayload[];
extern "C" const std::uint64_t PyxaroPayloadLength;
// The entry index made from that block when the launcher was built (unpack/entry_index.h),
// and its length: 0 for a launcher without one.
extern "C" const std::uint8_t PyxaroIndex[];
extern "C" const std::uint64_t PyxaroIndexLength;
