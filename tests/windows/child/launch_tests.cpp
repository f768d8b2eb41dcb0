// Launchers around the probe, run as a user's program would run them: what the child receives
// (arguments, variables, standard handles), what comes back (its exit code) and the launches
// that fail. Each test copies its launcher into a folder of its own, where it unpacks next to
// itself.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "block_writer.h"
#include "launchers.h"

namespace pyxaro::test {
namespace {

namespace fs = std::filesystem;

using Report = ProbeReport;

std::string Field(const Report& report, const std::string& name) {
    auto it = report.fields.find(name);
    return it != report.fields.end() ? it->second : "<absent>";
}

std::wstring ShortPath(const fs::path& path) {
    wchar_t buffer[4096];
    DWORD n = GetShortPathNameW(path.c_str(), buffer, 4096);
    EXPECT_TRUE(n > 0 && n < 4096);
    return std::wstring(buffer, n);
}

ProcessOptions Options(const fs::path& launcher, const std::wstring& commandLine) {
    ProcessOptions options;
    options.application = launcher.wstring();
    options.commandLine = commandLine;
    return options;
}

TEST(ChildLaunch, ArgumentsAndVariablesReachTheChild) {
    // A launcher in a folder with a long name, started by a relative program name without its
    // extension, in quotes, with stale values of every variable the launcher sets or removes.
    TempDir temp;
    const fs::path folder = temp.path() / L"Launcher Folder With A Long Name";
    const fs::path launcher = CopyLauncher(L"launcher_child_console", folder, L"my launcher.exe");
    ProcessOptions options = Options(launcher, L"\"Launcher Folder With A Long Name\\my launcher\""
                                               L" --name \"a b\" \"\" x\\ \"say \\\"hi\\\"\""
                                               L" \"tail\\\\\" Gr\u00FC\u00DFe-\U0001F600 \"\"");
    options.currentDirectory = temp.path().wstring();
    std::vector<std::wstring> env = CurrentEnvironment();
    for (const wchar_t* name :
         {L"PYXARO_ONEFILE_PARENT", L"PYXARO_ONEFILE_START", L"PYXARO_ONEFILE_TIME_US",
          L"PYXARO_ONEFILE_RANDOM", L"PYXARO_ONEFILE_DIRECTORY", L"PYXARO_ORIGINAL_ARGV0"}) {
        env = WithVariable(env, name, L"4242");
    }
    options.environment = env;

    const ProcessResult result = RunProcess(options);
    ASSERT_EQ(result.exitCode, 0u) << result.err;
    EXPECT_EQ(result.err, "probe stderr\n");
    const Report report = ParseProbeReport(result.out);

    // The first argument is the launcher's own path, whatever the caller wrote; the empty
    // arguments stay in their places, and the rest is quoted only where needed.
    const std::string module = ToUtf8(launcher.wstring());
    EXPECT_EQ(Field(report, "cmdline"), "\"" + module +
                                            "\" --name \"a b\" \"\" x\\ \"say \\\"hi\\\"\" tail\\ "
                                            "Gr\xC3\xBC\xC3\x9F"
                                            "e-\xF0\x9F\x98\x80 \"\"");
    const std::vector<std::string> arguments = {module,
                                                "--name",
                                                "a b",
                                                "",
                                                "x\\",
                                                "say \"hi\"",
                                                "tail\\",
                                                "Gr\xC3\xBC\xC3\x9F"
                                                "e-\xF0\x9F\x98\x80",
                                                ""};
    EXPECT_EQ(report.arguments, arguments);

    // The caller's form of the program name; the launcher's folder in short form, without a
    // trailing backslash; the launcher's own process id; no run-scoped value inherited.
    std::map<std::string, std::string> variables = {
        {"PYXARO_ORIGINAL_ARGV0", "Launcher Folder With A Long Name\\my launcher"},
        {"PYXARO_ONEFILE_DIRECTORY", ToUtf8(ShortPath(folder))},
        {"PYXARO_ONEFILE_PARENT", std::to_string(result.processId)},
    };
    EXPECT_EQ(report.variables, variables);
    // Wine has short names for long ones, so the short form is a different text here.
    EXPECT_NE(ShortPath(folder), folder.wstring());
}

TEST(ChildLaunch, OriginalProgramNameTakesBackslashesAsTheyAre) {
    // The program name by the rule of Windows's runtime: quotes toggle, backslashes stay. Wine's
    // own argument vector would turn the first form into "<folder>"l.exe".
    TempDir temp;
    const fs::path folder = temp.path() / L"dir with space";
    CopyLauncher(L"launcher_child_console", folder, L"l.exe");
    const std::wstring dir = folder.wstring();
    struct Case {
        std::wstring commandLine;
        std::wstring name;
    };
    const Case cases[] = {
        {L"\"" + dir + L"\\\"l.exe x", dir + L"\\l.exe"},
        {L"\"" + dir + L"\"\\l x \"y z\"", dir + L"\\l"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.commandLine));
        const ProcessResult result = RunProcess(Options(folder / L"l.exe", c.commandLine));
        ASSERT_EQ(result.exitCode, 0u) << result.err;
        const Report report = ParseProbeReport(result.out);
        EXPECT_EQ(report.variables.at("PYXARO_ORIGINAL_ARGV0"), ToUtf8(c.name));
    }
}

// The child runs where the caller ran the launcher, not in the launcher's or the cache's folder
// (a relative path given as an argument must mean the same to both); at normal priority even
// when the launcher was started below it; and in the caller's process group, so that Ctrl+C
// typed at a console reaches it.
TEST(ChildLaunch, WorkingFolderPriorityAndProcessGroupAreTheCallers) {
    TempDir temp;
    const fs::path launcher =
        CopyLauncher(L"launcher_child_console", temp.path() / L"tool", L"l.exe");
    const fs::path work = temp.path() / L"work";
    fs::create_directories(work);
    ProcessOptions options = Options(launcher, L"l");
    options.currentDirectory = work.wstring();
    options.creationFlags = BELOW_NORMAL_PRIORITY_CLASS;
    const ProcessResult result = RunProcess(options);
    ASSERT_EQ(result.exitCode, 0u) << result.err;
    const Report report = ParseProbeReport(result.out);
    EXPECT_EQ(Field(report, "cwd"), ToUtf8(FullPath(work)));
    EXPECT_EQ(Field(report, "module"),
              ToUtf8(FullPath(temp.path() / L"tool" / L"cache" / L"probe.exe")));
    // Wine 8 reports normal priority whatever class a process was created with, so there only
    // Windows sees a wrong class here.
    EXPECT_EQ(Field(report, "priority"), "0x20"); // NORMAL_PRIORITY_CLASS
    EXPECT_EQ(Field(report, "ctrlc"), "enabled");
}

TEST(ChildLaunch, StandardHandlesArePassedOn) {
    TempDir temp;
    const fs::path console = CopyLauncher(L"launcher_child_console", temp.path(), L"l.exe");
    for (StdHandles handles : {StdHandles::Pipes, StdHandles::Files}) {
        const char* kind = handles == StdHandles::Pipes ? "pipe" : "file";
        SCOPED_TRACE(kind);
        ProcessOptions options = Options(console, L"l");
        options.handles = handles;
        const ProcessResult result = RunProcess(options);
        ASSERT_EQ(result.exitCode, 0u) << result.err;
        EXPECT_EQ(result.err, "probe stderr\n");
        const Report report = ParseProbeReport(result.out);
        EXPECT_EQ(Field(report, "stdin"), "pipe"); // the test's input is a pipe in both cases
        EXPECT_EQ(Field(report, "stdout"), kind);
        EXPECT_EQ(Field(report, "stderr"), kind);
    }

    // A launcher without standard handles gives its child none. A console program would get a
    // console of its own from the system, so the child is a GUI program that reports to a file.
    // Started without arguments, in a folder with a space: the child's command line is the
    // launcher's path alone, in quotes.
    const fs::path gui = CopyLauncher(L"launcher_child_gui", temp.path() / L"a b", L"g.exe");
    const fs::path output = temp.path() / L"report.txt";
    ProcessOptions options = Options(gui, L"g");
    options.handles = StdHandles::None;
    options.environment = WithVariable(CurrentEnvironment(), L"PROBE_OUTPUT", output.wstring());
    const ProcessResult result = RunProcess(options);
    ASSERT_EQ(result.exitCode, 0u);
    const Report report = ParseProbeReport(ReadFileBytes(output));
    std::string quoted = "\"";
    quoted += ToUtf8(gui.wstring());
    quoted += '"'; // built piece by piece: GCC 12 warns falsely about "\"" + s + "\""
    EXPECT_EQ(Field(report, "cmdline"), quoted);
    EXPECT_EQ(Field(report, "stdin"), "null");
    EXPECT_EQ(Field(report, "stdout"), "null");
    EXPECT_EQ(Field(report, "stderr"), "null");
}

TEST(ChildLaunch, ExitCodeComesBackUnchanged) {
    TempDir temp;
    const fs::path launcher = CopyLauncher(L"launcher_child_console", temp.path(), L"l.exe");
    struct Case {
        const wchar_t* variable;
        const wchar_t* value;
        DWORD expected;
    };
    const Case cases[] = {
        {L"PROBE_EXIT_CODE", L"0", 0},
        {L"PROBE_EXIT_CODE", L"2", 2},
        {L"PROBE_EXIT_CODE", L"7", 7},
        {L"PROBE_EXIT_CODE", L"0xFFFFFFFF", 0xFFFFFFFF},
        // The status of an access violation. A real crash (PROBE_CRASH=1) gives the same code,
        // but Wine runs its debugger over it for some 15 seconds.
        {L"PROBE_EXIT_CODE", L"0xC0000005", 0xC0000005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(std::wstring(c.variable) + L"=" + c.value));
        ProcessOptions options = Options(launcher, L"l");
        options.environment = WithVariable(CurrentEnvironment(), c.variable, c.value);
        EXPECT_EQ(RunProcess(options).exitCode, c.expected);
    }
}

TEST(ChildLaunch, LaunchFailuresAreReportedAfterUnpacking) {
    // A first entry that is no program: everything is unpacked, then the launch fails.
    TempDir temp;
    const fs::path notes = CopyLauncher(L"launcher_child_not_program", temp.path(), L"n.exe");
    ProcessResult result = RunProcess(Options(notes, L"n"));
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(std::regex_match(
        result.err, std::regex(R"(Error, couldn't launch child \(\[Error 193\] [^\r\n]*\)\r\n)")))
        << result.err;
    EXPECT_TRUE(fs::is_regular_file(temp.path() / L"cache" / L"notes.txt"));
    EXPECT_TRUE(fs::is_regular_file(temp.path() / L"cache" / L"docs" / L"more.txt"));

    // An archive without entries, which the packer cannot make (it always has a program),
    // leaves the program's path empty, which no system starts.
    const fs::path empty = CopyLauncher(L"reliability_big", temp.path(), L"e.exe");
    PatchLauncherPayload(empty, WrapBlock(RawFrame(EncodeArchive({}))));
    result = RunProcess(Options(empty, L"e"));
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(std::regex_match(
        result.err, std::regex(R"(Error, couldn't launch child \(\[Error \d+\] [^\r\n]*\)\r\n)")))
        << result.err;
}

TEST(ChildLaunch, CommandLineUpToItsLimit) {
    // The child's line holds 32767 units and its NUL. The launcher's own path stands first in it,
    // longer than the one-letter program name of the launcher's own line, so one long argument
    // makes the child's line exactly as long as wanted while the launcher's stays below it.
    TempDir temp;
    const fs::path launcher = CopyLauncher(L"launcher_child_console", temp.path(), L"l.exe");
    const std::string probeLine =
        Field(ParseProbeReport(RunProcess(Options(launcher, L"l x")).out), "cmdline");
    ASSERT_GT(probeLine.size(), 2u);
    const std::size_t prefix = FromUtf8(probeLine).size() - 2; // the launcher's path, as written

    const auto run = [&](std::size_t childLength) {
        const std::wstring argument(childLength - prefix - 1, L'a');
        return RunProcess(Options(launcher, L"l " + argument));
    };
    // 32766 units is the most that Windows's CreateProcessW takes: the child gets it all.
    ProcessResult result = run(32766);
    ASSERT_EQ(result.exitCode, 0u) << result.err;
    Report report = ParseProbeReport(result.out);
    ASSERT_EQ(report.arguments.size(), 2u);
    EXPECT_EQ(report.arguments[1], std::string(32766 - prefix - 1, 'a'));

    // 32767 units still fit the launcher's line. Windows's CreateProcessW refuses it (a launch
    // failure, exit code 2); Wine cuts it short and starts the child. Either way the launcher
    // does not stop at its own limit.
    result = run(32767);
    EXPECT_EQ(result.err.find("internal limit"), std::string::npos) << result.err;
    EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 2) << result.exitCode;
    std::cout << "32767 units: exit code " << result.exitCode << ", the child's line has "
              << FromUtf8(Field(ParseProbeReport(result.out), "cmdline")).size() << " units\n";

    // One more does not fit: the launcher stops with its internal-limit line and ends
    // abnormally, and no child runs.
    result = run(32768);
    EXPECT_EQ(
        result.err,
        "Error, internal limit: the child's command line is longer than 32767 characters.\r\n");
    EXPECT_EQ(result.exitCode, 3u);
    EXPECT_EQ(result.out, "");
}

} // namespace
} // namespace pyxaro::test
