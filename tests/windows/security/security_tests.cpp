// What someone else can leave in the launcher's way: links planted in the cache, a cache
// directory that others may write to, DLLs planted beside the launcher or in the current
// directory.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "planting.h"
#include "start/driver.h"
#include "test_process.h"

namespace pyxaro::test {
namespace {

namespace fs = std::filesystem;

struct Installed {
    fs::path exe;
    fs::path cache;
};

Installed Install(const fs::path& dir) {
    Installed installed{dir / L"security_launcher.exe", dir / L"cache"};
    fs::copy_file(TestBinaryDir() / L"security_launcher.exe", installed.exe);
    return installed;
}

ProcessResult RunExe(const fs::path& exe, std::optional<std::vector<std::wstring>> env = {}) {
    ProcessOptions options;
    options.application = exe.wstring();
    options.commandLine = Quote(exe.wstring());
    options.environment = std::move(env);
    return RunProcess(options);
}

bool IsLink(const fs::path& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A junction at link pointing to target, as anyone may make one on Windows without privilege.
// Wine 8 refuses FSCTL_SET_REPARSE_POINT (ERROR_NOT_SUPPORTED), and its CreateSymbolicLinkW
// reports success and makes nothing; there a Unix symbolic link, which Wine shows as a
// directory with the reparse-point attribute, is made with ln instead.
void MakeDirectoryLink(const fs::path& link, const fs::path& target) {
    ASSERT_TRUE(CreateDirectoryW(link.c_str(), nullptr));
    HANDLE handle = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    std::wstring substitute = L"\\??\\" + fs::absolute(target).wstring();
    struct MountPoint {
        DWORD tag;
        WORD dataLength;
        WORD reserved;
        WORD substituteOffset;
        WORD substituteLength;
        WORD printOffset;
        WORD printLength;
        wchar_t path[1024];
    } data{};
    data.tag = IO_REPARSE_TAG_MOUNT_POINT;
    data.substituteLength = static_cast<WORD>(substitute.size() * 2);
    data.printOffset = static_cast<WORD>(data.substituteLength + 2);
    substitute.copy(data.path, substitute.size());
    data.dataLength = static_cast<WORD>(8 + data.printOffset + 2);
    DWORD returned = 0;
    BOOL made = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, &data, 8 + data.dataLength,
                                nullptr, 0, &returned, nullptr);
    DWORD error = GetLastError();
    CloseHandle(handle);
    if (!made && UnderWine() && error == ERROR_NOT_SUPPORTED) {
        ASSERT_TRUE(RemoveDirectoryW(link.c_str()));
        using UnixNameFn = char*(CDECL*)(const wchar_t*);
        auto unixName = reinterpret_cast<UnixNameFn>(reinterpret_cast<void (*)()>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
        ASSERT_NE(unixName, nullptr);
        char* from = unixName(fs::absolute(target).c_str());
        char* to = unixName(fs::absolute(link).c_str());
        std::wstring command = L"ln -s " + Quote(FromUtf8(from)) + L" " + Quote(FromUtf8(to));
        HeapFree(GetProcessHeap(), 0, from);
        HeapFree(GetProcessHeap(), 0, to);
        ProcessOptions options;
        options.application = L"Z:\\bin\\ln";
        options.commandLine = command;
        RunProcess(options);
    } else {
        ASSERT_TRUE(made) << error;
    }
    ASSERT_TRUE(IsLink(link));
}

// Every file below a folder with its contents and last-write time.
using Snapshot = std::vector<std::tuple<std::wstring, std::string, fs::file_time_type>>;
Snapshot Take(const fs::path& folder) {
    Snapshot files;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        if (item.is_regular_file()) {
            files.emplace_back(fs::relative(item.path(), folder).wstring(),
                               ReadFileBytes(item.path()), fs::last_write_time(item.path()));
        }
    }
    return files;
}

// A folder of the archive replaced by a link to a folder elsewhere that holds intact copies of
// its files. The copies must not count as the cache's files, and nothing may be written
// through the link. Windows removes the link and unpacks into a real folder; Wine cannot
// remove a Unix link to a folder that is not empty, and the launcher then stops at the file.
TEST(PlantedLinks, FolderLinkIsNeitherTrustedNorWrittenThrough) {
    TempDir dir;
    const Installed launcher = Install(dir.path());
    ASSERT_EQ(RunExe(launcher.exe).exitCode, 0u);
    const fs::path elsewhere = dir.path() / L"elsewhere";
    fs::copy(launcher.cache / L"data", elsewhere, fs::copy_options::recursive);
    fs::remove_all(launcher.cache / L"data");
    MakeDirectoryLink(launcher.cache / L"data", elsewhere);
    for (const auto& item : fs::recursive_directory_iterator(elsewhere)) {
        if (item.is_regular_file()) {
            fs::last_write_time(item.path(),
                                fs::last_write_time(item.path()) - std::chrono::hours(48));
        }
    }
    const Snapshot before = Take(elsewhere);
    ASSERT_EQ(before.size(), 2u);

    const ProcessResult result = RunExe(launcher.exe);
    EXPECT_EQ(Take(elsewhere), before) << "written through the link";
    if (result.exitCode == 0) {
        EXPECT_FALSE(IsLink(launcher.cache / L"data")) << "a file behind the link was trusted";
        EXPECT_EQ(ReadFileBytes(launcher.cache / L"data" / L"sub" / L"more.txt"),
                  "One level further down.\n");
    } else {
        EXPECT_EQ(result.exitCode, 2u);
        EXPECT_EQ(result.out, "") << "the program ran";
        EXPECT_EQ(result.err.rfind("Error, failed to open '", 0), 0u) << result.err;
        EXPECT_NE(result.err.find("\\cache\\data\\readme.txt' for writing.\r\n"), std::string::npos)
            << result.err;
    }
}

std::wstring UserSidText() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    alignas(DWORD) BYTE buffer[256];
    DWORD length = 0;
    GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length);
    CloseHandle(token);
    wchar_t* text = nullptr;
    ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text);
    std::wstring sid = text;
    LocalFree(text);
    return sid;
}

