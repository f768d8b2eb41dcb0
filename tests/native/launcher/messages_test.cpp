// The launcher's fixed report lines are part of its interface: scripts and users match them.
// Each must stay exactly as documented (docs/messages.md), down to the final full stop that
// "couldn't launch child" alone lacks.
#include <gtest/gtest.h>

#include <string>

#include "base/report.h"

namespace {

TEST(Messages, FixedTextsAreTheDocumentedOnes) {
    struct Case {
        const char* message;
        const char* text;
    };
    const Case cases[] = {
        {MessageSignalHandler, "Error, failed to register signal handler."},
        {MessageNoHeader, "Error, couldn't find attached data header."},
        {MessageNoMemory, "Error, couldn't allocate memory."},
        {MessageDecodeFailed, "Error, couldn't decode attached data."},
        {MessageUnpackFailed, "Error, couldn't unpack file to target path."},
        {MessageLaunchFailed, "Error, couldn't launch child"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::string(c.message), c.text);
    }
}

} // namespace
