// The PayloadReader over hand-made blocks: exact-length reads whatever their sizes, and the
// blocks that it must refuse.
#include <gtest/gtest.h>

#include "base/report.h"
#include "payload/reader.h"
#include "tests/native/payload/blocks.h"
#include "tests/native/support/fatal_report.h"

namespace pyxaro::test {
namespace {

TEST(PayloadReader, ReadsTheExactStreamWhateverTheReadSizes) {
    // The reader does not care what the stream holds: a mix of incompressible and repeating
    // bytes, several windows long.
    Bytes content =
        Concat({RandomBytes(150000, 1), RepeatingBytes(250000, 3001, 2), RandomBytes(77777, 3)});
    Bytes block = WrapFrame(CompressFrame(content));
    const std::vector<std::vector<std::size_t>> patterns = {
        {1}, {4}, {3, 7, 131069}, {32768}, {131072}, {131073}, {262145, 1}, {500000}};
    for (const auto& pattern : patterns) {
        SCOPED_TRACE("read sizes starting " + std::to_string(pattern.front()));
        ScopedReader scoped;
        scoped.reader.Open(block.data(), block.size());
        Bytes read(content.size());
        std::size_t at = 0;
        for (std::size_t turn = 0; at < read.size(); ++turn) {
            std::size_t n = std::min(pattern[turn % pattern.size()], read.size() - at);
            scoped.reader.Read(read.data() + at, n);
            at += n;
        }
        EXPECT_TRUE(read == content);
        std::uint8_t extra = 0;
        ExpectFatal(MessageDecodeFailed, [&] { scoped.reader.Read(&extra, 1); });
    }
}

TEST(PayloadReader, CountZeroNeverDecodes) {
    // Behind the header there is no frame at all, and nothing in the shortest block: only a
    // read that wants bytes reaches the decoder and fails.
    const Bytes blocks[] = {Concat({{0x51, 0x4A, 0x59}, Bytes(16, 0)}), {0x51, 0x4A, 0x59}};
    for (const Bytes& block : blocks) {
        ScopedReader scoped;
        scoped.reader.Open(block.data(), block.size());
        scoped.reader.Read(nullptr, 0);
        scoped.reader.Read(nullptr, 0);
        std::uint8_t byte = 0;
        ExpectFatal(MessageDecodeFailed, [&] { scoped.reader.Read(&byte, 1); });
    }
}

TEST(PayloadReader, ARefillThatYieldsNothingIsFollowedByAnother) {
    // The decoder stops at the end of each frame: the empty frame and the skippable frame in
    // the middle each make a refill that yields no bytes while input remains.
    Bytes skippable = {0x50, 0x2A, 0x4D, 0x18, 4, 0, 0, 0, 1, 2, 3, 4};
    Bytes block = WrapFrame(Concat({CompressFrame(ToBytes("abc")), CompressFrame({}), skippable,
                                    CompressFrame(ToBytes("def"))}));
    ScopedReader scoped;
    scoped.reader.Open(block.data(), block.size());
    Bytes read(6);
    scoped.reader.Read(read.data(), read.size());
    EXPECT_EQ(read, ToBytes("abcdef"));
}

TEST(PayloadReader, RefusesEveryOtherHeader) {
    Bytes frame = CompressFrame(EncodeArchive({}));
    const Bytes blocks[] = {
        Concat({{0x51, 0x4A, 0x58}, frame}),
        Concat({{0x71, 0x6A, 0x79}, frame}),
        Concat({{0x51, 0x4A}, frame}), // the third byte is then the frame's 0x28
        {0x51, 0x4A},
    };
    for (const Bytes& block : blocks) {
        ScopedReader scoped;
        ExpectFatal(MessageNoHeader, [&] { scoped.reader.Open(block.data(), block.size()); });
    }
}

TEST(PayloadReader, APayloadLengthShorterThanTheFrameFailsWithoutWaiting) {
    Bytes content = RandomBytes(300000, 5);
    Bytes frame = CompressFrame(content);
    ASSERT_GT(frame.size(), 200000u);
    for (std::size_t keep : {std::size_t{4}, frame.size() / 2, frame.size() - 1}) {
        SCOPED_TRACE("frame cut to " + std::to_string(keep) + " bytes");
        Bytes block = Concat({{0x51, 0x4A, 0x59}, Bytes(frame.begin(), frame.begin() + keep)});
        ScopedReader scoped;
        scoped.reader.Open(block.data(), block.size());
        Bytes read(content.size());
        ExpectFatal(MessageDecodeFailed, [&] { scoped.reader.Read(read.data(), read.size()); });
    }
}

TEST(PayloadReader, AnArchiveWithoutEndMarkerFailsOnTheNextName) {
    Bytes archive = EncodeArchive({{u"app.exe", ToBytes("contents"), {}}}, false);
    Bytes block = WrapFrame(CompressFrame(archive));
    ExpectFatal(MessageDecodeFailed, [&] { ReadArchiveLikeLauncher(block); });
}

TEST(PayloadReader, AcceptsWindowsUpTo2To27Only) {
    // A small frame whose header declares the window: patching the Window_Descriptor raises
    // it without a large input. Exponent e gives a window of 2^(10+e) bytes.
    Bytes archive = EncodeArchive({{u"app.exe", ToBytes("contents"), {}}});
    Bytes frame = CompressFrame(archive, {.level = 1, .contentSize = false});
    ASSERT_EQ(frame[4] & 0x20, 0) << "a single-segment frame has no window descriptor";
    for (auto [log, accepted] : {std::pair{27, true}, std::pair{28, false}}) {
        SCOPED_TRACE("window 2^" + std::to_string(log));
        frame[5] = static_cast<std::uint8_t>((log - 10) << 3);
        Bytes block = WrapFrame(frame);
        if (accepted) {
            EXPECT_EQ(ReadArchiveLikeLauncher(block).size(), 1u);
        } else {
            ExpectFatal(MessageDecodeFailed, [&] { ReadArchiveLikeLauncher(block); });
        }
    }
}

TEST(PayloadReader, NeverReadsASecondFrame) {
    Bytes first = EncodeArchive({{u"app.exe", ToBytes("first"), {}}});
    Bytes second = EncodeArchive({{u"other.exe", ToBytes("second"), {}}});
    Bytes block = WrapFrame(Concat({CompressFrame(first), CompressFrame(second)}));
    std::vector<ReadEntry> read = ReadArchiveLikeLauncher(block);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].name, u"app.exe");
}

