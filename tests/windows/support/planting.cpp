/*
 * Makes things in test folders: Unix symbolic links, made by running ln through Wine; a protected
 * DACL from an SDDL string; named events that hold a test launcher at a pause point; and a set of
 * planted things with decoys, plus a text dump of a folder tree for comparing the decoys before
 * and after. UnixPath finds the Wine conversion export at run time, so without it UnixPath returns
 * an empty string and every Unix-link planter returns false. Pause creates the events that the
 * launcher's TestHook opens by the name it reads from PYXARO_TEST_PAUSE, so a Pause must exist
 * before the launcher starts.
 */
#include "planting.h"

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include "launchers.h"
#include "test_process.h"

namespace pyxaro::test {

namespace fs = std::filesystem;

std::string UnixPath(const fs::path& path) {
    using Convert = char*(CDECL*)(const wchar_t*);
    // Looked up by name rather than linked, so the same binary loads where kernel32 lacks this
    // export, and then the result is an empty string.
    FARPROC proc = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
    if (proc == nullptr) {
        return {};
    }
    char* unix = reinterpret_cast<Convert>(reinterpret_cast<void (*)()>(proc))(path.c_str());
    std::string result = unix != nullptr ? unix : "";
    // The result is copied into a std::string before the buffer is released with HeapFree.
    HeapFree(GetProcessHeap(), 0, unix);
    return result;
}

bool RunUnix(const std::wstring& program, const std::wstring& arguments,
             bool (*done)(const fs::path&), const fs::path& about) {
    // Wine splits a Unix program's command line as it would a Windows one's.
    std::wstring commandLine = program + L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const std::wstring application = L"Z:\\bin\\" + program;
    if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &startup, &process)) {
        return false;
    }
    // The wait is capped at 10 s and its result ignored. The done callback, polled up to 200 times
    // every 50 ms, decides success.
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    for (int i = 0; i < 200; ++i) {
        if (done(about)) {
            return true;
        }
        Sleep(50);
    }
    return false;
}

bool NameExists(const fs::path& path) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(path.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        return false;
    }
    FindClose(find);
    return true;
}

