// Reading blocks back for list and verify: the layout and archive faults that verify must
// name, finding a block inside an executable, and the comparison with a folder.
#include <gtest/gtest.h>

#include "packer/inspect.h"
#include "packer/mapped_file.h"
#include "packer/names.h"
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
    // The block is a 3-byte header, the frame, zero padding up to a multiple of 8 and an 8-byte
    // trailer. If 3 plus the frame size is already a multiple of 8 (a 21-byte frame gives 24),
    // there is no padding byte. The padding test would then write into the frame instead.
    Bytes frame = CompressFrame(EncodeArchive(entries));
    Bytes block = WrapFrame(frame);
    EXPECT_NE((3 + frame.size()) % 8, 0u) << "choose other entries: this frame needs no padding";
    return block;
}

// Writes the value little-endian into the last 8 bytes. For example, 0x0102 becomes 02 01 followed
// by six zero bytes.
void SetTrailer(Bytes& block, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        block[block.size() - 8 + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Every line ends in a newline, so no lines give "" and each expected text below ends with "\n".
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

TEST(InspectBlock, ASoundBlockHasNoProblems) {
    // The frame is made with a content checksum, which report.contentChecksum must then show.
    Bytes block = WrapFrame(CompressFrame(EncodeArchive(SomeEntries()), {.checksum = true}));
    packer::BlockReport report = packer::InspectBlock(block);
    EXPECT_EQ(Joined(report.problems), "");
    EXPECT_TRUE(report.complete);
    EXPECT_TRUE(report.contentChecksum);
    ASSERT_EQ(report.entries.size(), 3u);
    EXPECT_EQ(report.entries[1].name, u"lib\\a.dll");
    EXPECT_EQ(report.entries[1].size, 20000u);
    // The CRC in the report must equal the CRC-32 of the contents, because the entry leaves its
    // stored checksum to the encoder.
    EXPECT_EQ(report.entries[1].crc, Crc32(SomeEntries()[1].contents));
}

// The problem field is matched as a substring of all problems joined. Other problems may appear
// beside it.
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
    // Writes the block's full size, trailer included. The wide-padding case below writes the
    // length in front of the trailer.
    SetTrailer(wrongTrailer, wrongTrailer.size());
    faults.push_back({"trailer", wrongTrailer, "the trailer says"});

    Bytes dirtyPadding = BlockWithPadding(entries);
    // The byte at size minus 9 is the last one before the trailer. BlockWithPadding made sure it
    // is padding and not frame.
    dirtyPadding[dirtyPadding.size() - 9] = 0xAA;
    faults.push_back({"padding", dirtyPadding, "padding after the frame is not zero"});

    // Thirteen zero bytes, then rounding up to a multiple of 8, leave at least 13 bytes of
    // padding. For example, a length of 100 gains 4 more and ends with 17 zero bytes, where at
    // most 7 are allowed.
    Bytes widePadding = Concat({{0x51, 0x4A, 0x59}, frame, Bytes(13, 0)});
    widePadding.resize(widePadding.size() + (8 - widePadding.size() % 8) % 8);
    Bytes trailer(8);
    widePadding.insert(widePadding.end(), trailer.begin(), trailer.end());
    // The trailer holds the length in front of it, so this block differs from a sound one only in
    // its padding.
    SetTrailer(widePadding, widePadding.size() - 8);
    faults.push_back({"wide padding", widePadding, "only 0 to 7 bytes of zero padding"});

    // Two complete frames sit inside one header and trailer.
    faults.push_back({"second frame", WrapFrame(Concat({frame, CompressFrame(archive)})),
                      "a second frame follows the first"});
    // Header and frame only, with neither padding nor trailer.
    faults.push_back(
        {"no trailer", Concat({{0x51, 0x4A, 0x59}, frame}), "no room for the trailer"});
    faults.push_back({"cut frame",
                      WrapFrame(Bytes(frame.begin(), frame.begin() + frame.size() / 2)),
                      "damaged or cut short"});

    // One byte is added after the archive's encoded end, inside the compressed frame. The expected
    // text counts it.
    Bytes extra = archive;
    extra.push_back(0x55);
    faults.push_back(
        {"after end marker", WrapFrame(CompressFrame(extra)), "1 byte follows the end marker"});
    // With false, the encoder's output is reported as ending before its end marker.
    faults.push_back({"no end marker", WrapFrame(CompressFrame(EncodeArchive(entries, false))),
                      "before its end marker"});
    faults.push_back({"empty archive", WrapFrame(CompressFrame(EncodeArchive({}))), "no entries"});

    std::vector<RawEntry> wrongCrc = entries;
    // A stored CRC that differs from the contents' CRC is a problem. Its value is printed as eight
    // hex digits.
    wrongCrc[1].checksum = 0x12345678;
    faults.push_back({"stored CRC", WrapFrame(CompressFrame(EncodeArchive(wrongCrc))),
                      "'lib\\a.dll': the stored CRC-32 is 12345678"});
    std::vector<RawEntry> longName = entries;
    // The over-long name is inserted at index 1, yet it is reported as entry 2, so entries are
    // counted from 1.
    longName.insert(longName.begin() + 1, {std::u16string(1024, u'n'), {}, {}});
    faults.push_back({"name the launcher stops at",
                      WrapFrame(CompressFrame(EncodeArchive(longName))),
                      "entry 2 has a name longer than 1023 code units: the launcher stops there"});
    faults.push_back(
        {"bad name",
         WrapFrame(CompressFrame(EncodeArchive({{u"app.exe", {}, {}}, {u"c:\\evil", {}, {}}}))),
         "entry 'c:\\evil': the name contains ':'"});
    faults.push_back(
        {"collision",
         WrapFrame(CompressFrame(EncodeArchive({{u"App.exe", {}, {}}, {u"APP.EXE", {}, {}}}))),
         "'App.exe' and 'APP.EXE' have the same name on Windows"});
    faults.push_back(
        {"device name",
         WrapFrame(CompressFrame(EncodeArchive({{u"app.exe", {}, {}}, {u"sub\\COM1", {}, {}}}))),
         "entry 'sub\\COM1': its component 'COM1' is a device name"});
    faults.push_back(
        {"file and folder",
         WrapFrame(CompressFrame(EncodeArchive({{u"app.exe", {}, {}}, {u"APP.EXE\\x", {}, {}}}))),
         "'app.exe' and 'APP.EXE\\x' clash on Windows: the first is a file"});
    faults.push_back({"short alias",
                      WrapFrame(CompressFrame(
                          EncodeArchive({{u"helloworld.exe", {}, {}}, {u"HELLOW~1.EXE", {}, {}}}))),
                      "'HELLOW~1.EXE' could be the short (8.3) name of 'helloworld.exe'"});

    // Without a content size the zstd frame has no single-segment flag, so byte 5 is its window
    // descriptor. The exponent sits in the top 5 bits and the window log is 10 plus it. (28 - 10)
    // << 3 asks for a 2^28 window, above the 2^27 limit.
    Bytes wideWindow = CompressFrame(archive, {.level = 1, .contentSize = false});
    wideWindow[5] = (28 - 10) << 3;
    faults.push_back({"window", WrapFrame(wideWindow), "more than the 2^27"});

    // The last 4 bytes are the zstd content checksum. Flipping one bit of it makes decoding fail.
    Bytes badChecksum = CompressFrame(archive, {.checksum = true});
    badChecksum.back() ^= 1;
    faults.push_back({"checksum", WrapFrame(badChecksum), "the frame cannot be decoded"});

    // The last header byte differs. The problem names the header that was expected.
    faults.push_back({"header", Concat({{0x51, 0x4A, 0x58}, frame}), "header 51 4A 59"});
    faults.push_back(
        {"no frame", WrapFrame(ToBytes("not a frame")), "not followed by a zstd frame"});

    // Each fault is checked only for its own text, so problems that follow from it do not fail the
    // test.
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.label);
        std::vector<std::string> problems = packer::InspectBlock(fault.block).problems;
        std::string all = Joined(problems);
        EXPECT_NE(all.find(fault.problem), std::string::npos) << all;
    }
}

