// Writing blocks: what the bytes of a block depend on.
#include <sstream>

#include <gtest/gtest.h>

#include "packer/writer.h"
#include "tests/native/payload/blocks.h"

namespace fs = std::filesystem;

namespace pyxaro::test {
namespace {

// zstd's workers each take a fixed share of the archive; the frame must not depend on how many
// there are, or the same folder would give another launcher on another machine. The archive
// spans several jobs, so that the workers really share it.
TEST(WriteBlock, GivesTheSameBytesForAnyNumberOfWorkers) {
    ScratchDir scratch;
    const std::uint64_t jobs = 2 * packer::CompressionJobSize({}) + 12345;
    WriteFile(scratch.Path() / "app.exe",
              Concat({RepeatingBytes(jobs / 2, 4093, 1), RandomBytes(jobs / 4, 2),
                      RepeatingBytes(jobs / 4, 65537, 3)}));
    WriteFile(scratch.Path() / "data.txt", ToBytes("data"));
    const std::vector<packer::PackEntry> entries = {{u"app.exe", scratch.Path() / "app.exe"},
                                                    {u"data.txt", scratch.Path() / "data.txt"}};
    std::string first;
    for (int workers : {1, 2, 4}) {
        SCOPED_TRACE(workers);
        packer::PackOptions options;
        options.level = 3;
        options.checksum = true;
        options.threads = workers;
        std::ostringstream out;
        packer::WriteBlock(entries, options, out);
        if (first.empty()) {
            first = out.str();
        } else {
            EXPECT_TRUE(out.str() == first) << "the block differs from the one of 1 worker";
        }
    }
}

} // namespace
} // namespace pyxaro::test
