// Reading blocks back for list and verify: the layout and archive faults that verify must
// name, finding a block inside an executable, and the comparison with a folder.
#include <gtest/gtest.h>

#include "packer/packer.h"
#include "tests/native/payload/blocks.h"

namespace fs = std::filesystem;

namespace pyxaro::test {
namespace {

std::vector<RawEntry> SomeEntries() {
    return {{u"app.exe", RandomBytes(3000, 1), {}},
            {u"lib\\a.dll", RepeatingBytes(20000, 777, 2), {}},
            {u"empty.txt", {}, {}}};
}

// A block whose padding is not empty, so that a fault in it can be shown.
Bytes BlockWithPadding(const std::vector<RawEntry>& entries) {
    Bytes frame = CompressFrame(EncodeArchive(entries));
    Bytes block = WrapFrame(frame);
    EXPECT_NE((3 + frame.size()) % 8, 0u) << "choose other entries: this frame needs no padding";
    return block;
}

void SetTrailer(Bytes& block, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        block[block.size() - 8 + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

TEST(InspectBlock, ASoundBlockHasNoProblems) {
    Bytes block = WrapFrame(CompressFrame(EncodeArchive(SomeEntries()), {.checksum = true}));
    packer::BlockReport report = packer::InspectBlock(block);
    EXPECT_EQ(Joined(report.problems), "");
    EXPECT_TRUE(report.complete);
    EXPECT_TRUE(report.contentChecksum);
    ASSERT_EQ(report.entries.size(), 3u);
    EXPECT_EQ(report.entries[1].name, u"lib\\a.dll");
    EXPECT_EQ(report.entries[1].size, 20000u);
    EXPECT_EQ(report.entries[1].crc, Crc32(SomeEntries()[1].contents));
}

struct Fault {
    const char* label;
    Bytes block;
    const char* problem; // a part of the problem that names it
};

TEST(InspectBlock, NamesEachFault) {
    const std::vector<RawEntry> entries = SomeEntries();
    const Bytes archive = EncodeArchive(entries);
    const Bytes frame = CompressFrame(archive);
    std::vector<Fault> faults;

    Bytes wrongTrailer = WrapFrame(frame);
    SetTrailer(wrongTrailer, wrongTrailer.size());
    faults.push_back({"trailer", wrongTrailer, "the trailer says"});

    Bytes dirtyPadding = BlockWithPadding(entries);
    dirtyPadding[dirtyPadding.size() - 9] = 0xAA;
    faults.push_back({"padding", dirtyPadding, "padding after the frame is not zero"});

    Bytes widePadding = Concat({{0x51, 0x4A, 0x59}, frame, Bytes(13, 0)});
    widePadding.resize(widePadding.size() + (8 - widePadding.size() % 8) % 8);
    Bytes trailer(8);
    widePadding.insert(widePadding.end(), trailer.begin(), trailer.end());
    SetTrailer(widePadding, widePadding.size() - 8);
    faults.push_back({"wide padding", widePadding, "only 0 to 7 bytes of zero padding"});

    faults.push_back({"second frame", WrapFrame(Concat({frame, CompressFrame(archive)})),
                      "a second frame follows the first"});
    faults.push_back(
        {"no trailer", Concat({{0x51, 0x4A, 0x59}, frame}), "no room for the trailer"});
    faults.push_back({"cut frame",
                      WrapFrame(Bytes(frame.begin(), frame.begin() + frame.size() / 2)),
                      "damaged or cut short"});

    Bytes extra = archive;
    extra.push_back(0x55);
    faults.push_back(
        {"after end marker", WrapFrame(CompressFrame(extra)), "1 bytes follow the end marker"});
    faults.push_back({"no end marker", WrapFrame(CompressFrame(EncodeArchive(entries, false))),
                      "before its end marker"});
    faults.push_back({"empty archive", WrapFrame(CompressFrame(EncodeArchive({}))), "no entries"});

    std::vector<RawEntry> wrongCrc = entries;
    wrongCrc[1].checksum = 0x12345678;
    faults.push_back({"stored CRC", WrapFrame(CompressFrame(EncodeArchive(wrongCrc))),
                      "'lib\\a.dll': the stored CRC-32 is 12345678"});
    const Bytes zeroCrc = {'p', 'y', 'x', 'a', 'r', 'o', 0x98, 0x6A, 0x61, 0x04};
    faults.push_back({"zero CRC stored as 0",
                      WrapFrame(CompressFrame(EncodeArchive({{u"app.exe", zeroCrc, 0}}))),
                      "the stored CRC-32 is 00000000 but the contents give 00000001"});
    faults.push_back(
        {"bad name",
         WrapFrame(CompressFrame(EncodeArchive({{u"app.exe", {}, {}}, {u"c:\\evil", {}, {}}}))),
         "entry 'c:\\evil': the name contains ':'"});
    faults.push_back(
        {"collision",
         WrapFrame(CompressFrame(EncodeArchive({{u"App.exe", {}, {}}, {u"APP.EXE", {}, {}}}))),
         "'App.exe' and 'APP.EXE' have the same name on Windows"});

    Bytes wideWindow = CompressFrame(archive, {.level = 1, .contentSize = false});
    wideWindow[5] = (28 - 10) << 3;
    faults.push_back({"window", WrapFrame(wideWindow), "more than the 2^27"});

    Bytes badChecksum = CompressFrame(archive, {.checksum = true});
    badChecksum.back() ^= 1;
    faults.push_back({"checksum", WrapFrame(badChecksum), "the frame cannot be decoded"});

    faults.push_back({"header", Concat({{0x51, 0x4A, 0x58}, frame}), "header 51 4A 59"});
    faults.push_back(
        {"no frame", WrapFrame(ToBytes("not a frame")), "not followed by a zstd frame"});

    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.label);
        std::vector<std::string> problems = packer::InspectBlock(fault.block).problems;
        std::string all = Joined(problems);
        EXPECT_NE(all.find(fault.problem), std::string::npos) << all;
    }
}

TEST(LocateBlock, FindsTheBlockInsideAnExecutable) {
    Bytes block = WrapFrame(CompressFrame(EncodeArchive(SomeEntries())));
    // A decoy: the header and the frame magic, with no trailer anywhere after them.
    Bytes decoy = {0x51, 0x4A, 0x59, 0x28, 0xB5, 0x2F, 0xFD, 1, 2, 3};
    Bytes image = Concat({ToBytes("MZ"), RandomBytes(1001, 9), decoy, RandomBytes(64, 10), block,
                          RandomBytes(333, 11)});
    std::optional<packer::BlockLocation> at = packer::LocateBlock(image);
    ASSERT_TRUE(at);
    EXPECT_EQ(at->offset, 2u + 1001u + decoy.size() + 64u);
    EXPECT_EQ(at->length, block.size());

    // A damaged frame is still found by its trailer, so that verify can name the damage.
    image[at->offset + 40] ^= 0xFF;
    image[at->offset + 41] ^= 0xFF;
    std::optional<packer::BlockLocation> damaged = packer::LocateBlock(image);
    ASSERT_TRUE(damaged);
    EXPECT_EQ(damaged->offset, at->offset);
    EXPECT_EQ(damaged->length, at->length);

    EXPECT_FALSE(packer::LocateBlock(Concat({ToBytes("MZ"), RandomBytes(5000, 12), decoy})));
    // A block file is taken whole.
    EXPECT_EQ(packer::LocateBlock(block)->length, block.size());
}

TEST(CompareBlockWithFolder, NamesEveryFileThatDiffersIsMissingOrIsExtra) {
    ScratchDir scratch;
    for (const RawEntry& entry : SomeEntries()) {
        std::string path = packer::ToUtf8(entry.name);
        std::replace(path.begin(), path.end(), '\\', '/');
        WriteFile(scratch / "app" / path, entry.contents);
    }
    fs::create_directories(scratch / "app/unrelated-empty-dir");
    Bytes block = WrapFrame(CompressFrame(EncodeArchive(SomeEntries())));
    EXPECT_EQ(Joined(packer::CompareBlockWithFolder(block, scratch / "app").problems), "");

    Bytes changed = SomeEntries()[1].contents;
    changed[12345] ^= 1;
    WriteFile(scratch / "app/lib/a.dll", changed);
    WriteFile(scratch / "app/app.exe", Concat({SomeEntries()[0].contents, {0}}));
    fs::remove(scratch / "app/empty.txt");
    WriteFile(scratch / "app/extra.txt", ToBytes("extra"));
    std::vector<std::string> problems =
        packer::CompareBlockWithFolder(block, scratch / "app").problems;
    EXPECT_EQ(Joined(problems), "'app.exe' differs from the file in the folder\n"
                                "'lib\\a.dll' differs from the file in the folder\n"
                                "'empty.txt' is in the archive but missing from the folder\n"
                                "'extra.txt' is in the folder but not in the archive\n");
}

} // namespace
} // namespace pyxaro::test