TEST(InspectBlock, AStoredZeroForNonEmptyContentsIsANoteNotAProblem) {
    const Bytes zeroCrc = {'p', 'y', 'x', 'a', 'r', 'o', 0x98, 0x6A, 0x61, 0x04};
    // Guards the premise that these contents have a CRC-32 of exactly 0.
    ASSERT_EQ(Crc32(zeroCrc), 0u);
    for (const Bytes& contents : {zeroCrc, ToBytes("any other contents")}) {
        SCOPED_TRACE(contents.size());
        // The stored CRC is 0 for both contents. For the second contents it does not match, yet it
        // gives the same note and no problem, unlike the mismatch of 12345678 above.
        Bytes block = WrapFrame(CompressFrame(EncodeArchive({{u"app.exe", contents, 0}})));
        packer::BlockReport report = packer::InspectBlock(block);
        EXPECT_EQ(Joined(report.problems), "");
        EXPECT_EQ(Joined(report.notes),
                  "entry 'app.exe': the stored CRC-32 is 0 for non-empty contents, so the "
                  "launcher rewrites it at every start\n");
    }
}

// A few kilobytes of repeated records decode to any number of entries and problems; the
// inspection keeps a bounded number of them and says where it stopped.
TEST(InspectBlock, StopsAtItsLimitsAndSaysSo) {
    // 100000 entries named "a" all share one name. Their records repeat, so the block stays under
    // 20000 bytes while the clashes exceed any limit.
    std::vector<RawEntry> same(100000, RawEntry{u"a", {}, {}});
    Bytes repeated = WrapFrame(CompressFrame(EncodeArchive(same)));
    ASSERT_LT(repeated.size(), 20000u);
    packer::BlockReport flood = packer::InspectBlock(repeated);
    EXPECT_TRUE(flood.stopped);
    EXPECT_FALSE(flood.complete);
    // That is 1000 kept problems plus the line that says the inspection stopped.
    EXPECT_EQ(flood.problems.size(), 1001u);
    EXPECT_LE(flood.entries.size(), 1001u);
    EXPECT_EQ(flood.problems.back(),
              "the inspection stopped after 1000 problems, the most it keeps; the rest of the "
              "archive is not checked");

    // The names file00 to file49 are 6 code units each. Every entry has 100 bytes of contents and
    // a stored CRC of 0, so each one adds one note.
    std::vector<RawEntry> distinct;
    for (int i = 0; i < 50; ++i) {
        const char16_t digits[] = {static_cast<char16_t>(u'0' + i / 10),
                                   static_cast<char16_t>(u'0' + i % 10), 0};
        distinct.push_back({u"file" + std::u16string(digits), RepeatingBytes(100, 7, i), 0});
    }
    const Bytes block = WrapFrame(CompressFrame(EncodeArchive(distinct)));
    struct LimitCase {
        packer::InspectLimits limits;
        std::size_t entries;
        const char* stop; // a part of the last problem, or nullptr when nothing stops
        std::size_t notes;
    };
    // With maxNameUnits 23, three names give 18 units and the fourth gives 24. That passes the
    // limit, and the walk stops after the fourth entry. The maxEntries case shows 10 × 6 = 60
    // units.
    const LimitCase cases[] = {
        {{.maxEntries = 10}, 10, "stopped after 10 entries (60 code units of names)", 50},
        {{.maxNameUnits = 23}, 4, "stopped after 4 entries (24 code units of names)", 50},
        {{.maxArchiveBytes = 1000}, 7, "stopped after 1000 bytes of the archive", 50},
        {{.maxProblems = 4}, 50, nullptr, 5}, // four notes and a count of the other 46
    };
    for (const LimitCase& test : cases) {
        SCOPED_TRACE(test.entries);
        packer::BlockReport report = packer::InspectBlock(block, nullptr, test.limits);
        EXPECT_EQ(report.entries.size(), test.entries);
        // One note per kept entry, capped by the case's count. The maxProblems case keeps 4 notes
        // plus one counting line, which makes 5.
        EXPECT_EQ(report.notes.size(), std::min(test.notes, test.entries));
        if (test.stop == nullptr) {
            EXPECT_TRUE(report.complete);
            EXPECT_EQ(Joined(report.problems), "");
            EXPECT_EQ(report.notes.back(), "46 more notes of the same kind");
        } else {
            EXPECT_TRUE(report.stopped);
            ASSERT_EQ(report.problems.size(), 1u);
            EXPECT_NE(report.problems[0].find(test.stop), std::string::npos) << report.problems[0];
        }
    }
}

