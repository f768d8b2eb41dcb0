// Archive names: conversion from the folder's UTF-8 paths and the names Windows refuses.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "packer/names.h"
#include "packer/quote.h"

namespace pyxaro::test {
namespace {

using namespace pyxaro::packer;

struct NameCase {
    std::u16string name;
    const char* reason; // a part of the refusal, or nullptr when the name is fine
};

TEST(EntryNames, RefusesWhatWindowsCannotCreate) {
    const NameCase cases[] = {
        {u"app.exe", nullptr},
        {u"lib\\sub\\x.dll", nullptr},
        {u"\u65E5\u672C\\\u8A9E.txt", nullptr},
        {u"CONSOLE.txt", nullptr},
        {u"xnul", nullptr},
        {u"LPT10", nullptr},
        {u"a.b.c", nullptr},
        {u"", "empty"},
        {u"\\lead", "starts with a backslash"},
        {u"a\\\\b", "empty component"},
        {u"a\\", "empty component"},
        {u".", "'.' component"},
        {u"a\\..\\b", "'..' component"},
        {u"C:\\x", "drive"},
        {u"a:b", "drive"},
        {u"a<b", "forbids"},
        {u"a>b", "forbids"},
        {u"a\"b", "forbids"},
        {u"a/b", "forbids"},
        {u"a|b", "forbids"},
        {u"a?b", "forbids"},
        {u"a*b", "forbids"},
        {u"a\u0001b", "control character 1"},
        {u"tab\tx", "control character 9"},
        {u"x\u001F", "control character 31"},
        {u"CON", "device name"},
        {u"con.txt", "device name"},
        {u"dir\\Nul.tar.gz", "device name"},
        {u"prn", "device name"},
        {u"AUX .log", "device name"},
        {u"COM1", "device name"},
        {u"lpt9.log", "device name"},
        {u"COM\u00B9", "device name"},
        {u"trail.", "ends in a dot"},
        {u"...", "ends in a dot"},
        {u"dir.\\x", "ends in a dot"},
        {u"trail ", "ends in a space"},
        {std::u16string(1023, u'n'), nullptr},
        {std::u16string(1024, u'n'), "more than 1023"},
    };
    for (const NameCase& test : cases) {
        SCOPED_TRACE(ToUtf8(test.name));
        std::optional<std::string> reason = EntryNameProblem(test.name);
        if (test.reason == nullptr) {
            EXPECT_FALSE(reason) << *reason;
        } else {
            ASSERT_TRUE(reason);
            EXPECT_NE(reason->find(test.reason), std::string::npos) << *reason;
        }
    }
}

TEST(EntryNames, CaseFoldingFindsWindowsCollisions) {
    struct Pair {
        std::u16string a, b;
        bool collide;
    };
    const Pair pairs[] = {
        {u"README.txt", u"readme.TXT", true},
        {u"Dir\\File", u"dIR\\fILE", true},
        {u"\u00C4.txt", u"\u00E4.txt", true}, // Ä ä
        {u"\u0178", u"\u00FF", true},         // Ÿ ÿ
        {u"\u0141", u"\u0142", true},         // Ł ł
        {u"\u0179", u"\u017A", true},         // Ź ź
        {u"\u0100", u"\u0101", true},         // Ā ā
        {u"\u03A3", u"\u03C3", true},         // Σ σ
        {u"\u03A3", u"\u03C2", true},         // Σ ς
        {u"\u0416", u"\u0436", true},         // Ж ж
        {u"\u0401", u"\u0451", true},         // Ё ё
        {u"\u0490.txt", u"\u0491.txt", true}, // Ґ ґ
        {u"\uFF21.txt", u"\uFF41.txt", true}, // full-width Ａ ａ
        {u"\U00010400", u"\U00010428", true}, // Deseret, beyond the 16-bit units
        {u"\u01C5", u"\u01C6", true},         // title case ǅ and ǆ both go to Ǆ
        {u"a", u"b", false},
        {u"\u00D7", u"\u00F7", false}, // × ÷ are not a pair
        {u"\u00DF", u"SS", false},     // ß has no one-unit capital
        {u"\u0130", u"i", false},      // İ is not folded
    };
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(ToUtf8(pair.a) + " / " + ToUtf8(pair.b));
        EXPECT_EQ(CollisionKey(pair.a) == CollisionKey(pair.b), pair.collide);
    }
}

// Sets of names that Windows would unpack onto one file or folder, a line each: the set, then
// the pair that clashes (by index) and a part of the reason, or -1 when the set is fine.
TEST(NameSets, FindsEveryPairWindowsWouldTakeForOne) {
    struct SetCase {
        std::vector<std::u16string> names;
        int first, second;
        const char* reason;
    };
    const SetCase cases[] = {
        {{u"a.txt", u"b.txt", u"sub\\a.txt"}, -1, -1, nullptr},
        {{u"Readme.txt", u"README.TXT"}, 0, 1, "same name"},
        {{u"Dir\\File", u"dIR\\fILE"}, 0, 1, "same name"},
        {{u"lib", u"LIB\\x.dll"}, 0, 1, "a file where the second needs a directory"},
        {{u"lib\\x.dll", u"Lib"}, 1, 0, "a file where the second needs a directory"},
        {{u"a\\b\\c", u"A\\B"}, 1, 0, "a file where the second needs a directory"},
        {{u"helloworld.exe", u"HELLOW~1.EXE"}, 0, 1, "'HELLOW~1.EXE' could be the short"},
        {{u"hellow~1.exe", u"helloworld.exe"}, 1, 0, "short (8.3) name of 'helloworld.exe'"},
        {{u"helloworld.exe", u"HELLO~12.EXE"}, 0, 1, "short"},        // ~10 and above
        {{u"helloworld.exe", u"HE1A2B~1.EXE"}, 0, 1, "short"},        // the hashed form
        {{u"helloworld.exe", u"HELLOW~1"}, 0, 1, "short"},            // conservative
        {{u"my file.txt", u"MYFILE~1.TXT"}, 0, 1, "short"},           // space dropped
        {{u"a+b.html", u"A_B~1.HTM"}, 0, 1, "short"},                 // '+' becomes '_'
        {{u"ab.c.d.txt", u"ABCD~1.TXT"}, 0, 1, "short"},              // inner dots dropped
        {{u".gitignore", u"GITIGN~1"}, 0, 1, "short"},                // leading dot dropped
        {{u"r\u00E9sum\u00E9.doc", u"R_SUM_~1.DOC"}, 0, 1, "short"},  // beyond ASCII
        {{u"Program Files\\x", u"PROGRA~1\\y"}, 0, 1, "short"},       // folders too
        {{u"helloworld.exe", u"sub\\HELLOW~1.EXE"}, -1, -1, nullptr}, // another folder
        {{u"helloworld.exe", u"HELLOW~1.TXT"}, -1, -1, nullptr},      // another extension
        {{u"helloworld.exe", u"HELLOX~1.EXE"}, -1, -1, nullptr},      // another base
        {{u"hello.exe", u"HELLO~1.EXE"}, -1, -1, nullptr}, // a valid 8.3 name gets no alias
        {{u"HELLOW~1.EXE"}, -1, -1, nullptr},
        {{u"\u00E9~1"}, -1, -1, nullptr}, // alias-shaped and long, but alone
    };
    for (const SetCase& c : cases) {
        std::vector<std::u16string_view> names(c.names.begin(), c.names.end());
        std::string trace;
        for (std::u16string_view name : names) {
            trace += Escaped(name) + " ";
        }
        SCOPED_TRACE(trace);
        NameClashes clashes = FindNameClashes(names);
        if (c.reason == nullptr) {
            EXPECT_EQ(clashes.total, 0u) << clashes.found.front().reason;
            continue;
        }
        ASSERT_EQ(clashes.total, 1u);
        EXPECT_EQ(clashes.found[0].first, static_cast<std::size_t>(c.first));
        EXPECT_EQ(clashes.found[0].second, static_cast<std::size_t>(c.second));
        EXPECT_NE(clashes.found[0].reason.find(c.reason), std::string::npos)
            << clashes.found[0].reason;
    }
}

// Hostile sets stay linear-ish: many long names and as many aliases in one folder (a search of
// every pair would not end in the test's time limit), and deep paths that share every folder.
// Only the count of clashes is kept beyond the limit.
TEST(NameSets, HostileSetsAreBoundedInTimeAndInWhatIsKept) {
    std::vector<std::u16string> storage;
    constexpr int Count = 30000;
    for (int i = 0; i < Count; ++i) {
        std::u16string base;
        for (int k = 0, v = i; k < 6; ++k, v /= 26) {
            base += static_cast<char16_t>(u'A' + v % 26);
        }
        storage.push_back(base + u"xyz.txt");
        storage.push_back(base + u"~1.TXT");
    }
    std::u16string deep;
    while (deep.size() + 2 < 1000) {
        deep += u"d\\";
    }
    for (int i = 0; i < 1000; ++i) {
        storage.push_back(deep + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                          std::u16string(1, static_cast<char16_t>(0x4E00 + i)));
    }
    std::vector<std::u16string_view> names(storage.begin(), storage.end());
    NameClashes clashes = FindNameClashes(names, 10);
    EXPECT_EQ(clashes.found.size(), 10u);
    EXPECT_EQ(clashes.total, static_cast<std::size_t>(Count));
}

TEST(EntryNames, Utf8ConversionRefusesMalformedText) {
    EXPECT_EQ(ToUtf16("\xC3\xA4\xE6\x97\xA5\xF0\x9F\x98\x80"), u"\u00E4\u65E5\U0001F600");
    EXPECT_EQ(ToUtf8(u"\u00E4\u65E5\U0001F600"), "\xC3\xA4\xE6\x97\xA5\xF0\x9F\x98\x80");
    for (const char* bad : {"\xFF", "a\x80", "\xC0\x80", "\xE0\x80\xAF", "\xED\xA0\x80", "\xE6\x97",
                            "\xF4\x90\x80\x80"}) {
        EXPECT_FALSE(ToUtf16(bad)) << testing::PrintToString(bad);
    }
    EXPECT_EQ(ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
}

TEST(PrintedNames, EscapeWhatWouldReachTheTerminalAsControl) {
    struct Shown {
        std::string utf8;
        std::string escaped;
    };
    const Shown cases[] = {
        {"lib\\a.dll", "lib\\a.dll"},
        {"\xC3\xA4 \xE6\x97\xA5 \xF0\x9F\x98\x80", "\xC3\xA4 \xE6\x97\xA5 \xF0\x9F\x98\x80"},
        {"a\x1B[2Jb", "a\\x1B[2Jb"},
        {"line\nbreak\r\t", "line\\x0Abreak\\x0D\\x09"},
        {"del\x7F", "del\\x7F"},
        {"csi\xC2\x9B", "csi\\x9B"},                     // U+009B, a C1 control
        {"rtl\xE2\x80\xAEtxt.exe", "rtl\\u202Etxt.exe"}, // right-to-left override
        {"ls\xE2\x80\xA8", "ls\\u2028"},                 // line separator
        {"bad\xFF\xC3", "bad\\xFF\\xC3"},                // not UTF-8
    };
    for (const Shown& test : cases) {
        SCOPED_TRACE(test.escaped);
        EXPECT_EQ(Escaped(test.utf8), test.escaped);
        if (std::optional<std::u16string> name = ToUtf16(test.utf8)) {
            EXPECT_EQ(Escaped(*name), test.escaped) << "as an archive name";
        }
    }
    EXPECT_EQ(Quoted(std::u16string_view(u"x\xD800y")), "'x\\uD800y'");
    EXPECT_EQ(Quoted(std::filesystem::path("a\nb")), "'a\\x0Ab'");
}

} // namespace
} // namespace pyxaro::test
