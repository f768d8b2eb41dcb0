// The PayloadReader's copy-free reads: bytes handed out in place and bytes passed over must
// keep the stream in step with plain reads, whatever the mix.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/report.h"
#include "payload/reader.h"
#include "tests/native/payload/blocks.h"
#include "tests/native/support/fatal_report.h"

namespace pyxaro::test {
namespace {

TEST(PayloadReaderInPlace, MixedWithReadsAndSkipsKeepsTheStreamInStep) {
    Bytes content =
        Concat({RandomBytes(140000, 4), RepeatingBytes(300000, 4093, 5), RandomBytes(70001, 6)});
    Bytes block = WrapFrame(CompressFrame(content));
    // (kind, size): 0 read, 1 skip, 2 in place (falling back to a read when it spans the end
    // of the window, as extraction does).
    const std::vector<std::pair<int, std::size_t>> steps = {
        {2, 32768},  {0, 3}, {2, 32768},  {1, 100000}, {2, 32768}, {2, 32768},
        {2, 131072}, {0, 1}, {2, 131072}, {1, 7},      {2, 1},     {2, 32768}};
    ScopedReader scoped;
    scoped.reader.Open(block.data(), block.size());
    std::size_t at = 0;
    int inPlace = 0;
    for (std::size_t turn = 0; at < content.size(); ++turn) {
        auto [kind, size] = steps[turn % steps.size()];
        std::size_t n = std::min(size, content.size() - at);
        SCOPED_TRACE("turn " + std::to_string(turn) + " at " + std::to_string(at));
        if (kind == 1) {
            scoped.reader.Skip(n);
        } else {
            Bytes read(n);
            const std::uint8_t* bytes = kind == 2 ? scoped.reader.ReadInPlace(n) : nullptr;
            if (bytes != nullptr) {
                std::copy(bytes, bytes + n, read.begin());
                ++inPlace;
            } else {
                scoped.reader.Read(read.data(), n);
            }
            ASSERT_TRUE(std::equal(read.begin(), read.end(), content.begin() + at));
        }
        at += n;
    }
    EXPECT_GT(inPlace, 5);
    // Asking for nothing never decodes, even at the end of the frame.
    EXPECT_NE(scoped.reader.ReadInPlace(0), nullptr);
    ExpectFatal(MessageDecodeFailed, [&] { scoped.reader.Skip(1); });
}

TEST(PayloadReaderInPlace, ABlockThatSpansTheWindowIsLeftForARead) {
    Bytes content = RandomBytes(200000, 7);
    Bytes block = WrapFrame(CompressFrame(content));
    ScopedReader scoped;
    scoped.reader.Open(block.data(), block.size());
    scoped.reader.Skip(131072 - 10);
    // Ten bytes are left in the window: twenty cannot be handed out in place, and nothing is
    // consumed by asking.
    EXPECT_EQ(scoped.reader.ReadInPlace(20), nullptr);
    const std::uint8_t* ten = scoped.reader.ReadInPlace(10);
    ASSERT_NE(ten, nullptr);
    EXPECT_TRUE(std::equal(ten, ten + 10, content.begin() + 131062));
    // The window is empty now: the next request refills it and is served in place.
    const std::uint8_t* next = scoped.reader.ReadInPlace(32768);
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(std::equal(next, next + 32768, content.begin() + 131072));
}

TEST(PayloadReaderInPlace, ATruncatedFrameFailsAsAReadWould) {
    Bytes frame = CompressFrame(RandomBytes(50000, 8));
    frame.resize(frame.size() / 2);
    Bytes block = Concat({{0x51, 0x4A, 0x59}, frame});
    ScopedReader scoped;
    scoped.reader.Open(block.data(), block.size());
    ExpectFatal(MessageDecodeFailed, [&] {
        while (true) {
            if (scoped.reader.ReadInPlace(32768) == nullptr) {
                std::uint8_t chunk[32768];
                scoped.reader.Read(chunk, sizeof chunk);
            }
        }
    });
}

} // namespace
} // namespace pyxaro::test