void SetDacl(const fs::path& path, const std::wstring& sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // ASSERT_TRUE returns from this void function on a bad SDDL string, so nothing below runs.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    // PROTECTED_DACL_SECURITY_INFORMATION keeps entries inherited from the parent folder out of
    // the new DACL, so only the SDDL's entries apply.
    EXPECT_EQ(SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, dacl, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    LocalFree(descriptor);
}

bool PlantUnixLink(const fs::path& link, const fs::path& target) {
    const std::string from = UnixPath(target);
    const std::string to = UnixPath(link);
    // An empty conversion means no Wine or no Unix name, and then no process is started.
    if (from.empty() || to.empty()) {
        return false;
    }
    // ln -s takes the target first and the link second; both are quoted for paths with spaces. The
    // link counts as made once NameExists finds its name.
    return RunUnix(L"ln", L"-s \"" + FromUtf8(from) + L"\" \"" + FromUtf8(to) + L"\"", NameExists,
                   link);
}

Pause::Pause(const wchar_t* point) : point_(point) {
    // The process id and a per-process counter keep the event names of each Pause distinct, both
    // across test processes and across Pauses in one process.
    static unsigned counter = 0;
    name_ = L"pyxaro-test-pause-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(counter++);
    // Both are manual-reset events that start unset, so once set they stay set: a later
    // WaitReached still succeeds, and a late waiter on go is released at once.
    reached_ = CreateEventW(nullptr, TRUE, FALSE, (name_ + L"-reached").c_str());
    go_ = CreateEventW(nullptr, TRUE, FALSE, (name_ + L"-go").c_str());
}

Pause::~Pause() {
    // Releasing the launcher here means a test that fails before calling Go does not leave the
    // launcher waiting out its 60 s.
    Go();
    CloseHandle(reached_);
    CloseHandle(go_);
}

std::pair<std::wstring, std::wstring> Pause::Variable() const {
    // The value is <point>:<name>. TestHook splits it at the colon to match the point and to build
    // the two event names.
    return {L"PYXARO_TEST_PAUSE", point_ + L":" + name_};
}

bool Pause::WaitReached(DWORD ms) const {
    return WaitForSingleObject(reached_, ms) == WAIT_OBJECT_0;
}

void Pause::Go() const {
    SetEvent(go_);
}

std::optional<DWORD> WaitAndClose(const PROCESS_INFORMATION& process, DWORD ms) {
    std::optional<DWORD> code;
    DWORD value = 0;
    // The exit code is set only when the wait succeeded and GetExitCodeProcess worked. The handles
    // are closed either way, so process must not be used afterwards.
    if (WaitForSingleObject(process.hProcess, ms) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(process.hProcess, &value)) {
        code = value;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

} // namespace pyxaro::test

namespace pyxaro::test {

namespace {

bool PlantFileLink(const fs::path& at, const fs::path& decoys) {
    WriteFileBytes(decoys / L"file.txt", "a decoy file\n");
    return PlantUnixLink(at, decoys / L"file.txt");
}

// A link whose target is removed (the target itself, a plain file) once the link is there: the
// wait for a planted link finds it through its target.
bool PlantDanglingLink(const fs::path& at, const fs::path& decoys) {
    WriteFileBytes(decoys / L"missing.txt", "");
    const bool planted = PlantUnixLink(at, decoys / L"missing.txt");
    DeleteFileW((decoys / L"missing.txt").c_str());
    return planted;
}

bool PlantHardLink(const fs::path& at, const fs::path& decoys) {
    WriteFileBytes(decoys / L"read-only.txt", "a read-only decoy\n");
    // The target is made read-only before the hard link, so the link shares that attribute and
    // those contents. This planter uses CreateHardLinkW and needs no Wine.
    SetFileAttributesW((decoys / L"read-only.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    return CreateHardLinkW(at.c_str(), (decoys / L"read-only.txt").c_str(), nullptr) != 0;
}

bool PlantFolderLink(const fs::path& at, const fs::path& decoys) {
    WriteFileBytes(decoys / L"folder" / L"keep.txt", "kept\n");
    return PlantUnixLink(at, decoys / L"folder");
}

bool PlantEmptyFolderLink(const fs::path& at, const fs::path& decoys) {
    // create_directories makes the empty target, since no file is written into it.
    fs::create_directories(decoys / L"empty");
    return PlantUnixLink(at, decoys / L"empty");
}

void Describe(const fs::path& folder, const std::wstring& prefix, std::string& out) {
    for (const std::wstring& name : FolderNames(folder)) {
        const fs::path path = folder / name;
        const DWORD attributes = GetFileAttributesW(path.c_str());
        // Each name carries its parent folders as a prefix. A folder gets a trailing backslash and
        // its own names below it; a file gets ' = ' and its raw contents. For example, folder sub
        // holding keep.txt with "kept\n" gives "sub\" then "sub\keep.txt = kept".
        out += ToUtf8(prefix + name);
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            out += " (read-only)";
        }
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            out += "\\\n";
            Describe(path, prefix + name + L"\\", out);
        } else {
            out += " = " + ReadFileBytes(path) + "\n";
        }
    }
}

} // namespace

const PlantedThing PlantedThings[5] = {
    {"LinkToAFile", PlantFileLink},
    {"DanglingLink", PlantDanglingLink},
    {"HardLinkToAReadOnlyFile", PlantHardLink},
    {"LinkToAFolder", PlantFolderLink},
    {"LinkToAnEmptyFolder", PlantEmptyFolderLink},
};

// gtest calls this to name each parameterised case by its what text.
void PrintTo(const PlantedThing& thing, std::ostream* os) {
    *os << thing.what;
}

std::string DescribeTree(const fs::path& folder) {
    std::string out;
    Describe(folder, L"", out);
    return out;
}

} // namespace pyxaro::test
