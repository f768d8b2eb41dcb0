// A console launcher started as a shell would start it: by a console program, without
// redirection (the launcher and its child then share the starter's console) and with pipes.
// Console events need a real console, which Wine gives a program only when a terminal stands
// behind it, so ctest runs this program under `script` (see CMakeLists.txt); without a console
// the tests that need one are skipped with a note saying so.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "launchers.h"
#include "test_process.h"

namespace pyxaro::test {
namespace {

namespace fs = std::filesystem;

// The ids in the probe's "console=" field.
bool Lists(const std::string& ids, DWORD id) {
    std::size_t at = 0;
    while (at <= ids.size()) {
        std::size_t end = std::min(ids.find(',', at), ids.size());
        if (ids.compare(at, end - at, std::to_string(id)) == 0) {
            return true;
        }
        at = end + 1;
    }
    return false;
}

bool HasConsole() {
    DWORD ids[8];
    return GetConsoleProcessList(ids, 8) > 0;
}

struct Started {
    PROCESS_INFORMATION info{};
    ~Started() {
        if (info.hProcess != nullptr) {
            TerminateProcess(info.hProcess, 1);
            CloseHandle(info.hProcess);
        }
    }
};

// Starts the console launcher without redirection: no handles, no flags, so it attaches to
// this program's console and joins its process group, as under cmd.exe.
void StartShared(Started& started, const fs::path& launcher,
                 const std::vector<std::wstring>& environment) {
    std::vector<wchar_t> block;
    for (const std::wstring& entry : environment) {
        block.insert(block.end(), entry.begin(), entry.end());
        block.push_back(0);
    }
    block.push_back(0);
    std::wstring commandLine = L"cl.exe x";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    ASSERT_TRUE(CreateProcessW(launcher.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                               CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup,
                               &started.info))
        << GetLastError();
    CloseHandle(started.info.hThread);
}

DWORD Wait(Started& started, DWORD milliseconds) {
    if (WaitForSingleObject(started.info.hProcess, milliseconds) != WAIT_OBJECT_0) {
        return 0xDEADBEEF;
    }
    DWORD code = 0;
    GetExitCodeProcess(started.info.hProcess, &code);
    return code;
}

class ConsoleLauncher : public ::testing::Test {
  protected:
    void SetUp() override {
        launcher_ = CopyLauncher(L"console_launcher_probe", temp_.path(), L"cl.exe");
        report_ = temp_.path() / L"report.txt";
    }
    std::vector<std::wstring> Environment(const wchar_t* name = nullptr,
                                          const wchar_t* value = nullptr) const {
        auto env = WithVariable(CurrentEnvironment(), L"PROBE_OUTPUT", report_.wstring());
        return name != nullptr ? WithVariable(env, name, value) : env;
    }
    TempDir temp_;
    fs::path launcher_;
    fs::path report_;
};

TEST_F(ConsoleLauncher, SharesTheStartersConsoleAndReturnsAll32BitsOfTheExitCode) {
    if (!HasConsole()) {
        GTEST_SKIP() << "this program has no console (Wine gives one only with a terminal)";
    }
    Started started;
    StartShared(started, launcher_, Environment(L"PROBE_EXIT_CODE", L"0xC0000135"));
    EXPECT_EQ(Wait(started, 60000), 0xC0000135u);
    const ProbeReport report = ParseProbeReport(ReadFileBytes(report_));
    // The child is attached to the console of this program, which the launcher shares too.
    const std::string& console = report.fields.at("console");
    EXPECT_TRUE(Lists(console, GetCurrentProcessId())) << "console=" << console;
    EXPECT_TRUE(Lists(console, started.info.dwProcessId)) << "console=" << console;
    EXPECT_EQ(report.arguments.at(1), "x");
}

TEST_F(ConsoleLauncher, PassesPipedOutputOnByteForByte) {
    ProcessOptions options;
    options.application = launcher_.wstring();
    options.commandLine = L"cl \"\" \"a b\"";
    options.environment = Environment(L"PROBE_EXIT_CODE", L"0xFFFFFFFE");
    const ProcessResult result = RunProcess(options);
    EXPECT_EQ(result.exitCode, 0xFFFFFFFEu);
    // The probe writes the same report to its file and to its standard output, which reached
    // the pipe through the launcher untouched: no console translation, no CR added.
    EXPECT_EQ(result.out, ReadFileBytes(report_));
    EXPECT_EQ(result.err, "probe stderr\n");
    const ProbeReport report = ParseProbeReport(result.out);
    EXPECT_EQ(report.fields.at("stdout"), "pipe");
    const std::vector<std::string> arguments = {ToUtf8(launcher_.wstring()), "", "a b"};
    EXPECT_EQ(report.arguments, arguments);
}

// Receives this program's own share of the Ctrl+C or Ctrl+Break sent to the whole console, so that
// the test goes on; the launcher and its child get theirs.
BOOL WINAPI SwallowCtrl(DWORD event) {
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

// Sends the event to the console's whole process group (this program, the launcher and its
// child) while the child sleeps; returns the launcher's exit code, or nothing when the system
// refuses to send the event.
std::optional<DWORD> InterruptedLauncherExit(const fs::path& launcher, const fs::path& report,
                                             const std::vector<std::wstring>& environment,
                                             DWORD event, std::chrono::nanoseconds& took) {
    Started started;
    StartShared(started, launcher, environment);
    // The probe writes its report once its handler is in place.
    for (int i = 0; i < 600 && ReadFileBytes(report).find("module=") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(ReadFileBytes(report).find("module="), std::string::npos);
    const auto sent = std::chrono::steady_clock::now();
    if (!GenerateConsoleCtrlEvent(event, 0)) {
        const DWORD error = GetLastError();
        // Ends the child and the launcher, which would otherwise outlive the test.
        GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        Wait(started, 30000);
        SetLastError(error);
        return std::nullopt;
    }
    const DWORD code = Wait(started, 30000);
    took = std::chrono::steady_clock::now() - sent;
    return code;
}

TEST_F(ConsoleLauncher, CtrlCAndCtrlBreakReachTheChildAndTheLauncherEndsWithItsCode) {
    if (!HasConsole()) {
        GTEST_SKIP() << "this program has no console (Wine gives one only with a terminal)";
    }
    ASSERT_TRUE(SetConsoleCtrlHandler(SwallowCtrl, TRUE));
    const auto environment =
        WithVariable(Environment(L"PROBE_SLEEP_MS", L"120000"), L"PROBE_CTRL_EXIT", L"42");
    std::chrono::nanoseconds took{};
    // The child's handler ends it at once with 42, well within the launcher's grace, and the
    // launcher ends with the child's code: its handler takes the event as handled, so the
    // system's default handler does not end it first (under Wine with 0, on Windows with the
    // Ctrl+C status).
    std::optional<DWORD> code =
        InterruptedLauncherExit(launcher_, report_, environment, CTRL_C_EVENT, took);
    ASSERT_TRUE(code.has_value()) << "Ctrl+C not sent, error " << GetLastError();
    EXPECT_EQ(*code, 42u);
    EXPECT_LT(took, std::chrono::seconds(4));

    fs::remove(report_);
    code = InterruptedLauncherExit(launcher_, report_, environment, CTRL_BREAK_EVENT, took);
    SetConsoleCtrlHandler(SwallowCtrl, FALSE);
    if (!code) {
        // Wine's GenerateConsoleCtrlEvent refuses Ctrl+Break; Windows sends it like Ctrl+C.
        std::printf("note: the system refused to send Ctrl+Break (error %lu); only Ctrl+C was "
                    "tried\n",
                    GetLastError());
        return;
    }
    EXPECT_EQ(*code, 42u);
    EXPECT_LT(took, std::chrono::seconds(4));
}

} // namespace
} // namespace pyxaro::test
