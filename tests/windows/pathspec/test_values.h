// The build-time values that the PathSpec tests expand, given to the expansion as a launcher's
// driver gives them; each version differs, so that a mix-up shows.
#pragma once

#include "pathspec/pathspec.h"

namespace pyxaro::test {

inline const PathSpecValues TestValues{L"Morvane, LLC", L"Tarnwyn", L"1.6.0.0", L"1.6.0.1",
                                       L"1.6.0.2"};

} // namespace pyxaro::test