// What is found after the end marker counts against the limit of problems, but the archive
// was read to its end: the inspection is complete, not stopped.
TEST(InspectBlock, ProblemsAfterTheEndMarkerNeverStopAFinishedWalk) {
    // An archive with no entries, followed by 5 bytes of 0x41 inside the frame.
    Bytes archive = EncodeArchive({});
    archive.insert(archive.end(), 5, 0x41);
    // With maxProblems set to 1, both problems are still listed, and the report is complete rather
    // than stopped.
    const packer::BlockReport report =
        packer::InspectBlock(WrapFrame(CompressFrame(archive)), nullptr, {.maxProblems = 1});
    EXPECT_TRUE(report.complete);
    EXPECT_FALSE(report.stopped);
    EXPECT_EQ(Joined(report.problems),
              "5 bytes follow the end marker inside the frame\n"
              "the archive has no entries: there is no program to start\n");
}

TEST(InspectBlock, PrintsNamesEscaped) {
    // The name holds ESC and a newline. They are printed as \x1B and \x0A, so the problem stays on
    // one line. Control character 27 is ESC.
    Bytes block = WrapFrame(
        CompressFrame(EncodeArchive({{u"app.exe", {}, {}}, {u"x\x1B[2J\nfake: line", {}, {}}})));
    EXPECT_EQ(Joined(packer::InspectBlock(block).problems),
              "entry 'x\\x1B[2J\\x0Afake: line': the name contains the control character 27, "
              "which Windows forbids in file names\n");
}

