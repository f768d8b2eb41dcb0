// The progress display of a long unpack, seen as a user would see it: the window of a windowed
// launcher on a slowed cold start (found by its class and title, with its text and bar), none on
// a warm start or with the display turned off, and none left when the child starts; a console
// launcher's line shows on its console and never reaches its redirected streams. ctest runs this
// program with a display of its own (with_display.sh starts a virtual X server under Wine) and a
// terminal (`script`), which gives it a console under Wine.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "launchers.h"
#include "progress/progress.h"
#include "test_process.h"

namespace pyxaro::test {
namespace {

namespace fs = std::filesystem;

// Under Wine the first program that needs the desktop starts the process that keeps it
// (explorer.exe), which inherits that program's handles: were that a launcher whose output the
// test reads through pipes, the pipes would never end. This program asks for it first.
class Desktop : public testing::Environment {
    void SetUp() override { GetDesktopWindow(); }
};
testing::Environment* const DesktopEnvironment = testing::AddGlobalTestEnvironment(new Desktop);

// The product of the test launchers, the window's title.
constexpr wchar_t Product[] = L"Harbor Chart";
constexpr wchar_t Text[] = L"Preparing Harbor Chart for its first start";

// What a poll of the screen saw while a launcher ran.
struct Seen {
    ProcessResult result;
    bool window = false;      // a window of the class and title, of the launcher's process
    bool text = false;        // ... with the text
    bool bar = false;         // ... and a progress bar
    int largestPosition = -1; // the bar's largest position seen
};

// Runs the launcher copy and looks for its window every 10 ms until it ends.
Seen RunAndWatch(const fs::path& exe, StdHandles handles = StdHandles::Pipes) {
    ProcessOptions options;
    options.application = exe.wstring();
    options.commandLine = Quote(exe.wstring());
    options.handles = handles;
    options.environment = Environment({{L"PROBE_FIND_WINDOW", ProgressWindowClass}});
    Seen seen;
    std::atomic<bool> ended{false};
    std::atomic<DWORD> processId{0};
    std::thread run([&] {
        seen.result = RunProcess(options);
        ended = true;
    });
    while (!ended) {
        HWND window = FindWindowW(ProgressWindowClass, Product);
        if (window != nullptr) {
            seen.window = true;
            seen.text = seen.text || FindWindowExW(window, nullptr, L"Static", Text) != nullptr;
            HWND bar = FindWindowExW(window, nullptr, PROGRESS_CLASSW, nullptr);
            if (bar != nullptr) {
                seen.bar = true;
                int position = static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0));
                seen.largestPosition = std::max(seen.largestPosition, position);
            }
        }
        Sleep(10);
    }
    run.join();
    return seen;
}

TEST(ProgressWindow, ShownOnASlowColdStartAndGoneBeforeTheChildStarts) {
    TempDir dir;
    const fs::path exe = CopyLauncher(L"progress_slow", dir.path());
    const Seen cold = RunAndWatch(exe);
    ASSERT_EQ(cold.result.exitCode, 0u) << cold.result.err;
    EXPECT_TRUE(cold.window) << "no window of the class and title appeared";
    EXPECT_TRUE(cold.text);
    EXPECT_TRUE(cold.bar);
    EXPECT_GT(cold.largestPosition, 0) << "the bar never moved";
    EXPECT_EQ(ProbeValue(cold.result.out, "window"), "none") << "the child saw the window";
    EXPECT_EQ(cold.result.err, "probe stderr\n");
    EXPECT_EQ(FindWindowW(ProgressWindowClass, nullptr), nullptr);
}

