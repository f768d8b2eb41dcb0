// In the fuzzers the launcher's fatal reports become a C++ exception that carries the report's
// text, so that an input ends back at the entry point, which checks that the text is one of the
// launcher's fixed lines and then closes the reader for the next input.
#pragma once

#include <string>

struct FuzzFatal {
    std::string line;
};
