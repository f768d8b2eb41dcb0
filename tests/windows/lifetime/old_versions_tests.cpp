// REMOVE_OLD_VERSIONS: versions 1.0.0.0 and 2.0.0.0 of one product unpack side by side; a start
// of 2.0.0.0 removes 1.0.0.0 once nothing uses it and it has not been written for an hour, and
// nothing else. Whatever happens to the old folder, the start's exit code and output stay those
// of its child.
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "planting.h"
#include "running_probe.h"
#include "cache/by_handle.h"
#include "cache/cache_lock.h"

namespace pyxaro::test {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::wstring>;

constexpr ULONGLONG Minute = 600'000'000ULL; // in FILETIME units

// Sets the last-write time of the file or folder itself (a link is not followed).
void SetWriteTime(const fs::path& path, ULONGLONG age) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULONGLONG ticks =
        ((static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime) - age;
    FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    HANDLE h = CreateFileW(
        path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &time)) << path;
    CloseHandle(h);
}

// Everything below root, and root itself, last written `age` ago; links are left alone.
void Age(const fs::path& root, ULONGLONG age = 120 * Minute) {
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        if ((GetFileAttributesW(it->path().c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            it.disable_recursion_pending();
        } else {
            SetWriteTime(it->path(), age);
        }
    }
    SetWriteTime(root, age);
}

void WriteText(const fs::path& path) {
    fs::create_directories(path.parent_path());
    WriteFileBytes(path, "kept\n");
}

// A folder with both launchers, 1.0.0.0 unpacked and aged, and the neighbours that are not
// versions of this product, aged as well.
struct Versions {
    TempDir temp;
    fs::path root = temp.path();
    fs::path products = root / L"Prod";
    fs::path old = products / L"1.0.0.0";
    fs::path v1 = CopyLauncher(L"launcher_version_1", root);
    fs::path v2 = CopyLauncher(L"launcher_version_2", root);

    // The current directory of the newer version's launcher.
    fs::path current = root / L"current";

    Versions() {
        fs::create_directories(current);
        ProcessResult first = RunLauncher(v1);
        EXPECT_EQ(first.exitCode, 0u) << first.err;
        WriteText(products / L"notaversion" / L"f.txt");
        WriteText(products / L"1.0.0" / L"f.txt");
        WriteText(products / L"1.0.0.0.0" / L"f.txt");
        WriteText(root / L"Other" / L"1.0.0.0" / L"f.txt");
        Age(products);
        Age(root / L"Other");
    }

    // Starts 2.0.0.0, whose child exits with 5, and checks that nothing but the child shows,
    // and that whatever the removal did, it did beside the old folder: nothing appears in the
    // launcher's current directory or beside the products' folder.
    void StartNewVersion() const {
        std::vector<std::wstring> env =
            WithVariable(CurrentEnvironment(), L"PROBE_EXIT_CODE", L"5");
        const Names around = FolderNames(root);
        ProcessResult result = RunLauncher(v2, StdHandles::Pipes, env, current);
        EXPECT_EQ(FolderNames(current), Names{});
        EXPECT_EQ(FolderNames(root), around);
        EXPECT_EQ(result.exitCode, 5u);
        EXPECT_EQ(result.err, "probe stderr\n");
        EXPECT_EQ(result.out.find("Error"), std::string::npos) << result.out;
        auto module = ProbeValue(result.out, "module");
        ASSERT_TRUE(module.has_value()) << result.out;
        EXPECT_NE(module->find("\\Prod\\2.0.0.0\\probe.exe"), std::string::npos) << *module;
    }

    Names Remaining() const { return FolderNames(products); }
};

const Names WithoutOld = {L"1.0.0", L"1.0.0.0.0", L"2.0.0.0", L"notaversion"};

TEST(OldVersions, AnAgedVersionIsRemovedAndNothingElse) {
    Versions v;
    v.StartNewVersion();
    EXPECT_EQ(v.Remaining(), WithoutOld);
    EXPECT_TRUE(fs::exists(v.root / L"Other" / L"1.0.0.0" / L"f.txt"));
    for (const wchar_t* name : {L"notaversion", L"1.0.0", L"1.0.0.0.0"}) {
        EXPECT_TRUE(fs::exists(v.products / name / L"f.txt")) << name;
    }
    // Its own folder is never a candidate, however old.
    Age(v.products / L"2.0.0.0");
    v.StartNewVersion();
    EXPECT_EQ(v.Remaining(), WithoutOld);
}

// Each case puts the old folder in use after it was aged, and holds that state while 2.0.0.0
// starts; the holder's destructor ends it.
struct KeptCase {
    const char* name;
    std::function<std::shared_ptr<void>(const Versions&)> hold;
};

void PrintTo(const KeptCase& c, std::ostream* os) {
    *os << c.name;
}

class OldVersionInUse : public testing::TestWithParam<KeptCase> {};

TEST_P(OldVersionInUse, IsKept) {
    Versions v;
    std::shared_ptr<void> holder = GetParam().hold(v);
    v.StartNewVersion();
    EXPECT_EQ(v.Remaining(),
              (Names{L"1.0.0", L"1.0.0.0", L"1.0.0.0.0", L"2.0.0.0", L"notaversion"}));
    EXPECT_TRUE(fs::exists(v.old / L"probe.exe"));
    EXPECT_TRUE(fs::exists(v.old / L"data" / L"readme.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OldVersionInUse,
    testing::Values(KeptCase{"ChildRunning",
                             [](const Versions& v) -> std::shared_ptr<void> {
                                 // Its launcher writes nothing (the files are intact), so it stays
                                 // aged.
                                 auto running = std::make_shared<RunningProbe>(
                                     StartProbe(v.v1, v.root / L"report.txt", {}));
                                 Age(v.old);
                                 return running;
                             }},
                    KeptCase{"WrittenAMinuteAgo",
                             [](const Versions& v) -> std::shared_ptr<void> {
                                 SetWriteTime(v.old / L"data" / L"readme.txt", Minute);
                                 return nullptr;
                             }},
                    KeptCase{"CacheLockHeld",
                             [](const Versions& v) -> std::shared_ptr<void> {
                                 // As a launcher of 1.0.0.0 in its unpacking pass holds it.
                                 WideChar name[CacheLockNameCapacity];
                                 MakeCacheLockName(v.old.c_str(), name);
                                 HANDLE mutex = CreateMutexW(nullptr, TRUE, name);
                                 EXPECT_NE(mutex, nullptr);
                                 return std::shared_ptr<void>(mutex, [](HANDLE m) {
                                     ReleaseMutex(m);
                                     CloseHandle(m);
                                 });
                             }}),
    [](const testing::TestParamInfo<KeptCase>& info) { return std::string(info.param.name); });

TEST(OldVersions, AFailedRemovalChangesNothingAndIsFinishedLater) {
    Versions v;
    // Open without sharing: Windows then refuses to rename the folder; Wine renames it but
    // cannot delete the file.
    HANDLE held = CreateFileW((v.old / L"data" / L"readme.txt").c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    v.StartNewVersion();
    Names remaining = v.Remaining();
    EXPECT_EQ(remaining.size(), WithoutOld.size() + 1) << "the old folder is left whole or in part";
    CloseHandle(held);

    v.StartNewVersion();
    EXPECT_EQ(v.Remaining(), WithoutOld);
}

// The rename that takes an old folder out of the way resolves the new name in the folder that
// holds it and nowhere else: a name that would reach another folder is refused and nothing
// moves, and a name alone lands beside the folder, not in the current directory.
TEST(OldVersions, RenameTakesANameInItsOwnFolderOnly) {
    TempDir dir;
    const fs::path versions = dir.path() / L"versions";
    const fs::path current = dir.path() / L"current";
    fs::create_directories(versions / L"1.0.0.0");
    fs::create_directories(current);
    wchar_t saved[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, saved), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(current.c_str()));
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE folder = CreateFileW(versions.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, flags, nullptr);
    HANDLE old = CreateFileW((versions / L"1.0.0.0").c_str(), DELETE, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, flags, nullptr);
    ASSERT_NE(folder, INVALID_HANDLE_VALUE);
    ASSERT_NE(old, INVALID_HANDLE_VALUE);
    for (const wchar_t* name :
         {L"..\\escaped", L"sub\\escaped", L"sub/escaped", L"C:escaped", L"..", L".", L""}) {
        EXPECT_FALSE(RenameWithin(old, folder, name)) << name;
    }
    EXPECT_EQ(FolderNames(versions), Names{L"1.0.0.0"});
    EXPECT_TRUE(RenameWithin(old, folder, L"1.0.0.0.removing-1"));
    CloseHandle(old);
    CloseHandle(folder);
    SetCurrentDirectoryW(saved);
    EXPECT_EQ(FolderNames(versions), Names{L"1.0.0.0.removing-1"});
    EXPECT_EQ(FolderNames(current), Names{});
    EXPECT_EQ(FolderNames(dir.path()), (Names{L"current", L"versions"}));
}

enum class Link { None, Junction, UnixLink };

// A junction to another folder where the system makes them (Windows); else, under Wine, which
// makes none, a Unix symbolic link, which Wine shows as a reparse point.
Link PlaceLink(const fs::path& link, const fs::path& target) {
    fs::create_directory(link);
    HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        const std::wstring substitute = L"\\??\\" + target.wstring();
        const WORD bytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
        std::vector<unsigned char> buffer(8 + 8 + bytes + 2 * sizeof(wchar_t));
        auto put = [&](std::size_t at, WORD value) { std::memcpy(&buffer[at], &value, 2); };
        DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
        std::memcpy(&buffer[0], &tag, 4);
        put(4, static_cast<WORD>(buffer.size() - 8));
        put(10, bytes);                                      // substitute name, at offset 0
        put(12, static_cast<WORD>(bytes + sizeof(wchar_t))); // empty print name after it
        std::memcpy(&buffer[16], substitute.data(), bytes);
        DWORD got = 0;
        BOOL made = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                    static_cast<DWORD>(buffer.size()), nullptr, 0, &got, nullptr);
        CloseHandle(h);
        if (made) {
            return Link::Junction;
        }
    }
    fs::remove(link);
    const std::string from = UnixPath(target);
    const std::string to = UnixPath(link);
    if (from.empty() || to.empty()) {
        return Link::None;
    }
    // Wine splits a Unix program's command line as it would a Windows one's.
    std::wstring commandLine = FromUtf8("/bin/ln -s \"" + from + "\" \"" + to + "\"");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(L"Z:\\bin\\ln", commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
        return Link::None;
    }
    // The wait on a Unix process may return before it has ended: look for the link itself.
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    for (int i = 0; i < 100; ++i) {
        DWORD attributes = GetFileAttributesW(link.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            return Link::UnixLink;
        }
        Sleep(50);
    }
    return Link::None;
}

// A link to a folder with a file, which a walk through the link would empty, or to an empty
// folder, which a removal through the link would take away.
class LinkInOldVersion : public testing::TestWithParam<bool> {};

TEST_P(LinkInOldVersion, IsNeverFollowed) {
    const bool targetHoldsFile = GetParam();
    Versions v;
    const fs::path target = v.root / L"outside";
    fs::create_directories(target);
    if (targetHoldsFile) {
        WriteText(target / L"keep.txt");
    }
    const Link kind = PlaceLink(v.old / L"data" / L"link", target);
    if (kind == Link::None) {
        GTEST_SKIP() << "no junction or Unix link on this system";
    }
    Age(v.old);
    v.StartNewVersion();
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::exists(target / L"keep.txt"), targetHoldsFile);
    Names remaining = v.Remaining();
    if (kind == Link::UnixLink) {
        // Wine cannot remove a Unix link without acting on what it points to, so the renamed
        // folder stays with the link, for a later start.
        std::erase_if(remaining, [](const std::wstring& name) {
            return name.starts_with(L"1.0.0.0.removing-");
        });
    }
    EXPECT_EQ(remaining, WithoutOld);
}

