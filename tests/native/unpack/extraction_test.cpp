// The launcher's extraction steps, run for real over the PayloadReader and the archive walk,
// with a recording file layer in place of the disk: which files a cold and a warm start write,
// what the entry index check decides, the name and path rules, and the reports.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "payload/archive.h"
#include "tests/native/payload/blocks.h"
#include "tests/native/support/fatal_report.h"
#include "tests/support/recording_files.h"
#include "unpack/entry_index.h"
#include "unpack/entry_path.h"
#include "unpack/extraction.h"

namespace pyxaro::test {
namespace {

void SetWide(WideChar* buffer, const std::u16string& text) {
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
}

std::u16string Wide(const WideChar* text) {
    return std::u16string(text, text + WideLength(text));
}

const std::u16string Target = u"C:\\cache";

std::u16string PathOf(const std::u16string& name) {
    return Target + u"\\" + name;
}

std::string Narrow(const std::u16string& text) {
    return std::string(text.begin(), text.end());
}

// The archive of a small application: the program first, then contents that the copying
// must get right (an empty file, one piece exactly, one byte more, more than a decode window,
// contents whose CRC-32 is 0 and so are stored as 1).
const std::vector<RawEntry>& AppEntries() {
    static const std::vector<RawEntry> entries = {
        {u"app.exe", RandomBytes(200, 1), {}},
        {u"data\\exact.bin", RandomBytes(32768, 2), {}},
        {u"data\\plus_one.bin", RandomBytes(32769, 3), {}},
        {u"data\\deep\\large.bin", RepeatingBytes(300007, 4099, 4), {}},
        {u"data\\zero_crc.bin", ToBytes(std::string_view("pyxaro\x98\x6a\x61\x04", 10)), {}},
        {u"empty.txt", {}, {}},
    };
    return entries;
}

const Bytes& AppBlock() {
    static const Bytes block = WrapFrame(CompressFrame(EncodeArchive(AppEntries())));
    return block;
}

// The entry index of a block, made as `pyxaro-pack index` makes it.
Bytes IndexOf(const Bytes& block, const std::vector<RawEntry>& entries) {
    Bytes index;
    AppendEntryIndexHeader(index, block.data(), block.size());
    for (const RawEntry& entry : entries) {
        AppendRecordHeader(index, entry.name.data(), entry.name.size(),
                           {entry.contents.size(), ExpectedStoredChecksum(entry.contents)});
    }
    AppendEndMarker(index);
    return index;
}

// One start's state and its cache.
struct Start {
    std::unique_ptr<LaunchState> state = std::make_unique<LaunchState>();
    RecordingFiles files;
    Start() { SetWide(state->targetDirectory.data(), Target); }

