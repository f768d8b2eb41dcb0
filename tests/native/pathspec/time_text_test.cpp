// {TIME_US} is always six digits, zero-padded, whatever the time: a cache path built from it
// must not change length with the clock. {TIME} is the plain decimal count.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "pathspec/time_text.h"

namespace pyxaro::test {
namespace {

TEST(TimeText, MicrosecondsAreSixDigitsAndTheTimeIsPlain) {
    struct Case {
        std::uint64_t systemTime; // 100-nanosecond intervals
        const char* timeUs;
        const char* time;
    };
    const Case cases[] = {
        {0, "000000", "0"},
        {9, "000000", "9"},
        {25, "000002", "25"},
        {10 * 999999 + 9, "999999", "9999999"},
        {10 * 1000000, "000000", "10000000"},
        {134107000001234567, "123456", "134107000001234567"}, // a date in 2025
        {UINT64_C(0x7FFFFFFFFFFFFFFF), "477580", "9223372036854775807"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.systemTime);
        EXPECT_EQ(std::string(TimeUsText(c.systemTime).data()), c.timeUs);
        EXPECT_EQ(std::string(TimeText(c.systemTime).data()), c.time);
    }
}

} // namespace
} // namespace pyxaro::test
