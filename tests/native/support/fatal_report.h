// In native tests the launcher's fatal reports become a C++ exception that carries the
// message, so that a test can check which report a piece of portable code made.
#pragma once

#include <string>

struct FatalReport {
    std::string message;
};
