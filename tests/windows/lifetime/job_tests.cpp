// END_CHILD_WITH_LAUNCHER: a launcher ended from outside takes its child with it, but not what
// the child started; without the setting the child keeps running. A launcher that itself runs
// in a job still starts its child.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "running_probe.h"

namespace pyxaro::test {
namespace {

namespace fs = std::filesystem;

struct EndCase {
    const wchar_t* launcher;
    bool childEnds;
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << ToUtf8(c.launcher);
}

class LauncherEnded : public testing::TestWithParam<EndCase> {};

TEST_P(LauncherEnded, ChildFollowsOnlyWithTheSetting) {
    TempDir temp;
    const fs::path launcher = CopyLauncher(GetParam().launcher, temp.path());
    RunningProbe running =
        StartProbe(launcher, temp.path() / L"report.txt", {{L"PROBE_SPAWN", L"1"}});
    auto spawned = ProbeValue(running.report, "spawned");
    ASSERT_TRUE(spawned.has_value()) << running.report;
    OwnedProcess grandchild(static_cast<DWORD>(std::stoul(*spawned)));
    ASSERT_NE(running.child.handle, nullptr);
    ASSERT_NE(grandchild.handle, nullptr);

    ASSERT_TRUE(TerminateProcess(running.launcher.handle, 9));
    ASSERT_TRUE(running.launcher.Ends(10000));
    EXPECT_EQ(running.child.Ends(1000), GetParam().childEnds);
    // What the child started is never in the job: an updater or a browser stays.
    EXPECT_FALSE(grandchild.Ends(0));
}

INSTANTIATE_TEST_SUITE_P(Settings, LauncherEnded,
                         testing::Values(EndCase{L"launcher_end_child", true},
                                         EndCase{L"launcher_child_console", false}),
                         [](const testing::TestParamInfo<EndCase>& info) {
                             return info.param.childEnds ? std::string("EndChild")
                                                         : std::string("KeepChild");
                         });

TEST(LauncherInJob, StartsItsChildInsideAJobWithoutBreakaway) {
    // The starter's job allows neither breakaway nor anything else; it ends whatever is left in
    // it when this test closes it.
    HANDLE outer = CreateJobObjectW(nullptr, nullptr);
    ASSERT_NE(outer, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ASSERT_TRUE(
        SetInformationJobObject(outer, JobObjectExtendedLimitInformation, &limits, sizeof limits));

    TempDir temp;
    const fs::path launcher = CopyLauncher(L"launcher_end_child", temp.path());
    ProcessOptions options;
    options.application = launcher.wstring();
    options.commandLine = Quote(launcher.wstring());
    options.environment = WithVariable(CurrentEnvironment(), L"PROBE_EXIT_CODE", L"7");
    options.handles = StdHandles::None;
    options.creationFlags = CREATE_SUSPENDED;
    PROCESS_INFORMATION info = StartProcess(options);
    EXPECT_TRUE(AssignProcessToJobObject(outer, info.hProcess));
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);

    ASSERT_EQ(WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
    DWORD exitCode = 0;
    GetExitCodeProcess(info.hProcess, &exitCode);
    EXPECT_EQ(exitCode, 7u) << "the child did not run";
    CloseHandle(info.hProcess);
    CloseHandle(outer);
}

} // namespace
} // namespace pyxaro::test
