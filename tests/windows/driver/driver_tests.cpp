// The start-up sequence seen from outside: where the standard configuration unpacks, what the
// child finds of the PYXARO_ variables that the launcher inherited, and the child's exit code
// passed on unchanged.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "base/buffers.h"
#include "start/driver.h"
#include "launchers.h"
#include "test_process.h"

namespace pyxaro::test {
namespace {

std::vector<std::wstring> InheritedRunValues() {
    auto env = CurrentEnvironment();
    env = WithVariable(env, L"PYXARO_ONEFILE_START", L"133000000000000000");
    env = WithVariable(env, L"PYXARO_ONEFILE_TIME_US", L"123456");
    env = WithVariable(env, L"PYXARO_ONEFILE_RANDOM", L"inheritedAA");
    // Not a number: {PID} would stop the launcher if this value were still there.
    env = WithVariable(env, L"PYXARO_ONEFILE_PARENT", L"12x");
    return env;
}

void ExpectOnlyParentReachesChild(const ProcessResult& result) {
    EXPECT_EQ(ProbeValue(result.out, "env:PYXARO_ONEFILE_PARENT"),
              std::to_string(result.processId));
    for (const char* name :
         {"PYXARO_ONEFILE_START", "PYXARO_ONEFILE_TIME_US", "PYXARO_ONEFILE_RANDOM"}) {
        EXPECT_EQ(ProbeValue(result.out, std::string("env:") + name), std::nullopt) << name;
    }
}

// The standard configuration unpacks below the user's local application-data folder, into
// "Calderix\Runtime\Tarnwyn\1.6.0", and starts the probe from there.
TEST(Driver, DefaultTargetDirectoryAndInheritedValues) {
    wchar_t appData[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData),
              S_OK);
    auto exe = TestBinaryDir() / L"launcher_default.exe";
    auto result = RunLauncher(exe, StdHandles::Pipes, InheritedRunValues());
    ASSERT_EQ(result.exitCode, 0u) << result.out << result.err;
    EXPECT_EQ(ProbeValue(result.out, "module"),
              ToUtf8(std::wstring(appData) + L"\\Calderix\\Runtime\\Tarnwyn\\1.6.0\\probe.exe"));
    ExpectOnlyParentReachesChild(result);
}

// An inherited PYXARO_ONEFILE_PARENT is replaced by the launcher's own id before the first
// expansion: {PID} gives that id, and so does the variable in the child.
TEST(Driver, PidIsTheLaunchersOwn) {
    TempDir temp;
    auto exe = CopyLauncher(L"launcher_pid", temp.path());
    auto result = RunLauncher(exe, StdHandles::Pipes, InheritedRunValues());
    ASSERT_EQ(result.exitCode, 0u) << result.out << result.err;
    EXPECT_EQ(ProbeValue(result.out, "module"),
              ToUtf8((temp.path() / std::to_wstring(result.processId) / L"probe.exe").wstring()));
    ExpectOnlyParentReachesChild(result);
}

// The child's exit code, all 32 bits, is the launcher's.
TEST(Driver, ChildExitCodeIsReturnedUnchanged) {
    auto exe = TestBinaryDir() / L"launcher_default.exe";
    for (DWORD code : {0u, 2u, 0x80000001u}) {
        auto env = WithVariable(CurrentEnvironment(), L"PROBE_EXIT_CODE", std::to_wstring(code));
        EXPECT_EQ(RunLauncher(exe, StdHandles::None, env).exitCode, code);
    }
}

// The TargetDirectory becomes a full path before anything is unpacked: a relative spec is taken
// from the current folder, '/' becomes '\' and '..' is folded. A full path of 4095 units fits
// the buffer with its NUL; one of 4096 stops the launcher at its internal limit.
TEST(NormaliseTargetDirectory, FullPathOfAtMost4095Units) {
    TempDir dir;
    std::array<wchar_t, 4096> saved{};
    GetCurrentDirectoryW(4096, saved.data());
    ASSERT_TRUE(SetCurrentDirectoryW(dir.path().c_str()));
    const std::wstring base = FullPath(dir.path());

    PathBuffer target{};
    ASSERT_TRUE(WideCopy(target.data(), PathCapacity, L"rel/a/../cache"));
    NormaliseTargetDirectory(target);
    EXPECT_EQ(std::wstring(target.data()), base + L"\\rel\\cache");

    const std::wstring fits(4095 - base.size() - 1, L'x');
    ASSERT_TRUE(WideCopy(target.data(), PathCapacity, fits.c_str()));
    NormaliseTargetDirectory(target);
    EXPECT_EQ(std::wstring(target.data()), base + L"\\" + fits);

    const std::wstring over = fits + L"x";
    ASSERT_TRUE(WideCopy(target.data(), PathCapacity, over.c_str()));
    EXPECT_EXIT(NormaliseTargetDirectory(target), testing::ExitedWithCode(3),
                "^Error, internal limit: target directory has no full path of at most 4095 "
                "characters");
    SetCurrentDirectoryW(saved.data());
}

} // namespace
} // namespace pyxaro::test