INSTANTIATE_TEST_SUITE_P(Targets, LinkInOldVersion, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "HoldingAFile" : "Empty");
                         });

// Each planted thing in place of a file of the aged old version. Its removal leaves every decoy
// as it was, byte for byte and attribute for attribute; what cannot be removed safely stays,
// with its folder, for a later start.
class PlantedInAnOldVersion : public testing::TestWithParam<PlantedThing> {};

TEST_P(PlantedInAnOldVersion, NothingOutsideChanges) {
    Versions v;
    const fs::path at = v.old / L"data" / L"readme.txt";
    const fs::path decoys = v.root / L"decoys";
    ASSERT_TRUE(DeleteFileW(at.c_str()));
    if (!GetParam().plant(at, decoys)) {
        GTEST_SKIP() << "this system cannot make it";
    }
    const std::string before = DescribeTree(decoys);
    Age(v.old);
    v.StartNewVersion();
    EXPECT_EQ(DescribeTree(decoys), before);
}

INSTANTIATE_TEST_SUITE_P(Things, PlantedInAnOldVersion, testing::ValuesIn(PlantedThings),
                         [](const testing::TestParamInfo<PlantedThing>& info) {
                             return std::string(info.param.what);
                         });

// The old version folder is replaced by a link to another folder right after the removal listed
// it: the other folder keeps everything.
TEST(OldVersions, AFolderSwappedForALinkAfterTheListingIsLeft) {
    Versions v;
    const fs::path decoys = v.root / L"decoys";
    WriteText(decoys / L"keep.txt");
    Age(decoys);
    const std::string before = DescribeTree(decoys);
    Pause pause(L"listed");
    PROCESS_INFORMATION process =
        StartProcess(LaunchOptions(Installed{v.v2, {}}, Environment({pause.Variable()})));
    ASSERT_TRUE(pause.WaitReached());
    ASSERT_TRUE(MoveFileExW(v.old.c_str(), (v.root / L"moved").c_str(), 0));
    const bool planted = PlantUnixLink(v.old, decoys);
    pause.Go();
    WaitAndClose(process);
    if (!planted) {
        GTEST_SKIP() << "no Unix link on this system";
    }
    EXPECT_EQ(DescribeTree(decoys), before);
}

// A launcher of the old version that has checked its files and not yet started its child keeps
// its folder from a newer version's removal, and then runs its child.
TEST(OldVersions, AFolderWhoseLauncherIsAboutToStartItsChildIsKept) {
    Versions v;
    Pause pause(L"child");
    PROCESS_INFORMATION process =
        StartProcess(LaunchOptions(Installed{v.v1, {}}, Environment({pause.Variable()})));
    ASSERT_TRUE(pause.WaitReached());
    Age(v.old);
    v.StartNewVersion();
    pause.Go();
    EXPECT_EQ(WaitAndClose(process), std::optional<DWORD>(0))
        << "the old version's child did not run";
    EXPECT_EQ(v.Remaining(),
              (Names{L"1.0.0", L"1.0.0.0", L"1.0.0.0.0", L"2.0.0.0", L"notaversion"}));
}

} // namespace
} // namespace pyxaro::test