// The checksum follows the frame's last block, which may end after the archive's end marker:
// the reader decodes the frame to its end so that the decoder compares it, whether the archive
// is small, ends exactly at the end of a DecodeWindow, or is followed by bytes that the
// archive does not use (the launcher never reads them as records).
TEST(PayloadReader, AContentChecksumMismatchIsADecodingFailure) {
    constexpr std::size_t RecordOverhead = 2 * 8 + 8 + 4 + 2; // name "app.exe", size, CRC, end
    struct Case {
        std::size_t archiveSize;
        std::size_t after; // bytes after the end marker
    } cases[] = {{1000, 0}, {DecodeWindowSize, 0}, {2 * DecodeWindowSize, 0}, {1000, 300000}};
    for (const Case& test : cases) {
        SCOPED_TRACE(std::to_string(test.archiveSize) + " + " + std::to_string(test.after));
        Bytes archive =
            EncodeArchive({{u"app.exe", RandomBytes(test.archiveSize - RecordOverhead, 4), {}}});
        ASSERT_EQ(archive.size(), test.archiveSize);
        archive = Concat({archive, RandomBytes(test.after, 6)});
        Bytes frame = CompressFrame(archive, {.checksum = true});
        EXPECT_EQ(ReadArchiveLikeLauncher(WrapFrame(frame)).size(), 1u);
        frame.back() ^= 0x01;
        ExpectFatal(MessageDecodeFailed, [&] { ReadArchiveLikeLauncher(WrapFrame(frame)); });
    }
}

} // namespace
} // namespace pyxaro::test