TEST(ProgressWindow, NoneOnAWarmStartOrWithTheDisplayOff) {
    struct Case {
        const char* what;
        const wchar_t* launcher;
        int starts; // the last one is watched
    };
    const Case cases[] = {
        // The entry index finds every file in place before anything could be shown.
        {"warm start", L"progress_slow", 2},
        // Without an index the walk over the archive is as slow as a cold start's, but writes
        // nothing.
        {"warm start without an entry index", L"progress_noindex", 2},
        {"PROGRESS OFF, cold start", L"progress_off", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path exe = CopyLauncher(c.launcher, dir.path());
        for (int i = 1; i < c.starts; ++i) {
            ASSERT_EQ(RunLauncher(exe).exitCode, 0u);
        }
        const Seen seen = RunAndWatch(exe);
        ASSERT_EQ(seen.result.exitCode, 0u) << seen.result.err;
        EXPECT_FALSE(seen.window);
        EXPECT_EQ(ProbeValue(seen.result.out, "window"), "none");
    }
}

// A console launcher whose standard error is not a console (a pipe, a file) shows no line and
// no window: its streams hold the child's output alone, byte for byte.
TEST(ProgressLine, NothingOnRedirectedStreams) {
    for (StdHandles handles : {StdHandles::Pipes, StdHandles::Files}) {
        SCOPED_TRACE(handles == StdHandles::Pipes ? "pipes" : "files");
        TempDir dir;
        const fs::path exe = CopyLauncher(L"progress_console", dir.path());
        const Seen seen = RunAndWatch(exe, handles);
        ASSERT_EQ(seen.result.exitCode, 0u) << seen.result.err;
        EXPECT_FALSE(seen.window);
        EXPECT_EQ(seen.result.out.rfind("cmdline=", 0), 0u) << seen.result.out;
        EXPECT_EQ(seen.result.err, "probe stderr\n");
    }
}

// The text on the console's row at, through a handle of the console's screen buffer.
std::wstring ConsoleRow(HANDLE console, SHORT row) {
    wchar_t text[512] = {};
    DWORD got = 0;
    ReadConsoleOutputCharacterW(console, text, 511, COORD{0, row}, &got);
    return std::wstring(text, got);
}

// A console launcher whose standard error is the console draws its line there while it
// unpacks and wipes it before the child starts: the child's first line then stands at the
// start of the same row. Under Wine a console exists only with a terminal behind the program;
// ctest gives it one with `script`.
TEST(ProgressLine, OnTheConsoleWhileUnpackingThenWiped) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inheritable, OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) {
        GTEST_SKIP() << "no console: under Wine, run this program with a terminal behind it";
    }
    // A fresh row, at the start.
    DWORD written = 0;
    WriteConsoleW(console, L"\n", 1, &written, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ASSERT_TRUE(GetConsoleScreenBufferInfo(console, &info));
    const SHORT row = info.dwCursorPosition.Y;

    TempDir dir;
    const fs::path exe = CopyLauncher(L"progress_console", dir.path());
    const fs::path report = dir.path() / L"report.txt";
    std::vector<wchar_t> environment;
    for (const std::wstring& entry : Environment({{L"PROBE_OUTPUT", report.wstring()}})) {
        environment.insert(environment.end(), entry.begin(), entry.end());
        environment.push_back(0);
    }
    environment.push_back(0);
    // The report goes to the null device, the probe's error line and the progress line to the
    // console.
    HANDLE null = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inheritable, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null;
    startup.hStdOutput = null;
    startup.hStdError = console;
    std::wstring commandLine = Quote(exe.wstring());
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                               CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup,
                               &process))
        << GetLastError();
    CloseHandle(process.hThread);
    const std::wstring line = Text + std::wstring(L": ");
    bool seen = false;
    while (WaitForSingleObject(process.hProcess, 10) == WAIT_TIMEOUT) {
        seen = seen || ConsoleRow(console, row).rfind(line, 0) == 0;
    }
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(null);
    const std::wstring after = ConsoleRow(console, row);
    CloseHandle(console);

    EXPECT_EQ(exitCode, 0u);
    EXPECT_TRUE(seen) << "the progress line never appeared";
    EXPECT_EQ(after.rfind(L"probe stderr", 0), 0u) << ToUtf8(after);
    EXPECT_EQ(after.find(L"Preparing"), std::wstring::npos) << ToUtf8(after);
    EXPECT_EQ(ProbeValue(ReadFileBytes(report), "stderr"), "char");
}

} // namespace
} // namespace pyxaro::test
