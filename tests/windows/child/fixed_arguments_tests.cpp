// Fixed arguments: the build's arguments reach the child before the caller's, in order, each
// quoted by the same rules as the caller's, and one that names a file of the application as
// that file's full path in the cache directory. They count against the command line's limit.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launchers.h"

namespace pyxaro::test {
namespace {

namespace fs = std::filesystem;

ProcessResult RunWithArguments(const fs::path& launcher, const std::wstring& callerArguments) {
    ProcessOptions options;
    options.application = launcher.wstring();
    options.commandLine = L"l" + callerArguments;
    return RunProcess(options);
}

TEST(FixedArguments, StandBeforeTheCallersArguments) {
    TempDir temp;
    const fs::path launcher = CopyLauncher(L"launcher_fixed_arguments", temp.path());
    const std::string cache = ToUtf8(FullPath(temp.path() / L"cache"));
    // As the test launcher's ARGUMENTS give them, with {APP_DIR} in its three forms expanded.
    const std::vector<std::string> fixed = {
        "two words",
        "say \"hi\"",
        "",
        cache + "\\data\\tool.js",
        cache + "\\data\\tool.js",
        cache,
        "Gr\xC3\xBC\xC3\x9F"
        "e",
        "C:\\Program Files\\x\\",
    };
    struct Case {
        const char* what;
        std::wstring line;
        std::vector<std::string> caller;
    };
    const Case cases[] = {
        {"no caller arguments", L"", {}},
        {"caller arguments", L" \"a b\" \"\" x\\\"y", {"a b", "", "x\"y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessResult result = RunWithArguments(launcher, c.line);
        ASSERT_EQ(result.exitCode, 0u) << result.err;
        std::vector<std::string> expected = {ToUtf8(launcher.wstring())};
        expected.insert(expected.end(), fixed.begin(), fixed.end());
        expected.insert(expected.end(), c.caller.begin(), c.caller.end());
        EXPECT_EQ(ParseProbeReport(result.out).arguments, expected);
    }
    // The file that the arguments name is there, unpacked, when the child starts.
    EXPECT_TRUE(fs::is_regular_file(FromUtf8(cache + "\\data\\tool.js")));
}

// A caller's line that would fit alone does not fit behind the fixed arguments: the launcher
// stops at its internal limit and starts nothing.
TEST(FixedArguments, CountAgainstTheCommandLinesLimit) {
    TempDir temp;
    const fs::path launcher = CopyLauncher(L"launcher_fixed_arguments", temp.path(), L"l.exe");
    const ProcessResult shortest = RunWithArguments(launcher, L"");
    ASSERT_EQ(shortest.exitCode, 0u) << shortest.err;
    const std::size_t withoutCaller =
        FromUtf8(ParseProbeReport(shortest.out).fields.at("cmdline")).size();
    const std::size_t launcherPath = Quote(launcher.wstring()).size();
    ASSERT_LT(withoutCaller, 32000u);
    // One space and an argument that take the child's line to 32768 units; without the fixed
    // arguments it would have fitted.
    const std::wstring argument(32768 - withoutCaller - 1, L'a');
    ASSERT_LE(launcherPath + 1 + argument.size(), 32767u);
    const ProcessResult result = RunWithArguments(launcher, L" " + argument);
    EXPECT_EQ(result.exitCode, 3u);
    EXPECT_EQ(
        result.err,
        "Error, internal limit: the child's command line is longer than 32767 characters.\r\n");
    EXPECT_EQ(result.out, "");
}

} // namespace
} // namespace pyxaro::test
