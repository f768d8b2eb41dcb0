// Which folder names are versions, which target specs end in the version, and the names that
// folders take while they are removed.
#include "cache/version_folders.h"

#include <gtest/gtest.h>

#include <string>

namespace pyxaro::test {
namespace {

// Valid versions have four dot-separated decimal parts, each at most 65535. A leading zero is
// accepted ("01"), but a six-digit part is refused even when its value is 1. Any extra character,
// whether a space, a letter, an empty part or a removal suffix, makes the text not a version.
TEST(VersionFolders, FourPartVersions) {
    struct Case {
        const char* text;
        bool version;
    };
    const Case cases[] = {
        {"1.6.0.0", true},
        {"0.0.0.0", true},
        {"65535.65535.65535.65535", true},
        {"01.2.3.4", true},
        {"1.6.0", false},
        {"1.6.0.0.0", false},
        {"1.6.0.65536", false},
        {"1.6.0.000001", false},
        {"1..0.0", false},
        {".1.6.0", false},
        {"1.6.0.", false},
        {"1.6.0.0 ", false},
        {"1.6.0.0a", false},
        {"", false},
        {"1.6.0.0.removing-1", false},
        {"99999.0.0.0", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsFourPartVersion(c.text), c.version) << c.text;
        // Each char is widened to one char16_t unit, which holds only because every case is ASCII.
        const std::u16string wide(c.text, c.text + std::char_traits<char>::length(c.text));
        // The narrow and the wide overloads must give the same answer for every case.
        EXPECT_EQ(IsFourPartVersion(wide.c_str()), c.version) << c.text;
    }
}

// Only a final "\{VERSION}" counts, in any letter case, after a backslash. A forward slash, a
// prefix, a trailing separator or a deeper folder does not.
TEST(VersionFolders, TargetSpecsEndingInTheVersion) {
    struct Case {
        const char* spec;
        bool endsInVersion;
    };
    const Case cases[] = {
        {"{CACHE_DIR}\\Co\\Prod\\{VERSION}", true},
        {"{PROGRAM_DIR}\\x\\{version}", true},
        {"\\{Version}", true},
        {"{VERSION}", false}, // no folder beside which to look
        {"{CACHE_DIR}\\Calderix\\Runtime\\Tarnwyn\\1.6.0", false},
        {"{CACHE_DIR}\\Prod\\v{VERSION}", false},
        {"{CACHE_DIR}\\Prod\\{VERSION}\\", false},
        {"{CACHE_DIR}\\Prod\\{FILE_VERSION}", false},
        {"{CACHE_DIR}\\Prod\\{VERSION}\\bin", false},
        {"{CACHE_DIR}/Prod/{VERSION}", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TargetSpecEndsInVersion(c.spec), c.endsInVersion) << c.spec;
    }
}

TEST(VersionFolders, RemovalNames) {
    WideChar name[RemovalNameCapacity];
    // The id is written as lowercase hex without leading zeros: 0x2a becomes "2a".
    ASSERT_TRUE(MakeRemovalName(u"1.6.0.0", 0x2a, name));
    EXPECT_EQ(std::u16string(name), u"1.6.0.0.removing-2a");
    // The longest version with the largest id still fits into RemovalNameCapacity.
    ASSERT_TRUE(MakeRemovalName(u"65535.65535.65535.65535", 0xffffffffu, name));
    EXPECT_EQ(std::u16string(name), u"65535.65535.65535.65535.removing-ffffffff");
    EXPECT_TRUE(IsRemovalName(name));
    // A removal name is no longer taken for a version.
    EXPECT_FALSE(IsFourPartVersion(name));
    EXPECT_FALSE(MakeRemovalName(u"1.6.0", 1, name));
    // On failure the buffer is left as an empty string.
    EXPECT_EQ(name[0], 0);

    // Rejected: no digits, nine digits, uppercase hex, a three-part version, a wrong separator,
    // and trailing text.
    for (const char16_t* other :
         {u"1.6.0.0", u"1.6.0.0.removing-", u"1.6.0.0.removing-123456789", u"1.6.0.0.removing-2A",
          u"1.6.0.removing-2a", u"1.6.0.0.removingx2a", u"x.removing-2a", u".removing-2a",
          u"1.6.0.0.removing-2a-3", u"1.6.0.0-removing-2a"}) {
        EXPECT_FALSE(IsRemovalName(other))
            << std::string(other, other + std::char_traits<char16_t>::length(other));
    }
}

} // namespace
} // namespace pyxaro::test
