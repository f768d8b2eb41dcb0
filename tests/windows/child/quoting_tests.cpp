// The quoting of the child's arguments against the system's own parser: whatever the arguments,
// the empty one included, CommandLineToArgvW gives every one back unchanged.
//
// Wine's parser differs from Windows on two quotes in a row inside quotes (`a"b"" c d`). The
// quoting never writes that: inside quotes every quote of an argument is escaped, and the
// closing quote is followed by a space or the end.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "child/command_line.h"

namespace pyxaro::test {
namespace {

std::string Show(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            out += "<U+" + std::to_string(static_cast<unsigned>(c)) + ">";
        }
    }
    return out;
}

// The arguments joined as the launcher joins them.
std::wstring Join(const std::vector<std::wstring>& arguments) {
    std::vector<const wchar_t*> vector;
    for (const std::wstring& argument : arguments) {
        vector.push_back(argument.c_str());
    }
    std::vector<wchar_t> line(32768);
    EXPECT_TRUE(JoinArguments(line.data(), line.size(), vector.data(), vector.size()));
    return std::wstring(line.data());
}

std::vector<std::wstring> Split(const std::wstring& line) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &argc);
    std::vector<std::wstring> arguments(argv, argv + argc);
    LocalFree(argv);
    return arguments;
}

// One random argument: pieces drawn from the trigger characters, look-alikes that are no
// triggers (CR, FF, no-break and ideographic space), non-ASCII text with a surrogate pair, and
// runs of backslashes before a quote or at the end.
std::wstring RandomArgument(std::mt19937& random) {
    static const wchar_t* const pieces[] = {
        L"a",          L"Z9", L"-=",   L" ",      L"\t",       L"\n",     L"\v",
        L"\"",         L"\r", L"\f",   L"\u00A0", L"\u3000",   L"\u00E9", L"\u4E2D",
        L"\U0001F600", L"\\", L"\\\"", L"\\\\\"", L"\\\\\\\"", L"\"\"",   L"\\\\",
    };
    std::wstring argument;
    int count = std::uniform_int_distribution<int>(0, 9)(random);
    for (int i = 0; i < count; ++i) {
        argument +=
            pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(random)];
    }
    if (random() % 4 == 0) {
        argument.append(std::uniform_int_distribution<std::size_t>(1, 6)(random), L'\\');
    }
    return argument;
}

TEST(ChildQuoting, AnEmptyArgumentStaysInItsPlace) {
    // Left out, an empty argument would vanish and the ones after it move up by one place.
    const std::wstring module = L"C:\\Program Files\\Pyxaro Test\\launcher.exe";
    const std::vector<std::wstring> cases[] = {
        {module, L""},                          // alone
        {module, L"", L"a"},                    // first
        {module, L"--name", L""},               // last
        {module, L"--name", L"", L"file"},      // between others
        {module, L"", L"", L"a b", L"", L"\\"}, // several, beside quoted ones
    };
    for (const std::vector<std::wstring>& arguments : cases) {
        const std::wstring line = Join(arguments);
        EXPECT_EQ(Split(line), arguments) << "line " << Show(line);
    }
    EXPECT_EQ(Show(Join({module, L"--name", L"", L"file"})),
              Show(L"\"" + module + L"\" --name \"\" file"));
}

TEST(ChildQuoting, EveryArgumentComesBackThroughTheSystemParser) {
    // The first argument is the launcher's module path, which the parser reads by the rules for
    // a program name; the two forms a path takes are with and without a space.
    const std::wstring modules[] = {L"C:\\Program Files\\Pyxaro Test\\launcher.exe",
                                    L"C:\\apps\\launcher.exe"};
    std::mt19937 random(20240611);
    for (int round = 0; round < 4000; ++round) {
        std::vector<std::wstring> arguments = {modules[round % 2]};
        int count = std::uniform_int_distribution<int>(0, 8)(random);
        for (int i = 0; i < count; ++i) {
            arguments.push_back(RandomArgument(random));
        }
        const std::wstring line = Join(arguments);
        const std::vector<std::wstring>& expected = arguments;
        const std::vector<std::wstring> parsed = Split(line);
        ASSERT_EQ(parsed.size(), expected.size()) << "line " << Show(line);
        for (std::size_t i = 0; i < parsed.size(); ++i) {
            ASSERT_EQ(Show(parsed[i]), Show(expected[i]))
                << "argument " << i << " of line " << Show(line);
        }
    }
}

} // namespace
} // namespace pyxaro::test
