// The archive's one record writer and one walk: the bytes a record is made of, how a walk
// ends for every way an archive can stop, and how contents reach a sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "payload/archive.h"
#include "tests/native/payload/blocks.h"

namespace pyxaro::test {
namespace {

// What a walk handed to its sink, one line per call, and what it asks for each record.
class LoggingSink final : public ArchiveSink {
  public:
    std::vector<std::string> log;
    Bytes contents;
    // The answer to the record at each position; Deliver for those not given.
    std::vector<RecordAction> actions;
    // The record after which EndRecord stops the walk, if any.
    std::optional<std::size_t> stopAfter;

    RecordAction BeginRecord(const WideChar* name, std::size_t length,
                             const RecordFields& fields) override {
        log.push_back("record " + std::string(name, name + length) + " " +
                      std::to_string(fields.size) + " " + std::to_string(fields.checksum));
        std::size_t at = records_++;
        return at < actions.size() ? actions[at] : RecordAction::Deliver;
    }
    void Contents(const std::uint8_t* bytes, std::size_t count) override {
        log.push_back("piece " + std::to_string(count));
        contents.insert(contents.end(), bytes, bytes + count);
    }
    bool EndRecord() override {
        log.push_back("end");
        return !(stopAfter && *stopAfter + 1 == records_);
    }

  private:
    std::size_t records_ = 0;
};

// A source that holds nothing together in memory: every piece goes through the walk's buffer.
class CopyingSource final : public ArchiveSource {
  public:
    explicit CopyingSource(const Bytes& bytes) : memory_(bytes.data(), bytes.size()) {}
    std::uint64_t Read(std::uint8_t* destination, std::uint64_t count) override {
        return memory_.Read(destination, count);
    }
    std::uint64_t Skip(std::uint64_t count) override { return memory_.Skip(count); }
    const std::uint8_t* ReadInPlace(std::uint64_t) override { return nullptr; }

