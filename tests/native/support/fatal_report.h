// In native tests the launcher's fatal reports arrive as FatalReport (packer/launcher_report.h),
// so that a test can check which report a piece of portable code made.
#pragma once

#include <gtest/gtest.h>

#include "packer/launcher_report.h"

namespace pyxaro::test {

// Runs body and expects it to end with the given fatal report.
template <typename Body> void ExpectFatal(const char* message, Body body) {
    try {
        body();
        ADD_FAILURE() << "no fatal report; expected \"" << message << "\"";
    } catch (const FatalReport& report) {
        EXPECT_EQ(report.message, message);
    }
}

} // namespace pyxaro::test
