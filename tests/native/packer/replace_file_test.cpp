// The one way the tools write a file: by a fresh temporary file and a rename, never through a
// link and never leaving a half-written or changed output behind.
#include <stdexcept>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "packer/error.h"
#include "packer/replace_file.h"
#include "tests/native/payload/blocks.h"

namespace fs = std::filesystem;

namespace pyxaro::test {
namespace {

using packer::ReplaceFile;

void WriteText(std::ostream& out, const std::string& text) {
    out << text;
}

// lstat reports a link's own mode rather than its target's. A failed call is recorded as a test
// failure, and the zeroed status then gives mode 0.
mode_t ModeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode;
}

// The names are sorted, so the comparison does not depend on directory order; a temporary file
// left behind would show as an extra name.
std::vector<std::string> Listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ReplaceFile, WritesTheContentsWithTheModeAskedAndNothingElse) {
    ScratchDir scratch;
    WriteFile(scratch / "old.bin", ToBytes("the old contents, longer than the new"));
    // The old file starts at 0600, so the first case's 0644 shows that the mode asked for replaces
    // the existing one.
    ASSERT_EQ(::chmod((scratch / "old.bin").c_str(), 0600), 0);
    struct Case {
        const char* output;
        mode_t mode;
    };
    // The cases replace an existing file, create a new one, narrow the new one's mode and replace
    // the old one again.
    for (const Case& test : {Case{"old.bin", 0644}, Case{"new.exe", 0751}, Case{"new.exe", 0600},
                             Case{"old.bin", 0640}}) {
        SCOPED_TRACE(test.output + std::to_string(test.mode));
        ReplaceFile(scratch / test.output, test.mode,
                    [](std::ostream& out) { WriteText(out, "new"); });
        EXPECT_EQ(ReadFile(scratch / test.output), ToBytes("new"));
        // Masking with 07777 drops the file-type bits and keeps only the permission bits.
        EXPECT_EQ(ModeOf(scratch / test.output) & 07777, test.mode);
    }
    // Only the two outputs remain after all four replacements.
    EXPECT_EQ(Listing(scratch.Path()), (std::vector<std::string>{"new.exe", "old.bin"}));
}

// A link at the output's name, however it got there, is replaced; what it points to is never
// written. (The link points into the test's own folder.)
TEST(ReplaceFile, ReplacesALinkAtTheOutputAndLeavesItsTargetAlone) {
    ScratchDir scratch;
    WriteFile(scratch / "victim.txt", ToBytes("not to be touched"));
    fs::create_symlink(scratch / "victim.txt", scratch / "out.bin");
    ReplaceFile(scratch / "out.bin", 0644, [](std::ostream& out) { WriteText(out, "block"); });
    EXPECT_EQ(ReadFile(scratch / "victim.txt"), ToBytes("not to be touched"));
    // The output is now a regular file holding the new contents, and the link's target is
    // unchanged.
    EXPECT_FALSE(fs::is_symlink(scratch / "out.bin"));
    EXPECT_EQ(ReadFile(scratch / "out.bin"), ToBytes("block"));
}

TEST(ReplaceFile, AFailureLeavesTheOldOutputByteForByteAndNoTemporaryFile) {
    ScratchDir scratch;
    // The old output is 100000 random bytes; the throwing writer writes 200000, so any partial
    // write into it would show.
    const Bytes old = RandomBytes(100000, 7);
    WriteFile(scratch / "out/block.bin", old);
    fs::create_directories(scratch / "out/folder");
    struct Case {
        const char* what;
        fs::path output;
        std::function<void()> replace;
    };
    const Case cases[] = {
        {"the writer throws halfway", scratch / "out/block.bin",
         [&] {
             ReplaceFile(scratch / "out/block.bin", 0644, [](std::ostream& out) {
                 // Twice the old size is written before the throw, so the failure comes after the
                 // temporary holds more than the old file.
                 WriteText(out, std::string(200000, 'x'));
                 throw packer::PackError("the input changed");
             });
         }},
        {"the copy's source is missing", scratch / "out/block.bin",
         [&] {
             packer::ReplaceFileWithCopy(scratch / "out/block.bin", 0644, scratch / "missing");
         }},
        {"a folder stands at the output's name", scratch / "out/folder",
         [&] {
             ReplaceFile(scratch / "out/folder", 0644,
                         [](std::ostream& out) { WriteText(out, "x"); });
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // Each case must throw PackError and leave the old file byte for byte, with only block.bin
        // and the folder in the directory.
        EXPECT_THROW(test.replace(), packer::PackError);
        EXPECT_EQ(ReadFile(scratch / "out/block.bin"), old);
        EXPECT_EQ(Listing(scratch / "out"), (std::vector<std::string>{"block.bin", "folder"}));
    }
}

} // namespace
} // namespace pyxaro::test
