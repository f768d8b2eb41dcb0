// The archive's record reading and the name rules that extraction, the entry index and the
// fuzzer share.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "base/buffers.h"
#include "unpack/unpack.h"
#include "tests/native/payload/blocks.h"
#include "tests/native/support/fatal_report.h"
#include "unpack/entry_record.h"

namespace pyxaro::test {
namespace {

void SetWide(WideChar* buffer, const std::u16string& text) {
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
}

std::u16string Wide(const WideChar* text) {
    return std::u16string(text, text + WideLength(text));
}

// Names that would put a file outside the TargetDirectory, beside names that only look odd.
TEST(EntryNames, UnsafeNamesAreRefusedBeforeThePathIsBuilt) {
    struct Case {
        std::u16string name;
        bool unsafe;
    };
    const Case cases[] = {
        {u"app.exe", false},
        {u"bin\\app.exe", false},
        {u"..x\\x..\\.x\\a.b", false},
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
    };
    SetWide(TargetDirectory.data(), u"C:\\cache");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        SetWide(EntryName.data(), c.name);
        EXPECT_EQ(IsUnsafeEntryName(EntryName.data()), c.unsafe);
        if (c.unsafe) {
            EntryPath[0] = 0;
            std::string line = "Error, unsafe file name '" +
                               std::string(c.name.begin(), c.name.end()) + "' in attached data.";
            ExpectFatal(line.c_str(), [] { MakeEntryPath(); });
            EXPECT_EQ(EntryPath[0], 0) << "the path was built before the refusal";
        } else {
            MakeEntryPath();
            EXPECT_EQ(Wide(EntryPath.data()), u"C:\\cache\\" + c.name);
        }
    }
}

// The two limits: a name of 1023 units fits EntryName, 1024 do not; a path of 4095 units fits
// EntryPath, 4096 do not. Both end in the internal-limit report without writing past the buffer.
TEST(EntryNames, NameAndPathLimits) {
    auto readName = [](std::size_t units) {
        Bytes archive = EncodeArchive({{std::u16string(units, u'n'), ToBytes("x"), {}}});
        Bytes block = WrapFrame(CompressFrame(archive));
        return ReadArchiveLikeLauncher(block);
    };
    EXPECT_EQ(readName(1023).at(0).name.size(), 1023u);
    ExpectFatal(("Error, internal limit: an entry name is longer than 1023 characters '" +
                 std::string(1023, 'n') + "'.")
                    .c_str(),
                [&] { readName(1024); });

    SetWide(TargetDirectory.data(), std::u16string(4000, u'd'));
    SetWide(EntryName.data(), std::u16string(94, u'n'));
    MakeEntryPath();
    EXPECT_EQ(WideLength(EntryPath.data()), 4095u);
    SetWide(EntryName.data(), std::u16string(95, u'n'));
    ExpectFatal(("Error, internal limit: an entry's path is longer than 4095 characters '" +
                 std::string(95, 'n') + "'.")
                    .c_str(),
                [] { MakeEntryPath(); });
}

// Record reading from another source than the PayloadReader (the entry index): the same fields
// in the same order, the contents left unread.
TEST(EntryRecords, ReadFromAnySourceStopsAtTheEndMarker) {
    Bytes archive = EncodeArchive({{u"a\\b.txt", ToBytes("hello"), 7u}, {u"c", {}, {}}});
    std::size_t at = 0;
    auto read = [&](void* destination, std::uint64_t count) {
        ASSERT_LE(at + count, archive.size());
        std::memcpy(destination, archive.data() + at, count);
        at += count;
    };
    EntryRecord record;
    ASSERT_TRUE(ReadEntryRecordFrom(read, record));
    EXPECT_EQ(Wide(EntryName.data()), u"a\\b.txt");
    EXPECT_EQ(record.size, 5u);
    EXPECT_EQ(record.checksum, 7u);
    at += 5;
    ASSERT_TRUE(ReadEntryRecordFrom(read, record));
    EXPECT_EQ(Wide(EntryName.data()), u"c");
    EXPECT_EQ(record.size, 0u);
    EXPECT_FALSE(ReadEntryRecordFrom(read, record));
    EXPECT_EQ(at, archive.size());
}

} // namespace
} // namespace pyxaro::test