// Whether the DACL of path, as the system reports it, gives Everyone (S-1-1-0) a right to write.
bool EveryoneMayWrite(const fs::path& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    bool grants = false;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        GetAce(dacl, i, reinterpret_cast<void**>(&ace));
        grants = grants || (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
                            IsWellKnownSid(&ace->SidStart, WinWorldSid) &&
                            (ace->Mask & (FILE_WRITE_DATA | FILE_ADD_SUBDIRECTORY)) != 0);
    }
    LocalFree(descriptor);
    return grants;
}

// Gives the folder at path the protected DACL of the SDDL text.
// A folder at the root of the system drive, outside the user's profile, removed at the end.
struct FolderOutsideTheProfile {
    fs::path path;
    explicit FolderOutsideTheProfile(const wchar_t* name) {
        wchar_t windows[MAX_PATH];
        EXPECT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 2u);
        path = std::wstring(windows, 3) + name + std::to_wstring(GetCurrentProcessId());
        fs::create_directories(path);
    }
    ~FolderOutsideTheProfile() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// An existing cache directory whose DACL lets Everyone write is refused before anything in
// it is looked at; one that lets Everyone read only is used. Wine keeps no ACLs of its own but
// reports the one set here (as the Unix mode it turns it into), which is what is checked.
TEST(TargetOwnership, DirectoryOthersMayWriteToIsRefused) {
    const std::wstring user = UserSidText();
    struct Case {
        const char* what;
        std::wstring dacl;
        bool refused;
    };
    const Case cases[] = {
        {"Everyone may write", L"D:P(A;OICI;FA;;;" + user + L")(A;OICI;FA;;;WD)", true},
        {"Everyone may read", L"D:P(A;OICI;FA;;;" + user + L")(A;OICI;0x1200a9;;;WD)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const Installed launcher = Install(dir.path());
        fs::create_directory(launcher.cache);
        SetDacl(launcher.cache, c.dacl);
        ASSERT_EQ(EveryoneMayWrite(launcher.cache), c.refused);

        const ProcessResult result = RunExe(launcher.exe);
        if (c.refused) {
            EXPECT_EQ(result.exitCode, 2u);
            EXPECT_EQ(result.out, "Error, target directory is writable by other users.\r\n");
            EXPECT_EQ(result.err, "");
            EXPECT_TRUE(fs::is_empty(launcher.cache));
        } else {
            EXPECT_EQ(result.exitCode, 0u) << result.err;
            EXPECT_TRUE(fs::exists(launcher.cache / L"data" / L"sub" / L"more.txt"));
        }
    }
}

// A folder above the cache directory that others may write to could be renamed and replaced
// by one with other files: outside the user's profile it is refused like the cache directory
// itself, and nothing is made. Inside the profile, whose own permissions keep others out, the
// folders that were there are not looked at. Here the folder two levels above the cache lets
// Everyone write (not passed on to what is inside it), or read only.
TEST(TargetOwnership, FolderAboveThatOthersMayWriteToIsRefusedOutsideTheProfile) {
    const std::wstring user = UserSidText();
    const std::wstring mayWrite = L"D:P(A;OICI;FA;;;" + user + L")(A;;FA;;;WD)";
    const std::wstring mayRead = L"D:P(A;OICI;FA;;;" + user + L")(A;;0x1200a9;;;WD)";
    struct Case {
        const char* what;
        bool outsideTheProfile;
        const std::wstring& dacl;
        bool refused;
    };
    const Case cases[] = {
        {"outside the profile, Everyone may write", true, mayWrite, true},
        {"outside the profile, Everyone may read", true, mayRead, false},
        {"inside the profile, Everyone may write", false, mayWrite, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FolderOutsideTheProfile outside(L"pyxaro-above-");
        TempDir inside;
        const fs::path above = (c.outsideTheProfile ? outside.path : inside.path()) / L"above";
        fs::create_directories(above / L"launcher");
        SetDacl(above, c.dacl);
        ASSERT_TRUE(EveryoneMayWrite(above) == (&c.dacl == &mayWrite));
        const Installed launcher = Install(above / L"launcher");
        const ProcessResult result = RunExe(launcher.exe);
        if (c.refused) {
            EXPECT_EQ(result.exitCode, 2u);
            EXPECT_EQ(result.out, "Error, target directory is writable by other users.\r\n");
            EXPECT_FALSE(fs::exists(launcher.cache));
        } else {
            EXPECT_EQ(result.exitCode, 0u) << result.out << result.err;
            EXPECT_TRUE(fs::exists(launcher.cache / L"data" / L"sub" / L"more.txt"));
        }
    }
}

// The cache directory made outside the user's profile gets a DACL for the user, SYSTEM and
// Administrators only (Wine: a Unix mode without group and other bits, reported as such).
TEST(TargetOwnership, DirectoryMadeOutsideTheProfileIsOwnerOnly) {
    // The temporary folder lies in the profile: this one lies at the root of the system drive.
    FolderOutsideTheProfile dir(L"pyxaro-owner-");
    const Installed launcher = Install(dir.path);
    ASSERT_EQ(RunExe(launcher.exe).exitCode, 0u);
    PSID user = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(UserSidText().c_str(), &user));
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(launcher.cache.c_str(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                    &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr);
    bool userHasAccess = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
        PSID sid = &ace->SidStart;
        EXPECT_TRUE(EqualSid(sid, user) || IsWellKnownSid(sid, WinLocalSystemSid) ||
                    IsWellKnownSid(sid, WinBuiltinAdministratorsSid))
            << "entry " << i << " is for someone else";
        userHasAccess = userHasAccess || EqualSid(sid, user);
    }
    EXPECT_TRUE(userHasAccess);
    LocalFree(descriptor);
    LocalFree(user);
}

// Wine prefers its own builtin version.dll to one beside a program unless told otherwise, and
// a child does not see a WINEDLLOVERRIDES that its starter sets (it gets Wine's own): the
// preference for the planted one is set per program name in Wine's registry instead.
class PreferDllBeside {
  public:
    explicit PreferDllBeside(std::wstring program)
        : key_(L"Software\\Wine\\AppDefaults\\" + std::move(program)) {
        if (UnderWine()) {
            const wchar_t value[] = L"native,builtin";
            EXPECT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, (key_ + L"\\DllOverrides").c_str(),
                                      L"version", REG_SZ, value, sizeof value),
                      ERROR_SUCCESS);
        }
    }
    ~PreferDllBeside() {
        if (UnderWine()) {
            RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
        }
    }
    PreferDllBeside(const PreferDllBeside&) = delete;
    PreferDllBeside& operator=(const PreferDllBeside&) = delete;

  private:
    std::wstring key_;
};

