// What someone else may do to the cache while or before a launcher works in it: plant links and
// hard links in place of its files, swap the cache folder while its files are checked, end a
// start half-way through a write, hold a file that must be replaced. Nothing outside the cache
// may change, and the program that runs is the one the launcher wrote, or none.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "launchers.h"
#include "planting.h"
#include "test_process.h"

namespace pyxaro::test {
namespace {

namespace fs = std::filesystem;

const char ReadmeText[] = "The archive's readme.\n";

Installed InstallSecurityLauncher(const fs::path& dir) {
    return Install(dir, L"security_launcher");
}

// Each planted thing in place of data\readme.txt, which differs from the archive's (so it is
// rewritten), after a first start. The decoys stay as they were, byte for byte and attribute
// for attribute, and the program runs, or the start stops with the open-failure line.
class PlantedInTheCache : public testing::TestWithParam<PlantedThing> {};

TEST_P(PlantedInTheCache, NothingOutsideChanges) {
    TempDir dir;
    const Installed launcher = InstallSecurityLauncher(dir.path());
    ASSERT_EQ(RunInstalled(launcher).exitCode, 0u);
    const fs::path at = launcher.cache / L"data" / L"readme.txt";
    const fs::path decoys = dir.path() / L"decoys";
    ASSERT_TRUE(DeleteFileW(at.c_str()));
    if (!GetParam().plant(at, decoys)) {
        GTEST_SKIP() << "this system cannot make it";
    }
    const std::string before = DescribeTree(decoys);

    const ProcessResult result = RunInstalled(launcher);
    EXPECT_EQ(DescribeTree(decoys), before);
    if (result.exitCode == 0) {
        EXPECT_EQ(ReadFileBytes(at), ReadmeText);
        EXPECT_TRUE(ProbeValue(result.out, "module").has_value()) << result.out;
    } else {
        EXPECT_EQ(result.exitCode, 2u);
        EXPECT_EQ(result.out, "") << "the program ran";
        EXPECT_EQ(result.err,
                  "Error, failed to open '" + ToUtf8(FullPath(at)) + "' for writing.\r\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Things, PlantedInTheCache, testing::ValuesIn(PlantedThings),
                         [](const testing::TestParamInfo<PlantedThing>& info) {
                             return std::string(info.param.what);
                         });

// A link or a hard link in place of data\readme.txt to a file outside the cache that holds the
// archive's own bytes: the checksum agrees, but the file is not the cache's (whoever may
// write the other name may change it later), so it is replaced by a file of the cache's own,
// and the other file stays as it was.
TEST(PlantedWithTheArchiveBytes, IsReplacedNotTrusted) {
    struct Case {
        const char* what;
        bool (*plant)(const fs::path& at, const fs::path& target);
    };
    const Case cases[] = {
        {"link",
         [](const fs::path& at, const fs::path& target) { return PlantUnixLink(at, target); }},
        {"hard link",
         [](const fs::path& at, const fs::path& target) {
             return CreateHardLinkW(at.c_str(), target.c_str(), nullptr) != 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const Installed launcher = InstallSecurityLauncher(dir.path());
        ASSERT_EQ(RunInstalled(launcher).exitCode, 0u);
        const fs::path at = launcher.cache / L"data" / L"readme.txt";
        const fs::path decoy = dir.path() / L"decoys" / L"readme.txt";
        fs::create_directories(decoy.parent_path());
        WriteFileBytes(decoy, ReadmeText);
        ASSERT_TRUE(DeleteFileW(at.c_str()));
        if (!c.plant(at, decoy)) {
            continue; // no Unix links on Windows
        }
        const ProcessResult result = RunInstalled(launcher);
        EXPECT_EQ(result.exitCode, 0u) << result.err;
        EXPECT_EQ(ReadFileBytes(decoy), ReadmeText);
        WriteFileBytes(decoy, "changed by someone else\n");
        EXPECT_EQ(ReadFileBytes(at), ReadmeText) << "the cache's file is the other one";
    }
}

// The cache folder is moved away while the launcher checks its files and another folder with
// another program put in its place. Windows refuses the move (the launcher holds the folder);
// Wine allows it, and the launcher then notices before any child starts.
TEST(CacheSwapped, WhileFilesAreChecked) {
    TempDir dir;
    const Installed launcher = InstallSecurityLauncher(dir.path());
    ASSERT_EQ(RunInstalled(launcher).exitCode, 0u);
    const std::string program = ReadFileBytes(launcher.cache / L"probe.exe");

    Pause pause(L"checked");
    PROCESS_INFORMATION process =
        StartProcess(LaunchOptions(launcher, Environment({pause.Variable()})));
    ASSERT_TRUE(pause.WaitReached());
    const fs::path away = dir.path() / L"away";
    const bool moved = MoveFileExW(launcher.cache.c_str(), away.c_str(), 0) != 0;
    if (moved) {
        // Another program, with the checksums of the archive's files (as a forger would make
        // them): a copy of the same bytes stands in for it.
        fs::copy(away, launcher.cache, fs::copy_options::recursive);
        WriteFileBytes(launcher.cache / L"planted.txt", "planted\n");
    }
    pause.Go();
    const std::optional<DWORD> code = WaitAndClose(process);
    ASSERT_TRUE(code.has_value()) << "the launcher did not end";
    if (moved) {
        EXPECT_EQ(*code, 2u) << "a program in the swapped folder ran";
    } else {
        EXPECT_EQ(*code, 0u);
    }
    EXPECT_EQ(ReadFileBytes((moved ? away : launcher.cache) / L"probe.exe"), program);
}

// A start ended while it writes leaves no partly written file under an entry's name, and the
// next start completes and leaves no temporary file behind.
TEST(Interrupted, WriteLeavesNoPartialFile) {
    TempDir dir;
    const Installed launcher = InstallSecurityLauncher(dir.path());
    Pause pause(L"written");
    PROCESS_INFORMATION process =
        StartProcess(LaunchOptions(launcher, Environment({pause.Variable()})));
    ASSERT_TRUE(pause.WaitReached());
    TerminateProcess(process.hProcess, 9);
    WaitAndClose(process);
    EXPECT_FALSE(NameExists(launcher.cache / L"probe.exe")) << "a partly written file";

    const ProcessResult result = RunInstalled(launcher);
    EXPECT_EQ(result.exitCode, 0u) << result.err;
    EXPECT_EQ(FolderNames(launcher.cache), (std::vector<std::wstring>{L"data", L"probe.exe"}));
    EXPECT_EQ(FolderNames(launcher.cache / L"data"),
              (std::vector<std::wstring>{L"readme.txt", L"sub"}));
}

// A file to be replaced that another program holds open: let go within the retry's bound (1 s
// in a test launcher), the start completes; held longer, it stops with the open-failure line.
TEST(HeldFile, IsRetriedThenReported) {
    for (const DWORD heldMs : {200u, 5000u}) {
        SCOPED_TRACE(heldMs);
        TempDir dir;
        const Installed launcher = InstallSecurityLauncher(dir.path());
        ASSERT_EQ(RunInstalled(launcher).exitCode, 0u);
        const fs::path readme = launcher.cache / L"data" / L"readme.txt";
        WriteFileBytes(readme, "changed\n");
        HANDLE held =
            CreateFileW(readme.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        std::thread release([held, heldMs] {
            Sleep(heldMs);
            CloseHandle(held);
        });
        const ProcessResult result = RunInstalled(launcher);
        release.join();
        if (heldMs < 1000) {
            EXPECT_EQ(result.exitCode, 0u) << result.err;
            EXPECT_EQ(ReadFileBytes(readme), ReadmeText);
        } else {
            EXPECT_EQ(result.exitCode, 2u);
            EXPECT_EQ(result.err,
                      "Error, failed to open '" + ToUtf8(FullPath(readme)) + "' for writing.\r\n");
            EXPECT_EQ(ReadFileBytes(readme), "changed\n");
            EXPECT_EQ(FolderNames(readme.parent_path()),
                      (std::vector<std::wstring>{L"readme.txt", L"sub"}));
        }
    }
}

} // namespace
} // namespace pyxaro::test
