// The run-time override of {CACHE_DIR}: a launcher built with TARGET_OVERRIDE_VARIABLE takes
// the variable's value in place of the local application-data folder when it is set and not
// empty, refuses a value that is not a full path, and checks the folder it leads to as any
// cache directory (one that others may write to is refused).
#include <windows.h>
#include <sddl.h>
#include <shlobj.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "launchers.h"
#include "planting.h"
#include "test_process.h"

namespace pyxaro::test {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t Variable[] = L"ONEFILE_TEST_CACHE";
// Below {CACHE_DIR}, as the test launcher's target spec has it.
const fs::path Below = fs::path(L"Pyxaro Override Test") / L"app";

ProcessResult RunWith(const fs::path& exe, const std::optional<std::wstring>& value,
                      const fs::path& currentDirectory) {
    return RunLauncher(exe, StdHandles::Pipes, WithVariable(CurrentEnvironment(), Variable, value),
                       currentDirectory);
}

fs::path LocalAppData() {
    wchar_t appData[MAX_PATH];
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData),
              S_OK);
    return appData;
}

TEST(CacheOverride, SetEmptyAndUnset) {
    TempDir temp;
    const fs::path exe = CopyLauncher(L"launcher_cache_override", temp.path() / L"bin");
    const fs::path elsewhere = temp.path() / L"elsewhere";
    const fs::path standard = LocalAppData() / Below;
    struct Case {
        const char* what;
        std::optional<std::wstring> value;
        fs::path cache; // where the probe runs from
    };
    const Case cases[] = {
        {"unset", std::nullopt, standard},
        {"empty", L"", standard},
        {"a full path", elsewhere.wstring(), elsewhere / Below},
        {"a full path with a separator at the end", elsewhere.wstring() + L"\\", elsewhere / Below},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessResult result = RunWith(exe, c.value, temp.path());
        ASSERT_EQ(result.exitCode, 0u) << result.err;
        EXPECT_EQ(ProbeValue(result.out, "module"), ToUtf8(FullPath(c.cache / L"probe.exe")));
    }
    fs::remove_all(standard.parent_path());
}

// A relative value would resolve against the current folder of whoever starts the launcher:
// refused, with nothing made anywhere.
TEST(CacheOverride, ValueThatIsNotAFullPathIsRefused) {
    for (const wchar_t* value : {L"cache", L"\\cache", L"C:cache"}) {
        SCOPED_TRACE(ToUtf8(value));
        TempDir temp;
        const fs::path exe = CopyLauncher(L"launcher_cache_override", temp.path());
        const ProcessResult result = RunWith(exe, value, temp.path());
        EXPECT_EQ(result.exitCode, 2u);
        EXPECT_EQ(result.err,
                  "Error, the cache folder in ONEFILE_TEST_CACHE is not a full path: '" +
                      ToUtf8(value) + "'.\r\n");
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(FolderNames(temp.path()), std::vector<std::wstring>{exe.filename().wstring()});
    }
}

// The folder the value leads to is checked as any cache directory: one whose DACL lets
// Everyone write is refused before anything in it is looked at (Wine reports the DACL set here
// as the Unix mode it turns it into).
TEST(CacheOverride, FolderOthersMayWriteToIsRefused) {
    TempDir temp;
    const fs::path exe = CopyLauncher(L"launcher_cache_override", temp.path() / L"bin");
    const fs::path cache = temp.path() / L"shared" / Below;
    fs::create_directories(cache);
    SetDacl(cache, L"D:P(A;OICI;FA;;;WD)");

    const ProcessResult result = RunWith(exe, (temp.path() / L"shared").wstring(), temp.path());
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(result.out, "Error, target directory is writable by other users.\r\n");
    EXPECT_TRUE(fs::is_empty(cache));
}

} // namespace
} // namespace pyxaro::test
