// AppendArgument and JoinArguments: the quoting rules case by case, a whole command line, the
// buffer's end; ExpandFixedArgument: the forms of a fixed argument; ProgramNameToken: the forms
// a program name takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child/command_line.h"

namespace pyxaro::test {
namespace {

std::string Show(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            out += "<U+" + std::to_string(c) + ">";
        }
    }
    return out;
}

// The text that AppendArgument emits for the argument into an empty, ample line.
std::u16string Emitted(const std::u16string& argument) {
    std::vector<char16_t> line(4 * argument.size() + 8, u'#');
    line[0] = 0;
    std::size_t length = 0;
    EXPECT_TRUE(AppendArgument(line.data(), line.size(), &length, argument.c_str()));
    EXPECT_EQ(line[length], 0);
    return std::u16string(line.data(), length);
}

TEST(AppendArgument, QuotesAndEscapesOnlyWhatNeedsIt) {
    struct Case {
        std::u16string argument;
        std::u16string emitted;
    };
    const Case cases[] = {
        {u"abx", u"abx"},
        {u"", u"\"\""},
        {u"a b", u"\"a b\""},
        {u"a\"b", u"\"a\\\"b\""},
        {u"a\\b", u"a\\b"},
        {u"x\\", u"x\\"},
        {u"a\\\"b", u"\"a\\\\\\\"b\""},
        {u"a b\\", u"\"a b\\\\\""},
        {u"a b\\\\", u"\"a b\\\\\\\\\""},
        {u"a\\\\b x", u"\"a\\\\b x\""},
        {u"\"", u"\"\\\"\""},
        {u"\\\\s\\t u", u"\"\\\\s\\t u\""},
        {u"a\rb", u"a\rb"},
        {u"a\tb", u"\"a\tb\""},
        {u"a\nb", u"\"a\nb\""},
        // The rest of the trigger set, and look-alikes that are not in it.
        {u"a\vb", u"\"a\vb\""},
        {u"a\fb", u"a\fb"},
        {u"a\u00A0b\u3000c", u"a\u00A0b\u3000c"},
        {u"\\", u"\\"},
        {u"\\\\\\", u"\\\\\\"},
        {u"\u00E9\U0001F600 \\", u"\"\u00E9\U0001F600 \\\\\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Show(Emitted(c.argument)), Show(c.emitted)) << "argument " << Show(c.argument);
    }
}

TEST(JoinArguments, WholeCommandLine) {
    // Arguments joined by one space each, the module path (with a space) standing first; an
    // empty argument stays one, in any place.
    const std::u16string module = u"C:\\Program Files\\App\\launcher.exe";
    const std::u16string arguments[] = {module, u"--name", u"a b", u"", u"x\\", u""};
    std::vector<const char16_t*> vector;
    for (const std::u16string& argument : arguments) {
        vector.push_back(argument.c_str());
    }
    std::vector<char16_t> line(32768, u'#');
    ASSERT_TRUE(JoinArguments(line.data(), line.size(), vector.data(), vector.size()));
    EXPECT_EQ(Show(std::u16string(line.data())),
              Show(u"\"" + module + u"\" --name \"a b\" \"\" x\\ \"\""));

    // Too little room: false, a NUL-terminated prefix, nothing past the capacity.
    const std::size_t full = std::u16string(line.data()).size();
    std::vector<char16_t> small(full + 8, u'#');
    EXPECT_FALSE(JoinArguments(small.data(), full, vector.data(), vector.size()));
    EXPECT_EQ(small[full], u'#');
    const std::u16string prefix(small.data());
    EXPECT_LT(prefix.size(), full);
    EXPECT_EQ(Show(prefix), Show(std::u16string(line.data(), prefix.size())));
    EXPECT_TRUE(JoinArguments(small.data(), full + 1, vector.data(), vector.size()));
}

TEST(ExpandFixedArgument, TextAsItIsAndFilesOfTheApplicationInTheFolder) {
    // Only "{APP_DIR}" at the start, alone or before a separator, names the folder or a file.
    const std::u16string folder = u"C:\\Users\\ann\\AppData\\Local\\App";
    struct Case {
        std::u16string argument;
        std::u16string expanded;
    };
    const Case cases[] = {
        {u"-jar", u"-jar"},
        {u"", u""},
        {u"{APP_DIR}", folder},
        {u"{APP_DIR}\\", folder},
        {u"{APP_DIR}\\app.jar", folder + u"\\app.jar"},
        {u"{app_Dir}/lib/x.js", folder + u"\\lib\\x.js"},
        {u"{APP_DIR}x", u"{APP_DIR}x"},
        {u"{APP_DIR", u"{APP_DIR"},
        {u"x{APP_DIR}\\a", u"x{APP_DIR}\\a"},
    };
    for (const Case& c : cases) {
        std::vector<char16_t> out(256, u'#');
        ASSERT_TRUE(ExpandFixedArgument(out.data(), out.size(), c.argument.c_str(), folder.c_str()))
            << Show(c.argument);
        EXPECT_EQ(Show(out.data()), Show(c.expanded)) << Show(c.argument);
    }
    // Too little room: false, a NUL-terminated prefix, nothing past the capacity.
    const std::u16string file = u"{APP_DIR}\\app.jar";
    const std::size_t full = folder.size() + 8;
    std::vector<char16_t> small(full + 4, u'#');
    EXPECT_FALSE(ExpandFixedArgument(small.data(), full, file.c_str(), folder.c_str()));
    EXPECT_EQ(small[full], u'#');
    EXPECT_EQ(Show(small.data()), Show(folder + u"\\app.ja"));
    EXPECT_TRUE(ExpandFixedArgument(small.data(), full + 1, file.c_str(), folder.c_str()));
}

TEST(ProgramNameToken, TakesTheFirstTokenWithQuotesTogglingAndBackslashesAsTheyAre) {
    struct Case {
        std::u16string commandLine;
        std::u16string name;
    };
    const std::u16string module = u"C:\\Program Files\\App\\launcher.exe";
    const Case cases[] = {
        {u"\"C:\\dir with space\\l.exe\" x", u"C:\\dir with space\\l.exe"}, // fully quoted
        {u"C:\\\"dir with space\"\\l.exe x", u"C:\\dir with space\\l.exe"}, // a quoted part
        {u"\"C:\\dir\\\"app.exe x", u"C:\\dir\\app.exe"},                   // "%~dp0"app.exe
        {u"\"C:\\dir with space\\\"l.exe x", u"C:\\dir with space\\l.exe"}, // \ before a quote
        {u"C:\\a\\\\\"b c\" d", u"C:\\a\\\\b c"}, // backslashes before a quote stay
        {u"l.exe", u"l.exe"},
        {u"l \"a b\"", u"l"},
        {u" l.exe x", u""},       // leading space: the token is empty
        {u"\tl.exe x", u""},      // leading tab, likewise
        {u"l.exe\tx", u"l.exe"},  // a tab ends the token
        {u"\"a\tb\" x", u"a\tb"}, // but not inside quotes
        {u"\"unclosed name", u"unclosed name"},
        {u"\"\"", u""},
        {u"", u"C:\\Program"}, // empty: the module path, read by the same rule
    };
    for (const Case& c : cases) {
        std::vector<char16_t> name(64, u'#');
        EXPECT_TRUE(
            ProgramNameToken(c.commandLine.c_str(), module.c_str(), name.data(), name.size()));
        EXPECT_EQ(Show(name.data()), Show(c.name)) << "command line " << Show(c.commandLine);
    }
    // A token that does not fit: false, a NUL-terminated prefix, nothing past the capacity.
    std::vector<char16_t> name(8, u'#');
    EXPECT_FALSE(ProgramNameToken(u"\"abcdefgh\" x", module.c_str(), name.data(), 5));
    EXPECT_EQ(Show(name.data()), "abcd");
    EXPECT_EQ(name[5], u'#');
    EXPECT_TRUE(ProgramNameToken(u"\"abcd\" x", module.c_str(), name.data(), 5));
}

TEST(AppendArgument, FillsTheLineToTheLastUnitAndNotBeyond) {
    // A line of 32768 units followed by a guard region. Each argument is appended after text
    // that leaves exactly room for it (it fits with its NUL), then after one unit more (it does
    // not fit, and nothing lands past the line). The shapes end in each way the output can:
    // plain text, a closing quote, doubled backslashes before the closing quote, an escaped
    // quote.
    constexpr std::size_t capacity = 32768;
    constexpr std::size_t guard = 64;
    constexpr char16_t guardUnit = 0xBEEF;
    const std::u16string shapes[] = {
        std::u16string(300, u'x'),
        u"",
        u"a b",
        u"a b" + std::u16string(40, u'\\'),
        u"a b\\\\\"",
        u"\"",
        u"\u00E9\U0001F600",
    };
    for (const std::u16string& argument : shapes) {
        const std::u16string emitted = Emitted(argument);
        for (std::size_t extra : {0, 1}) {
            SCOPED_TRACE(Show(argument.substr(0, 12)) + (extra ? " one unit too long" : " fits"));
            std::vector<char16_t> line(capacity + guard, guardUnit);
            std::size_t length = capacity - 1 - emitted.size() + extra;
            std::fill(line.begin(), line.begin() + length, u'p');
            line[length] = 0;
            const bool appended = AppendArgument(line.data(), capacity, &length, argument.c_str());
            if (extra == 0) {
                ASSERT_TRUE(appended);
                EXPECT_EQ(length, capacity - 1);
                EXPECT_EQ(line[capacity - 1], 0);
                EXPECT_EQ(Show(std::u16string(line.data() + capacity - 1 - emitted.size(),
                                              emitted.size())),
                          Show(emitted));
            } else {
                EXPECT_FALSE(appended);
            }
            for (std::size_t i = capacity; i < line.size(); ++i) {
                ASSERT_EQ(line[i], guardUnit) << "written past the line at unit " << i;
            }
        }
    }
    // A line that is already full takes nothing, not even an empty argument.
    std::vector<char16_t> line(capacity + guard, guardUnit);
    std::fill(line.begin(), line.begin() + capacity - 1, u'p');
    line[capacity - 1] = 0;
    std::size_t length = capacity - 1;
    EXPECT_FALSE(AppendArgument(line.data(), capacity, &length, u""));
    EXPECT_FALSE(AppendArgument(line.data(), capacity, &length, u"x"));
    EXPECT_EQ(line[capacity], guardUnit);
}

} // namespace
} // namespace pyxaro::test
