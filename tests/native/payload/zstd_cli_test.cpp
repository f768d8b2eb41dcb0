// Frames written by the zstd command-line tool, wrapped into blocks: the reader must take any
// frame that the format allows, not only those that the packer writes.
#include <cstdlib>
#include <unistd.h>

#define ZSTD_STATIC_LINKING_ONLY // ZSTD_getFrameHeader
#include <gtest/gtest.h>
#include <zstd.h>

#include "tests/native/payload/blocks.h"

namespace pyxaro::test {
namespace {

// The tool is run from this fixed path, and the test is skipped when nothing executable is found
// there.
constexpr const char* ZstdTool = "/usr/bin/zstd";

struct ToolCase {
    const char* arguments;
    bool fromStandardInput; // the tool then knows no size and writes none
    bool expectChecksum;
    bool expectContentSize;
};

TEST(ZstdToolFrames, ReadBackThroughThePayloadReader) {
    if (::access(ZstdTool, X_OK) != 0) {
        GTEST_SKIP() << ZstdTool << " is not installed";
    }
    // Three entries: a 180000-byte program that repeats every 70001 bytes, an empty file, and a
    // name that contains a folder separator.
    const std::vector<RawEntry> entries = {
        {u"app.exe", RepeatingBytes(180000, 70001, 1), {}},
        {u"empty.txt", {}, {}},
        {u"lib\\data.bin", RandomBytes(40000, 2), {}},
    };
    const Bytes archive = EncodeArchive(entries);
    // Each case gives the tool's options and the header flags its frame should carry. When the
    // tool reads from standard input it knows no size, so it writes no content size.
    const ToolCase cases[] = {
        {"-1", false, true, true},
        {"-3 --no-check", false, false, true},
        {"-19 --check", false, true, true},
        {"--ultra -22", false, true, true},
        {"-1 --no-content-size", false, true, false},
        {"-3 --no-check", true, false, false},
        {"-3 --long=27", true, true, false}, // declares the largest window the launcher takes
        {"-19 --long=24 --no-check --no-content-size", false, false, false},
    };
    ScratchDir scratch;
    WriteFile(scratch / "archive", archive);
    for (const ToolCase& tool : cases) {
        SCOPED_TRACE(tool.arguments);
        // -q keeps the tool quiet, -f lets it overwrite the earlier frame, and -c sends the output
        // to standard output, which is redirected into the frame file.
        std::string command = std::string(ZstdTool) + " -q -f -c " + tool.arguments +
                              (tool.fromStandardInput ? " < " : " ") +
                              (scratch / "archive").string() + " > " + (scratch / "frame").string();
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        Bytes frame = ReadFile(scratch / "frame");

        ZSTD_frameHeader header{};
        // A result of 0 means the whole frame header was parsed; the flags that follow then show
        // which options the tool really applied.
        ASSERT_EQ(ZSTD_getFrameHeader(&header, frame.data(), frame.size()), 0u);
        EXPECT_EQ(header.checksumFlag != 0, tool.expectChecksum);
        EXPECT_EQ(header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN, tool.expectContentSize);

        // Every entry must come back in the order it was written, with the same name, stored
        // checksum and contents.
        std::vector<ReadEntry> read = ReadArchiveLikeLauncher(WrapFrame(frame));
        ASSERT_EQ(read.size(), entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(read[i].name, entries[i].name);
            EXPECT_EQ(read[i].checksum, ExpectedStoredChecksum(entries[i].contents));
            EXPECT_TRUE(read[i].contents == entries[i].contents) << i;
        }
    }
}

} // namespace
} // namespace pyxaro::test
