// ConsoleControlHandler against real child processes. Console events need a console, which the
// tests under Wine do not have, so the handler is called directly on a thread of its own, as the
// system would call it; the child is published the way RunChild publishes it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "child/child.h"
#include "test_process.h"

namespace pyxaro::test {
namespace {

constexpr DWORD HandledEvents[] = {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT,
                                   CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT};

// A probe child that sleeps, then exits with the given code. Only its process handle is kept.
// With a report file, returns once the probe has written it, that is once it is about to
// sleep: a process start can take seconds on a loaded machine, and a test that measures the
// child's sleep against the handler's grace must not count that start.
HANDLE StartChild(DWORD sleepMs, DWORD exitCode, const std::filesystem::path& report = {}) {
    ProcessOptions options;
    options.application = (TestBinaryDir() / L"probe_console.exe").wstring();
    options.commandLine = L"probe";
    options.handles = StdHandles::None;
    options.environment = WithVariable(
        WithVariable(CurrentEnvironment(), L"PROBE_SLEEP_MS", std::to_wstring(sleepMs)),
        L"PROBE_EXIT_CODE", std::to_wstring(exitCode));
    if (!report.empty()) {
        options.environment = WithVariable(*options.environment, L"PROBE_OUTPUT", report.wstring());
    }
    PROCESS_INFORMATION info = StartProcess(options);
    CloseHandle(info.hThread);
    // The probe writes its whole report at once and closes the file before it sleeps.
    for (int i = 0; !report.empty() && i < 600; ++i) {
        std::string text = ReadFileBytes(report);
        if (!text.empty() && text.back() == '\n') {
            break;
        }
        Sleep(50);
    }
    return info.hProcess;
}

bool Running(HANDLE process) {
    return WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

DWORD ExitCode(HANDLE process) {
    DWORD code = 0xDEADBEEF;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    return code;
}

// Milliseconds from the ended process's exit time to now.
std::uint64_t MillisecondsSinceExit(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{}, now{};
    EXPECT_TRUE(GetProcessTimes(process, &created, &exited, &kernel, &user));
    GetSystemTimeAsFileTime(&now);
    auto ticks = [](FILETIME t) {
        return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return ticks(now) > ticks(exited) ? (ticks(now) - ticks(exited)) / 10000 : 0;
}

BOOL CallHandler(DWORD event) {
    BOOL result = TRUE;
    std::thread([&] { result = ConsoleControlHandler(event); }).join();
    return result;
}

TEST(ConsoleControlHandler, WithoutAChildDoesNothing) {
    // Before any child was started (each test runs in a process of its own): during unpacking,
    // every event takes the system's default course, which ends the launcher on Ctrl+C.
    for (DWORD event : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 0xFFFFFFFFu}) {
        EXPECT_EQ(CallHandler(event), FALSE) << "event " << event;
    }
}

std::uint64_t MillisecondsSince(std::uint64_t start) {
    return GetTickCount64() - start;
}

// A child that needs about 3.5 s more is left to end on its own: the handler returns when it
// has ended, well within the 5 s grace, and its exit code is its own.
TEST(ConsoleControlHandler, LeavesAChildThatEndsWithinTheGraceAlone) {
    for (DWORD event : HandledEvents) {
        SCOPED_TRACE("event " + std::to_string(event));
        TempDir dir;
        HANDLE child = StartChild(3500, 7, dir.path() / L"report.txt");
        ASSERT_TRUE(Running(child)) << "the probe ended before its sleep";
        PublishChild(child);
        // Ctrl+C and Ctrl+Break are handled, so that the launcher ends with the child's code.
        EXPECT_EQ(CallHandler(event), event <= CTRL_BREAK_EVENT ? TRUE : FALSE);
        // The handler returned as soon as the child had ended, not at the end of the grace.
        // Measured from the child's own exit time, so that a slow start of the child on a
        // loaded machine does not count.
        EXPECT_LT(MillisecondsSinceExit(child), 1200u) << "the handler outlasted the child";
        // The handler waited for the child, which ended on its own with its own code.
        EXPECT_FALSE(Running(child));
        EXPECT_EQ(ExitCode(child), 7u);
        WithdrawAndCloseChild();
        // Once withdrawn, the handle is no longer the handler's business; Ctrl+C and Ctrl+Break
        // stay handled, since the launcher is about to end with the child's code.
        EXPECT_EQ(CallHandler(event), event <= CTRL_BREAK_EVENT ? TRUE : FALSE);
    }
}

TEST(ConsoleControlHandler, TerminatesAChildStillRunningAfterTheGrace) {
    for (DWORD event : {CTRL_C_EVENT, CTRL_CLOSE_EVENT}) {
        SCOPED_TRACE("event " + std::to_string(event));
        HANDLE child = StartChild(120000, 7);
        PublishChild(child);
        // As in RunChild: the main thread waits without a limit, reads the exit code and
        // withdraws the handle while the handler runs on its own thread.
        BOOL result = TRUE;
        const std::uint64_t start = GetTickCount64();
        std::thread handler([&] { result = ConsoleControlHandler(event); });
        EXPECT_EQ(WaitForSingleObject(child, INFINITE), WAIT_OBJECT_0);
        // Terminated after the grace of about 5 s, not before and not much later.
        const std::uint64_t elapsed = MillisecondsSince(start);
        EXPECT_GE(elapsed, 4500u);
        EXPECT_LT(elapsed, 9000u);
        EXPECT_EQ(ExitCode(child), 0u);
        WithdrawAndCloseChild();
        handler.join();
        // A killed child's code (0) must not become the launcher's: the default handler ends it.
        EXPECT_EQ(result, FALSE);
    }
}

TEST(ConsoleControlHandler, IgnoresOtherEvents) {
    HANDLE child = StartChild(120000, 7);
    PublishChild(child);
    for (DWORD event : {3u, 4u, 7u, 8u, 100u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        EXPECT_EQ(CallHandler(event), FALSE) << "event " << event;
        EXPECT_TRUE(Running(child)) << "event " << event;
    }
    TerminateProcess(child, 0x55);
    WaitForSingleObject(child, INFINITE);
    WithdrawAndCloseChild();
}

} // namespace
} // namespace pyxaro::test