TEST(LocateBlock, FindsTheBlockInsideAnExecutable) {
    Bytes block = WrapFrame(CompressFrame(EncodeArchive(SomeEntries())));
    // A decoy: the header and the frame magic, with no trailer anywhere after them.
    Bytes decoy = {0x51, 0x4A, 0x59, 0x28, 0xB5, 0x2F, 0xFD, 1, 2, 3};
    // The decoy sits before the real block. It has the block header and the zstd magic but no
    // trailer anywhere after it.
    Bytes image = Concat({ToBytes("MZ"), RandomBytes(1001, 9), decoy, RandomBytes(64, 10), block,
                          RandomBytes(333, 11)});
    std::optional<packer::BlockLocation> at = packer::LocateBlock(image);
    ASSERT_TRUE(at);
    // The offset is 2 bytes of "MZ", plus 1001 random bytes, plus the 10-byte decoy, plus 64
    // random bytes.
    EXPECT_EQ(at->offset, 2u + 1001u + decoy.size() + 64u);
    EXPECT_EQ(at->length, block.size());

    // A damaged frame is still found by its trailer, so that verify can name the damage.
    image[at->offset + 40] ^= 0xFF;
    image[at->offset + 41] ^= 0xFF;
    std::optional<packer::BlockLocation> damaged = packer::LocateBlock(image);
    ASSERT_TRUE(damaged);
    EXPECT_EQ(damaged->offset, at->offset);
    EXPECT_EQ(damaged->length, at->length);

    // Without a block, the decoy alone must not be taken for one.
    EXPECT_FALSE(packer::LocateBlock(Concat({ToBytes("MZ"), RandomBytes(5000, 12), decoy})));
    // A block file is taken whole.
    EXPECT_EQ(packer::LocateBlock(block)->length, block.size());
}

