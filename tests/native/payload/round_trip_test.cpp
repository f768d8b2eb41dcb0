// Blocks written by the packer, read back through the PayloadReader the way the launcher's
// extraction reads them.
#include <algorithm>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "base/report.h"
#include "packer/packer.h"
#include "payload/archive.h"
#include "payload/reader.h"
#include "tests/native/payload/blocks.h"
#include "tests/native/support/fatal_report.h"

namespace pyxaro::test {
namespace {

using packer::PackOptions;

// One file of a packed tree: the path it is written under and the archive name the reader must
// give back for it.
struct TreeFile {
    std::string path;    // below the folder, '/'-separated, UTF-8
    std::u16string name; // the expected archive name
    Bytes contents;
};

struct Tree {
    std::string label;
    std::vector<TreeFile> files; // the first is the program
    PackOptions options;
};

// Widens each byte of the path on its own and turns '/' into '\\', so the name matches only for
// ASCII paths; the non-ASCII tree therefore spells out its names in full. For example,
// "data/item7.dat" gives u"data\\item7.dat".
TreeFile File(const std::string& path, Bytes contents) {
    std::u16string name;
    for (char c : path) {
        name += c == '/' ? u'\\' : static_cast<char16_t>(c);
    }
    return {path, name, std::move(contents)};
}

// A windowLog of 0 leaves the PackOptions default in place instead of setting a window.
PackOptions Options(int level, int windowLog = 0, bool checksum = false, bool longDistance = false,
                    int threads = 0) {
    PackOptions options;
    options.level = level;
    if (windowLog != 0) {
        options.windowLog = windowLog;
    }
    options.checksum = checksum;
    options.longDistance = longDistance;
    options.threads = threads;
    return options;
}

std::vector<Tree> Trees() {
    std::vector<Tree> trees;
    trees.push_back({"no entries", {}, Options(19)});
    trees.push_back({"an empty file", {File("app.exe", {})}, Options(19)});
    trees.push_back({"one byte", {File("app.exe", ToBytes("x"))}, Options(19)});
    // The program's size sits on either side of 32768 and 131072, the read sizes the reader tests
    // probe, so the next record's header starts just before, at or just after those offsets.
    for (std::size_t size : {32768u, 32769u, 131071u, 131072u, 131073u}) {
        trees.push_back({std::to_string(size) + " bytes",
                         {File("app.exe", RandomBytes(size, static_cast<std::uint32_t>(size))),
                          File("after.txt", ToBytes("the record after the boundary"))},
                         Options(3)});
    }
    // Repeats 5003 bytes apart in a frame whose window is 1 KiB: matches cannot reach back.
    trees.push_back(
        {"larger than the window",
         {File("app.exe", RepeatingBytes(300000, 5003, 7)), File("tail.bin", RandomBytes(2000, 8))},
         Options(19, 10)});
    // The repeat distance of 100000 fits inside a 2^17 = 131072 window, and the second file holds
    // the same bytes again. The frame also carries a checksum and is packed with long matching on
    // two threads.
    trees.push_back({"repeats within a 2^17 window, with checksum and long matching",
                     {File("app.exe", RepeatingBytes(400000, 100000, 9)),
                      File("copy.bin", RepeatingBytes(400000, 100000, 9))},
                     Options(19, 17, true, true, 2)});
    // Forty nested folders, d0/ down to d39/, each holding an f.txt, beneath a two-byte program at
    // the top.
    Tree deep{"deep", {File("app.exe", ToBytes("MZ"))}, Options(19)};
    std::string path;
    for (int level = 0; level < 40; ++level) {
        path += "d" + std::to_string(level) + "/";
        deep.files.push_back(File(path + "f.txt", ToBytes("level " + std::to_string(level))));
    }
    trees.push_back(std::move(deep));
    // Three hundred data files whose sizes run from 0 to 299 bytes, each seeded by its index, next
    // to a program inside bin/.
    Tree wide{"wide", {File("bin/app.exe", RandomBytes(5000, 1))}, Options(19)};
    for (int i = 0; i < 300; ++i) {
        wide.files.push_back(File("data/item" + std::to_string(i) + ".dat",
                                  RandomBytes(static_cast<std::size_t>(i), i)));
    }
    trees.push_back(std::move(wide));
    trees.push_back({"non-ASCII names",
                     {{"Ünïcødé/程序.exe", u"Ünïcødé\\程序.exe", ToBytes("program")},
                      {"emoji 😀.bin", u"emoji \U0001F600.bin", ToBytes("surrogate pair")},
                      {"Ελληνικά/кириллица.dll", u"Ελληνικά\\кириллица.dll", ToBytes("dll")}},
                     Options(19)});
    return trees;
}

// Writes the tree into the scratch folder and collects it with the first file as the program. A
// tree with no files writes nothing and hands WriteBlock an empty entry list, so a block is still
// produced. The summary's byte count must match what reached the stream.
Bytes PackTree(const Tree& tree, const ScratchDir& scratch) {
    std::vector<packer::PackEntry> entries;
    if (!tree.files.empty()) {
        for (const TreeFile& file : tree.files) {
            WriteFile(scratch / file.path, file.contents);
        }
        entries = packer::CollectFolder(scratch.Path(), tree.files.front().path);
    }
    std::ostringstream out;
    packer::PackSummary summary = packer::WriteBlock(entries, tree.options, out);
    std::string text = out.str();
    EXPECT_EQ(summary.blockBytes, text.size());
    return Bytes(text.begin(), text.end());
}

TEST(PackerToReader, EveryTreeReadsBackAsPacked) {
    for (const Tree& tree : Trees()) {
        SCOPED_TRACE(tree.label);
        ScratchDir scratch;
        Bytes block = PackTree(tree, scratch);
        ExpectWellFormedBlock(block);

        // Only the first record's position is checked; the rest are matched by name. Each match is
        // erased, so a duplicate or an unknown name fails the lookup.
        std::vector<ReadEntry> read = ReadArchiveLikeLauncher(block);
        ASSERT_EQ(read.size(), tree.files.size());
        if (!read.empty()) {
            EXPECT_EQ(read.front().name, tree.files.front().name) << "the program comes first";
        }
        std::map<std::u16string, const TreeFile*> expected;
        for (const TreeFile& file : tree.files) {
            expected[file.name] = &file;
        }
        for (const ReadEntry& entry : read) {
            auto file = expected.find(entry.name);
            ASSERT_NE(file, expected.end()) << packer::ToUtf8(entry.name);
            EXPECT_EQ(entry.size, file->second->contents.size());
            EXPECT_EQ(entry.checksum, ExpectedStoredChecksum(file->second->contents));
            EXPECT_TRUE(entry.contents == file->second->contents) << file->second->path;
            expected.erase(file);
        }

        // Nothing follows the end marker in the frame: the next byte would come from the
        // padding, which the decoder rejects.
        ScopedReader scoped;
        scoped.reader.Open(block.data(), block.size());
        // The archive's exact length is the end marker plus, for each file, its record header and
        // contents. Reading that many bytes must succeed, and one more must fail.
        std::size_t archiveBytes = EndMarkerSize;
        for (const TreeFile& file : tree.files) {
            archiveBytes += RecordHeaderSize(file.name.size()) + file.contents.size();
        }
        Bytes archive(archiveBytes);
        scoped.reader.Read(archive.data(), archive.size());
        std::uint8_t extra = 0;
        try {
            scoped.reader.Read(&extra, 1);
            ADD_FAILURE() << "a byte was read after the end marker";
        } catch (const FatalReport& report) {
            EXPECT_EQ(report.message, MessageDecodeFailed);
        }
    }
}

} // namespace
} // namespace pyxaro::test