// Windows searches a program's own folder first for the DLLs that its imports import, and
// version.dll (which user32 imports) is no KnownDLL: a copy planted beside a program that
// imports SHELL32 is loaded into it. The launcher loads SHELL32 from System32, with its
// dependencies from there.
TEST(PlantedDll, VersionDllBesideTheLauncherIsNotLoaded) {
    TempDir dir;
    const fs::path planted = TestBinaryDir() / L"pyxaro_planted.dll";

    // The plant works: a program that imports SHELL32 loads it.
    const fs::path control = dir.path() / L"control";
    fs::create_directories(control);
    fs::copy_file(TestBinaryDir() / L"probe_console.exe", control / L"pyxaro_plant_probe.exe");
    fs::copy_file(planted, control / L"version.dll");
    {
        PreferDllBeside prefer(L"pyxaro_plant_probe.exe");
        RunExe(control / L"pyxaro_plant_probe.exe");
    }
    ASSERT_TRUE(fs::exists(control / L"version.dll.loaded"));

    const fs::path exe = dir.path() / L"pyxaro_plant_launcher.exe";
    fs::copy_file(TestBinaryDir() / L"security_launcher.exe", exe);
    fs::copy_file(planted, dir.path() / L"version.dll");
    PreferDllBeside prefer(L"pyxaro_plant_launcher.exe");
    const ProcessResult result = RunExe(exe);
    EXPECT_EQ(result.exitCode, 0u) << result.err;
    EXPECT_FALSE(fs::exists(dir.path() / L"version.dll.loaded"))
        << ReadFileBytes(dir.path() / L"version.dll.loaded");
}