    void Extract(const Bytes& block) {
        files.calls.clear();
        ScopedReader scoped;
        scoped.reader.Open(block.data(), block.size());
        auto piece = std::make_unique<ArchivePiece>();
        ExtractEntries(scoped.reader, *state, files, *piece);
        scoped.reader.FinishFrame();
    }
    bool MatchesIndex(const Bytes& index, const Bytes& block) {
        files.calls.clear();
        return CacheMatchesIndex(index.data(), index.size(), block.data(), block.size(), *state,
                                 files);
    }
    // The paths that the last walk began to write.
    std::vector<std::string> Written() const {
        std::vector<std::string> written;
        for (const std::string& call : files.calls) {
            if (call.starts_with("begin ")) {
                written.push_back(call.substr(6 + Narrow(Target).size() + 1));
            }
        }
        return written;
    }
};

void ExpectCacheHolds(const Start& start, const std::vector<RawEntry>& entries) {
    EXPECT_EQ(start.files.files.size(), entries.size());
    for (const RawEntry& entry : entries) {
        auto file = start.files.files.find(PathOf(entry.name));
        ASSERT_NE(file, start.files.files.end()) << Narrow(entry.name);
        EXPECT_TRUE(file->second == entry.contents) << Narrow(entry.name);
    }
}

// A cold start writes every entry, each in pieces of at most 32768 bytes and then put in
// place, and starts the program from the first entry's path.
TEST(Extraction, ColdStartWritesEveryEntryInPieces) {
    Start start;
    start.Extract(AppBlock());
    ExpectCacheHolds(start, AppEntries());
    EXPECT_EQ(Wide(start.state->launchTarget.data()), PathOf(u"app.exe"));
    const std::vector<std::string> plusOne = {"examine C:\\cache\\data\\plus_one.bin",
                                              "begin C:\\cache\\data\\plus_one.bin",
                                              "write 32768",
                                              "write 1",
                                              "finish",
                                              "place"};
    auto at = std::search(start.files.calls.begin(), start.files.calls.end(), plusOne.begin(),
                          plusOne.end());
    EXPECT_NE(at, start.files.calls.end());
    const std::vector<std::string> empty = {"examine C:\\cache\\empty.txt",
                                            "empty? C:\\cache\\empty.txt",
                                            "begin C:\\cache\\empty.txt", "finish", "place"};
    EXPECT_TRUE(std::equal(empty.rbegin(), empty.rend(), start.files.calls.rbegin()));
}

// What each state of the cache makes a start write, and the index check's verdict on the same
// state: it agrees (true exactly when nothing is to be written), stops at the first file that
// differs without looking further, and writes nothing.
TEST(Extraction, WritesOnlyWhatDiffersAndTheIndexAgrees) {
    using Files = RecordingFiles;
    struct Case {
        const char* what;
        void (*prepare)(Files& files);
        std::vector<std::string> written;
    } cases[] = {
        {"intact", [](Files&) {}, {}},
        {"missing",
         [](Files& f) { f.files.erase(PathOf(u"data\\exact.bin")); },
         {"data\\exact.bin"}},
        {"one byte changed",
         [](Files& f) { f.files[PathOf(u"data\\deep\\large.bin")][200000] ^= 1; },
         {"data\\deep\\large.bin"}},
        {"cut short", [](Files& f) { f.files[PathOf(u"app.exe")].resize(100); }, {"app.exe"}},
        {"below a folder that is a link",
         [](Files& f) { f.unreachable.insert(PathOf(u"data\\zero_crc.bin")); },
         {"data\\zero_crc.bin"}},
        {"the empty entry missing",
         [](Files& f) { f.files.erase(PathOf(u"empty.txt")); },
         {"empty.txt"}},
        {"the empty entry not empty",
         [](Files& f) { f.files[PathOf(u"empty.txt")] = {'x'}; },
         {"empty.txt"}},
        {"the zero-CRC file missing",
         [](Files& f) { f.files.erase(PathOf(u"data\\zero_crc.bin")); },
         {"data\\zero_crc.bin"}},
    };
    const Bytes index = IndexOf(AppBlock(), AppEntries());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start start;
        start.Extract(AppBlock());
        c.prepare(start.files);

        const bool matches = start.MatchesIndex(index, AppBlock());
        EXPECT_EQ(matches, c.written.empty());
        EXPECT_EQ(Wide(start.state->launchTarget.data()), PathOf(u"app.exe"));
        EXPECT_TRUE(start.Written().empty());
        if (!matches) {
            // The last file looked at is the one that differs.
            const std::string& last = start.files.calls.back();
            EXPECT_NE(last.find(c.written.front()), std::string::npos) << last;
        }

        start.Extract(AppBlock());
        EXPECT_EQ(start.Written(), c.written);
        start.files.unreachable.clear();
        ExpectCacheHolds(start, AppEntries());
    }
}

// The index counts only for the block it was made from, and a cut index is no index: both send
// the start down the full path.
TEST(Extraction, AnIndexForAnotherBlockOrCutShortIsNotUsed) {
    Start start;
    start.Extract(AppBlock());
    const Bytes index = IndexOf(AppBlock(), AppEntries());
    Bytes other = AppBlock();
    other[20] ^= 1;
    Bytes cut(index.begin(), index.end() - 3);
    EXPECT_TRUE(start.MatchesIndex(index, AppBlock()));
    EXPECT_FALSE(start.MatchesIndex(index, other));
    EXPECT_FALSE(start.MatchesIndex(cut, AppBlock()));
    EXPECT_FALSE(start.MatchesIndex({}, AppBlock()));
}

// Names that would put a file outside the target directory, reach a device or be created under
// another name, beside names that only look odd.
TEST(EntryNames, UnsafeNamesAreRefusedBeforeThePathIsBuilt) {
    struct Case {
        std::u16string name;
        bool unsafe;
    };
    const Case cases[] = {
        {u"app.exe", false},
        {u"bin\\app.exe", false},
        {u"..x\\.x\\a.b", false},
        {u"a b\\ c", false},
        {u"...x", false},
        {u"\\abs.txt", true},
        {u"/abs.txt", true},
        {u"\\\\server\\share\\x", true},
        {u"C:\\x.txt", true},
        {u"C:x.txt", true},
        {u"data.txt:stream", true},
        {u"..\\..\\x.txt", true},
        {u"a\\..\\..\\x.txt", true},
        {u"a/../x.txt", true},
        {u"a\\..", true},
        {u".\\x.txt", true},
        {u"a\\.\\x", true},
        {u".", true},
        {u"..", true},
        {u"a\\.. \\x", true},
        {u"a\\...\\x", true},
        {u"a\\. .\\x", true},
        {u"x..\\a", true},
        {u"a\\b ", true},
        {u"sub\\COM1", true},
        {u"lpt1.log", true},
        {u"nul.tar.gz", true},
        {u"CONOUT$", true},
        {u"a|b", true},
    };
    auto state = std::make_unique<LaunchState>();
    SetWide(state->targetDirectory.data(), Target);
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        SetWide(state->entryName.data(), c.name);
        EXPECT_EQ(IsUnsafeEntryName(state->entryName.data()), c.unsafe);
        state->entryPath[0] = 0;
        if (c.unsafe) {
            std::string line = "Error, unsafe file name '" + Narrow(c.name) + "' in attached data.";
            ExpectFatal(line.c_str(), [&] {
                MakeEntryPath(state->targetDirectory, state->entryName, state->entryPath);
            });
            EXPECT_EQ(state->entryPath[0], 0) << "the path was built before the refusal";
        } else {
            MakeEntryPath(state->targetDirectory, state->entryName, state->entryPath);
            EXPECT_EQ(Wide(state->entryPath.data()), PathOf(c.name));
        }
    }
}

