// A launcher started to keep running: its probe child writes its report to a file and sleeps,
// and the test acts while it runs. The processes are ended and waited for when it goes.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "launchers.h"
#include "test_process.h"

namespace pyxaro::test {

// A process handle that may end the process and waits for it.
struct OwnedProcess {
    HANDLE handle = nullptr;
    OwnedProcess() = default;
    explicit OwnedProcess(DWORD pid)
        : handle(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid)) {}
    OwnedProcess(OwnedProcess&& other) noexcept : handle(other.handle) { other.handle = nullptr; }
    OwnedProcess(const OwnedProcess&) = delete;
    OwnedProcess& operator=(const OwnedProcess&) = delete;
    ~OwnedProcess() {
        if (handle != nullptr) {
            TerminateProcess(handle, 9);
            WaitForSingleObject(handle, 10000);
            CloseHandle(handle);
        }
    }
    // Whether the process has ended within the time.
    bool Ends(DWORD milliseconds) const {
        return WaitForSingleObject(handle, milliseconds) == WAIT_OBJECT_0;
    }
};

struct RunningProbe {
    OwnedProcess launcher;
    OwnedProcess child;
    std::string report;
};

// Starts the launcher with the probe's variables (the report goes to reportFile), waits until
// the report is complete and holds the launcher and its child.
inline RunningProbe StartProbe(const std::filesystem::path& launcher,
                               const std::filesystem::path& reportFile,
                               const std::vector<std::pair<std::wstring, std::wstring>>& extra,
                               DWORD sleepMs = 60000) {
    std::vector<std::wstring> env = CurrentEnvironment();
    env = WithVariable(env, L"PROBE_OUTPUT", reportFile.wstring());
    env = WithVariable(env, L"PROBE_SLEEP_MS", std::to_wstring(sleepMs));
    for (const auto& [name, value] : extra) {
        env = WithVariable(env, name, value);
    }
    ProcessOptions options;
    options.application = launcher.wstring();
    options.commandLine = Quote(launcher.wstring());
    options.environment = env;
    options.handles = StdHandles::None;
    PROCESS_INFORMATION info = StartProcess(options);
    CloseHandle(info.hThread);
    RunningProbe running;
    running.launcher.handle = info.hProcess;

    // The probe writes the whole report at once and closes the file before it sleeps.
    for (int i = 0; i < 400; ++i) {
        std::string text = ReadFileBytes(reportFile);
        if (text.find("module=") != std::string::npos && text.back() == '\n') {
            running.report = text;
            break;
        }
        Sleep(50);
    }
    EXPECT_FALSE(running.report.empty()) << "the probe wrote no report";
    if (auto pid = ProbeValue(running.report, "pid")) {
        running.child.handle = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE,
                                           static_cast<DWORD>(std::stoul(*pid)));
    }
    return running;
}

} // namespace pyxaro::test
