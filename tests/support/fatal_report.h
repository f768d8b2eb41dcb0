// Where the launcher's fatal reports end in native tests and fuzzers: each report becomes a C++
// exception that carries the line the launcher would write (without its newline), so that a
// test or a fuzzer's entry point can check which report a piece of portable code made.
#pragma once

#include <string>

struct FatalReport {
    std::string message;
};