// Every report that extraction makes, with the entries before the failing one complete and
// nothing written after it: a name too long for its buffer (1023 units fit), a path too long
// for its buffer (4095 units fit), an unsafe name, a file that cannot be opened, written or put
// in place.
TEST(Extraction, Reports) {
    const RawEntry first = {u"app.exe", ToBytes("program"), {}};
    const std::u16string longTarget(4000, u'd');
    struct Case {
        const char* what;
        RawEntry entry;
        std::u16string target;
        void (*prepare)(RecordingFiles& files);
        std::string line; // empty: no report
    } cases[] = {
        {"name of 1023 units",
         {std::u16string(1023, u'n'), ToBytes("x"), {}},
         Target,
         [](RecordingFiles&) {},
         ""},
        {"name of 1024 units",
         {std::u16string(1024, u'n'), ToBytes("x"), {}},
         Target,
         [](RecordingFiles&) {},
         "Error, internal limit: an entry name is longer than 1023 characters '" +
             std::string(1023, 'n') + "'."},
        {"path of 4095 units",
         {std::u16string(94, u'n'), ToBytes("x"), {}},
         longTarget,
         [](RecordingFiles&) {},
         ""},
        {"path of 4096 units",
         {std::u16string(95, u'n'), ToBytes("x"), {}},
         longTarget,
         [](RecordingFiles&) {},
         "Error, internal limit: an entry's path is longer than 4095 characters '" +
             std::string(95, 'n') + "'."},
        {"unsafe name",
         {u"a\\..\\..\\x.txt", ToBytes("x"), {}},
         Target,
         [](RecordingFiles&) {},
         "Error, unsafe file name 'a\\..\\..\\x.txt' in attached data."},
        {"cannot be opened",
         {u"data\\x.txt", ToBytes("x"), {}},
         Target,
         [](RecordingFiles& f) { f.unopenable.insert(PathOf(u"data\\x.txt")); },
         "Error, failed to open 'C:\\cache\\data\\x.txt' for writing."},
        {"cannot be put in place",
         {u"data\\x.txt", ToBytes("x"), {}},
         Target,
         [](RecordingFiles& f) { f.unplaceable.insert(PathOf(u"data\\x.txt")); },
         "Error, failed to open 'C:\\cache\\data\\x.txt' for writing."},
        {"cannot be written",
         {u"data\\x.txt", ToBytes("x"), {}},
         Target,
         [](RecordingFiles& f) { f.failWrites = 112; },
         "Error, couldn't unpack file to target path."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<RawEntry> entries = {first, c.entry};
        const Bytes block = WrapFrame(CompressFrame(EncodeArchive(entries)));
        Start start;
        SetWide(start.state->targetDirectory.data(), c.target);
        start.files.files[c.target + u"\\app.exe"] = first.contents; // intact
        c.prepare(start.files);
        if (c.line.empty()) {
            start.Extract(block);
            EXPECT_EQ(start.files.files.at(c.target + u"\\" + c.entry.name), c.entry.contents);
            continue;
        }
        ExpectFatal(c.line.c_str(), [&] { start.Extract(block); });
        EXPECT_EQ(Wide(start.state->launchTarget.data()), c.target + u"\\app.exe");
        EXPECT_EQ(start.Written().size(), c.entry.name == u"data\\x.txt" ? 1u : 0u);
        EXPECT_FALSE(start.files.files.contains(c.target + u"\\" + c.entry.name))
            << "a file under the failed entry's name";
    }
}

} // namespace
} // namespace pyxaro::test
