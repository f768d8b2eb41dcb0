// Where the launcher's fatal reports end when its portable code runs on the host (the packer's
// index step, the native tests, the fuzzers): each report becomes a C++ exception that carries
// the line the launcher would write, without its newline, so that the caller can tell which
// report a block or an input would have made. Names in the line are UTF-8; whoever prints the
// line escapes it.
#pragma once

#include <string>

struct FatalReport {
    std::string message;
};