// Every place of a file full of header-and-magic markers is a candidate; the search must not
// try each trailer position for each of them (hours for these 2 MiB, against the test's time
// limit).
TEST(LocateBlock, OnePassOverAFileOfMarkers) {
    // The marker is the block header followed by the zstd magic. It is repeated until the file
    // reaches at least 2 MiB, and no trailer ever follows.
    const Bytes marker = {0x51, 0x4A, 0x59, 0x28, 0xB5, 0x2F, 0xFD};
    Bytes file = ToBytes("MZ");
    while (file.size() < (std::size_t{2} << 20)) {
        file.insert(file.end(), marker.begin(), marker.end());
    }
    EXPECT_FALSE(packer::LocateBlock(file));
    Bytes block = WrapFrame(CompressFrame(EncodeArchive(SomeEntries())));
    Bytes image = Concat({file, block});
    std::optional<packer::BlockLocation> at = packer::LocateBlock(image);
    ASSERT_TRUE(at);
    // The block appended after the markers is found at its own offset, not at an earlier marker.
    EXPECT_EQ(at->offset, file.size());
}

TEST(CompareBlockWithFolder, NamesEveryFileThatDiffersIsMissingOrIsExtra) {
    ScratchDir scratch;
    for (const RawEntry& entry : SomeEntries()) {
        std::string path = packer::ToUtf8(entry.name);
        // Archive names separate folders with a backslash. The files are written with '/'.
        std::replace(path.begin(), path.end(), '\\', '/');
        WriteFile(scratch / "app" / path, entry.contents);
    }
    // An empty folder that no entry names causes no difference.
    fs::create_directories(scratch / "app/unrelated-empty-dir");
    Bytes block = WrapFrame(CompressFrame(EncodeArchive(SomeEntries())));
    EXPECT_EQ(Joined(packer::CompareBlockWithFolder(block, scratch / "app").problems), "");

    // Flipping one bit keeps a.dll at 20000 bytes, so the contents themselves are compared.
    // app.exe instead gains a byte, empty.txt is removed and extra.txt is added.
    Bytes changed = SomeEntries()[1].contents;
    changed[12345] ^= 1;
    WriteFile(scratch / "app/lib/a.dll", changed);
    WriteFile(scratch / "app/app.exe", Concat({SomeEntries()[0].contents, {0}}));
    fs::remove(scratch / "app/empty.txt");
    WriteFile(scratch / "app/extra.txt", ToBytes("extra"));
    std::vector<std::string> problems =
        packer::CompareBlockWithFolder(block, scratch / "app").problems;
    // Differing and missing files come in archive order, and files found only in the folder come
    // after them.
    EXPECT_EQ(Joined(problems), "'app.exe' differs from the file in the folder\n"
                                "'lib\\a.dll' differs from the file in the folder\n"
                                "'empty.txt' is in the archive but missing from the folder\n"
                                "'extra.txt' is in the folder but not in the archive\n");
    // A block of many entries against an unrelated folder: a bounded list and a count.
    EXPECT_EQ(
        Joined(packer::CompareBlockWithFolder(block, scratch / "app", {.maxProblems = 2}).problems),
        "'app.exe' differs from the file in the folder\n"
        "'lib\\a.dll' differs from the file in the folder\n"
        "2 more differences between the archive and the folder, not listed\n");
}

// An input that another process cuts short while list or verify has it mapped ends the tool
// with its line and exit code 2, not with a bus error.
TEST(MappedFileDeathTest, InputCutShortWhileMappedEndsWithALine) {
    // The threadsafe style runs the death test in a fresh run of the test binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScratchDir scratch;
    const fs::path path = scratch / "block.bin";
    WriteFile(path, RandomBytes(64 * 1024, 3));
    // The child maps 64 KiB, truncates the file to 0 and then reads the last mapped byte. The
    // volatile keeps that read. Reaching _Exit(0) would give exit code 0 and fail the expected
    // code 2 and the exact stderr line.
    EXPECT_EXIT(
        {
            packer::EndOnInputCutShort("pyxaro-pack");
            packer::MappedFile file(path);
            fs::resize_file(path, 0);
            volatile std::uint8_t last = file.Bytes().back();
            static_cast<void>(last);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(2),
        "^pyxaro-pack: error: an input file was cut short while it was read\n$");
}

} // namespace
} // namespace pyxaro::test