// After RestrictDllSearch, a DLL loaded by name is found in System32 only: neither in the
// program's own folder nor in the current directory.
TEST(DllSearch, RestrictionLeavesOnlySystem32) {
    TempDir current;
    fs::copy_file(TestBinaryDir() / L"pyxaro_planted.dll", current.path() / L"pyxaro_cwd.dll");
    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(current.path().c_str()));
    // Both are found before the restriction.
    for (const wchar_t* name : {L"pyxaro_planted.dll", L"pyxaro_cwd.dll"}) {
        HMODULE module = LoadLibraryW(name);
        EXPECT_NE(module, nullptr) << ToUtf8(name);
        FreeLibrary(module);
    }

    RestrictDllSearch();
    for (const wchar_t* name : {L"pyxaro_planted.dll", L"pyxaro_cwd.dll"}) {
        HMODULE module = LoadLibraryW(name);
        EXPECT_EQ(module, nullptr) << ToUtf8(name) << " was found outside System32";
        FreeLibrary(module);
    }
    HMODULE system = LoadLibraryW(L"version.dll");
    EXPECT_NE(system, nullptr);
    FreeLibrary(system);
    SetCurrentDirectoryW(previous);
    DeleteFileW((TestBinaryDir() / L"pyxaro_planted.dll.loaded").c_str());
}

} // namespace
} // namespace pyxaro::test