  private:
    MemorySource memory_;
};

struct Walked {
    WalkEnd end;
    std::u16string name; // the name buffer afterwards
};

Walked Walk(ArchiveSource& source, LoggingSink& sink, bool withContents = true) {
    auto name = std::make_unique<EntryNameBuffer>();
    auto piece = std::make_unique<ArchivePiece>();
    WalkEnd end = withContents ? WalkArchive(source, sink, *name, *piece)
                               : WalkRecordFields(source, sink, *name);
    return {end, std::u16string(name->data())};
}

TEST(ArchiveRecords, LayoutOfARecordAndTheEndMarker) {
    Bytes archive;
    const std::u16string name = u"a\\\u00e9";
    AppendRecordHeader(archive, name.data(), name.size(), {0x0102030405060708, 0xA1B2C3D4});
    AppendEndMarker(archive);
    const Bytes expected = {'a',  0,    '\\', 0,    0xE9, 0,    0,    0,    // name, 0 unit
                            0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, // size
                            0xD4, 0xC3, 0xB2, 0xA1,                         // checksum
                            0,    0};                                       // end marker
    EXPECT_EQ(archive, expected);
    EXPECT_EQ(RecordHeaderSize(name.size()), expected.size() - 2);
}

// Every way an archive can stop, and what the sink saw up to there.
TEST(ArchiveWalk, HowAWalkEnds) {
    const Bytes whole = EncodeArchive({{u"ab", ToBytes("xyz"), 7u}, {u"c", {}, 9u}});
    auto cut = [&](std::size_t keep) { return Bytes(whole.begin(), whole.begin() + keep); };
    const std::string first = "record ab 3 7";
    const std::string second = "record c 0 9";
    struct Case {
        const char* what;
        Bytes archive;
        WalkEnd end;
        std::vector<std::string> log;
    } cases[] = {
        {"complete", whole, WalkEnd::EndMarker, {first, "piece 3", "end", second, "end"}},
        {"empty", {}, WalkEnd::EndedBeforeMarker, {}},
        {"half a unit", cut(1), WalkEnd::EndedBeforeMarker, {}},
        {"inside the first name", cut(3), WalkEnd::EndedInName, {}},
        {"inside the fields", cut(6 + 11), WalkEnd::EndedInFields, {}},
        {"inside the contents", cut(6 + 12 + 2), WalkEnd::EndedInContents, {first, "piece 2"}},
        {"no end marker",
         cut(whole.size() - 2),
         WalkEnd::EndedBeforeMarker,
         {first, "piece 3", "end", second, "end"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemorySource source(c.archive.data(), c.archive.size());
        LoggingSink sink;
        EXPECT_EQ(Walk(source, sink).end, c.end);
        EXPECT_EQ(sink.log, c.log);
    }
}

// A name fits with 1023 units; one more is found too long when the next unit arrives, as the
// launcher finds it, the buffer then holding the first 1023 units.
TEST(ArchiveWalk, NameLimit) {
    struct Case {
        std::size_t units;
        std::size_t cutBy; // bytes taken off the end
        WalkEnd end;
    } cases[] = {
        {1023, 0, WalkEnd::EndMarker},
        {1024, 0, WalkEnd::NameTooLong},
        {1024, 2 + 12 + 1 + 2, WalkEnd::EndedInName}, // the archive ends after unit 1024
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.units) + " units, cut by " + std::to_string(c.cutBy));
        Bytes archive = EncodeArchive({{std::u16string(c.units, u'n'), ToBytes("x"), {}}});
        archive.resize(archive.size() - c.cutBy);
        MemorySource source(archive.data(), archive.size());
        LoggingSink sink;
        Walked walked = Walk(source, sink);
        EXPECT_EQ(walked.end, c.end);
        EXPECT_EQ(sink.log.size(), c.end == WalkEnd::EndMarker ? 3u : 0u);
        if (c.end != WalkEnd::EndMarker) {
            EXPECT_EQ(walked.name, std::u16string(1023, u'n'));
        }
    }
}

// Contents come in pieces of at most 32768 bytes, in place where the source holds them and
// through the walk's buffer where it does not; passed-over contents reach nobody, and the next
// record is read where they end; the sink can stop the walk before or after any record.
TEST(ArchiveWalk, ContentsPiecesSkipsAndStops) {
    const Bytes big = RandomBytes(100000, 1);
    const Bytes archive = EncodeArchive(
        {{u"big", big, {}}, {u"skipped", RandomBytes(40000, 2), 5u}, {u"last", ToBytes("z"), 6u}});
    MemorySource inPlace(archive.data(), archive.size());
    CopyingSource copying(archive);
    for (ArchiveSource* source :
         {static_cast<ArchiveSource*>(&inPlace), static_cast<ArchiveSource*>(&copying)}) {
        LoggingSink sink;
        sink.actions = {RecordAction::Deliver, RecordAction::Skip};
        EXPECT_EQ(Walk(*source, sink).end, WalkEnd::EndMarker);
        const std::vector<std::string> log = {"record big 100000 " +
                                                  std::to_string(ExpectedStoredChecksum(big)),
                                              "piece 32768",
                                              "piece 32768",
                                              "piece 32768",
                                              "piece 1696",
                                              "end",
                                              "record skipped 40000 5",
                                              "end",
                                              "record last 1 6",
                                              "piece 1",
                                              "end"};
        EXPECT_EQ(sink.log, log);
        EXPECT_TRUE(Concat({big, ToBytes("z")}) == sink.contents);
    }

    LoggingSink stopsAtSecond;
    stopsAtSecond.actions = {RecordAction::Skip, RecordAction::Stop};
    MemorySource again(archive.data(), archive.size());
    EXPECT_EQ(Walk(again, stopsAtSecond).end, WalkEnd::Stopped);
    EXPECT_EQ(stopsAtSecond.log.size(), 3u);

    LoggingSink stopsAfterFirst;
    stopsAfterFirst.actions = {RecordAction::Skip};
    stopsAfterFirst.stopAfter = 0;
    MemorySource third(archive.data(), archive.size());
    EXPECT_EQ(Walk(third, stopsAfterFirst).end, WalkEnd::Stopped);
    EXPECT_EQ(stopsAfterFirst.log.size(), 2u);
}

// Records without contents (the entry index): one record's fields are followed by the next
// record, whatever the sink asks for.
TEST(ArchiveWalk, RecordsWithoutContents) {
    Bytes index;
    const std::u16string a = u"a.exe", b = u"lib\\b.dll";
    AppendRecordHeader(index, a.data(), a.size(), {70000, 1});
    AppendRecordHeader(index, b.data(), b.size(), {5, 2});
    AppendEndMarker(index);
    MemorySource source(index.data(), index.size());
    LoggingSink sink;
    sink.actions = {RecordAction::Deliver, RecordAction::Skip};
    EXPECT_EQ(Walk(source, sink, false).end, WalkEnd::EndMarker);
    EXPECT_EQ(sink.log, (std::vector<std::string>{"record a.exe 70000 1", "end",
                                                  "record lib\\b.dll 5 2", "end"}));
}

} // namespace
} // namespace pyxaro::test
