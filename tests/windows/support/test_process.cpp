/*
 * Starts child processes for the tests and collects what they write. RunProcess runs a child to
 * the end, draining its pipes on two threads, writing its output to files in a temporary folder,
 * or giving it no standard handles; StartProcess starts a child and hands back its handles.
 * StartWith does the shared setup: the inheritable ends, the environment block and CreateProcessW,
 * after which it closes the parent's copies of the child's ends. TempDir gives each test a fresh
 * folder under the temp path and removes it, the Unix side first under Wine, when it ends. The
 * remaining helpers read and write whole files, convert between UTF-8 and UTF-16, quote text and
 * edit an environment list.
 */
#include "test_process.h"

#include "planting.h"
#include "payload/entry_name.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace pyxaro::test {
namespace {

// Owns one handle and closes it on reset or destruction. nullptr and INVALID_HANDLE_VALUE both
// count as none. It cannot be copied, so handing a handle over means clearing h by hand, as
// StartWith does.
struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE handle) : h(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset(HANDLE other = nullptr) {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
        h = other;
    }
};

// Puts GetLastError into the message, so the failed call must be the last Windows call before
// Fail.
[[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string(what) + " failed, error " +
                             std::to_string(GetLastError()));
}

// Builds the double-terminated block that CreateProcessW reads: each NAME=value followed by 0,
// then one more 0. An empty list still needs two zeros, hence the extra one: {A=1} gives A=1\0\0
// and {} gives \0\0.
std::vector<wchar_t> EnvironmentBlock(const std::vector<std::wstring>& env) {
    std::vector<wchar_t> block;
    for (const auto& entry : env) {
        block.insert(block.end(), entry.begin(), entry.end());
        block.push_back(0);
    }
    if (env.empty()) {
        block.push_back(0);
    }
    block.push_back(0);
    return block;
}

// parentReads picks the end that stays with the parent: true for stdout and stderr, where the
// parent reads, and false for stdin, whose write end the parent keeps.
void MakeInheritablePipe(Handle& read, Handle& write, bool parentReads) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    if (!CreatePipe(&r, &w, &sa, 0)) {
        Fail("CreatePipe");
    }
    // Only the child's end is inherited.
    SetHandleInformation(parentReads ? r : w, HANDLE_FLAG_INHERIT, 0);
    read.reset(r);
    write.reset(w);
}

std::string Drain(HANDLE pipe) {
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    // Stops when ReadFile fails, which on a pipe happens once every write end is closed, or when a
    // read returns 0 bytes.
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        bytes.append(buffer, got);
    }
    return bytes;
}

Handle InheritableTempFile(const std::filesystem::path& path) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    // Inheritable so that the child gets it as stdout or stderr. CREATE_ALWAYS empties any earlier
    // file of that name.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        Fail("CreateFileW");
    }
    return Handle(h);
}

// Holds the process information and both ends of each standard pipe until RunProcess is done with
// them. outFile and errFile are set only for StdHandles::Files.
struct Launch {
    PROCESS_INFORMATION info{};
    Handle stdinRead, stdinWrite, outRead, outWrite, errRead, errWrite;
    std::filesystem::path outFile, errFile;
};

// files must point to a TempDir when options.handles is Files. StartProcess passes nullptr and
// refuses that mode beforehand.
void StartWith(const ProcessOptions& options, Launch& launch, const TempDir* files) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Set even for StdHandles::None, so the child's standard handles are then the null values left
    // in startup rather than this process's own.
    startup.dwFlags = STARTF_USESTDHANDLES;
    if (options.handles != StdHandles::None) {
        MakeInheritablePipe(launch.stdinRead, launch.stdinWrite, false);
        if (options.handles == StdHandles::Pipes) {
            MakeInheritablePipe(launch.outRead, launch.outWrite, true);
            MakeInheritablePipe(launch.errRead, launch.errWrite, true);
        } else {
            launch.outFile = files->path() / L"stdout.bin";
            launch.errFile = files->path() / L"stderr.bin";
            Handle out = InheritableTempFile(launch.outFile);
            Handle err = InheritableTempFile(launch.errFile);
            launch.outWrite.reset(out.h);
            // Clearing out.h keeps the temporary Handle from closing what launch now owns.
            out.h = nullptr;
            launch.errWrite.reset(err.h);
            err.h = nullptr;
        }
        startup.hStdInput = launch.stdinRead.h;
        startup.hStdOutput = launch.outWrite.h;
        startup.hStdError = launch.errWrite.h;
    }
    // CreateProcessW may write into its command line, so it gets a writable, null-terminated copy.
    std::vector<wchar_t> commandLine(options.commandLine.begin(), options.commandLine.end());
    commandLine.push_back(0);
    std::vector<wchar_t> block;
    if (options.environment) {
        block = EnvironmentBlock(*options.environment);
    }
    // TRUE passes the child every inheritable handle of this process. CREATE_UNICODE_ENVIRONMENT
    // matches the wchar_t block, and a null environment or folder means this process's own.
    if (!CreateProcessW(options.application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | options.creationFlags,
                        options.environment ? block.data() : nullptr,
                        options.currentDirectory.empty() ? nullptr
                                                         : options.currentDirectory.c_str(),
                        &startup, &launch.info)) {
        Fail("CreateProcessW");
    }
    // The child has its own copies now.
    launch.stdinRead.reset();
    if (options.handles == StdHandles::Pipes) {
        // Closing the parent's write ends lets Drain see the end once the child and its
        // descendants close theirs. In Files mode the write ends stay open until RunProcess has
        // waited.
        launch.outWrite.reset();
        launch.errWrite.reset();
    }
}

} // namespace

ProcessResult RunProcess(const ProcessOptions& options) {
    // files outlives the run so that Files mode can read stdout.bin and stderr.bin back. It is
    // created in every mode.
    TempDir files;
    Launch launch;
    StartWith(options, launch, &files);
    // Owning the process and thread handles here closes them on every return path.
    Handle process(launch.info.hProcess);
    Handle thread(launch.info.hThread);

    ProcessResult result;
    result.processId = launch.info.dwProcessId;
    std::thread outReader, errReader;
    if (options.handles == StdHandles::Pipes) {
        // Both pipes drain at once, each on its own thread. Otherwise a child filling one pipe
        // while the parent blocked on the other would stall. Each thread writes a different member
        // of result.
        outReader = std::thread([&] { result.out = Drain(launch.outRead.h); });
        errReader = std::thread([&] { result.err = Drain(launch.errRead.h); });
    }
    if (launch.stdinWrite.h != nullptr) {
        DWORD written = 0;
        if (!options.input.empty()) {
            WriteFile(launch.stdinWrite.h, options.input.data(),
                      static_cast<DWORD>(options.input.size()), &written, nullptr);
        }
        // Closing stdin after the single write lets a child that reads to the end see end of
        // input.
        launch.stdinWrite.reset();
    }
    // On timeout the child is killed with exit code 0xDEAD and waited for, so exitCode reads
    // 0xDEAD and timedOut tells that case apart.
    if (WaitForSingleObject(process.h, options.timeoutMs) != WAIT_OBJECT_0) {
        result.timedOut = true;
        TerminateProcess(process.h, 0xDEAD);
        WaitForSingleObject(process.h, INFINITE);
    }
    GetExitCodeProcess(process.h, &result.exitCode);
    if (options.handles == StdHandles::Pipes) {
        // Grandchildren may still hold the write ends; the readers end when they do.
        outReader.join();
        errReader.join();
    } else if (options.handles == StdHandles::Files) {
        // The parent's write handles close only now, after the child has ended, and then both
        // files are read whole.
        launch.outWrite.reset();
        launch.errWrite.reset();
        result.out = ReadFileBytes(launch.outFile);
        result.err = ReadFileBytes(launch.errFile);
    }
    return result;
}

PROCESS_INFORMATION StartProcess(const ProcessOptions& options) {
    // Files mode needs a TempDir that outlives the call, which StartProcess does not have.
    if (options.handles == StdHandles::Files) {
        throw std::runtime_error("StartProcess supports pipes or no handles");
    }
    Launch launch;
    ProcessOptions copy = options;
    if (copy.handles == StdHandles::Pipes) {
        copy.handles = StdHandles::None; // nobody would drain the pipes
    }
    StartWith(copy, launch, nullptr);
    // The caller owns the returned handles; WaitAndClose closes them. launch holds no other
    // handles, since no pipes are made.
    return launch.info;
}

std::vector<std::wstring> CurrentEnvironment() {
    std::vector<std::wstring> env;
    wchar_t* block = GetEnvironmentStringsW();
    // The block is a run of 0-terminated strings ending in an empty one. Entries starting with '='
    // are kept as they are.
    for (const wchar_t* p = block; *p != 0; p += wcslen(p) + 1) {
        env.emplace_back(p);
    }
    FreeEnvironmentStringsW(block);
    return env;
}

std::vector<std::wstring> WithVariable(std::vector<std::wstring> env, const std::wstring& name,
                                       const std::optional<std::wstring>& value) {
    std::wstring prefix = name + L"=";
    // Drops every entry of that name, compared ordinally without case (Path matches PATH=x). A
    // missing value thus unsets the variable, and a given one is added at the end.
    std::erase_if(env, [&](const std::wstring& entry) {
        return entry.size() >= prefix.size() &&
               CompareStringOrdinal(entry.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                                    static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
    });
    if (value) {
        env.push_back(prefix + *value);
    }
    return env;
}

std::filesystem::path TestBinaryDir() {
    wchar_t path[32768];
    // The running test executable's path, of length n; its folder holds the built launchers that
    // CopyLauncher takes.
    DWORD n = GetModuleFileNameW(nullptr, path, 32768);
    return std::filesystem::path(std::wstring(path, n)).parent_path();
}

std::wstring Quote(const std::wstring& text) {
    // Text without spaces, tabs or quotes is left bare. Anything else, and an empty string that
    // would otherwise vanish from the command line, is wrapped in quotes: C:\a b\x.exe becomes
    // "C:\a b\x.exe".
    if (text.find_first_of(L" \t\"") == std::wstring::npos && !text.empty()) {
        return text;
    }
    return L"\"" + text + L"\"";
}

namespace {

// Removes a folder and everything in it, paths longer than 260 characters included, without
// following a link or touching a device: a link (junction, symbolic link) is removed itself,
// never entered, and a name that Windows would open as a device (COM1, nul.txt) is left.
// Under Wine, where DeleteFileW on a Unix link to a file deletes that file and a folder link
// shows as a folder, the tree is removed from the Unix side first (rm -rf removes links
// themselves and never follows one).
void RemoveTree(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((L"\\\\?\\" + path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            std::wstring child = L"\\\\?\\" + path + L"\\" + name;
            // Skipping . and .. avoids looping over this folder and its parent. A skipped device
            // name leaves the folder non-empty, and its final removal then fails without an error.
            if (name == L"." || name == L".." ||
                IsDeviceName(reinterpret_cast<const WideChar*>(name.c_str()), name.size())) {
                continue;
            }
            const DWORD attributes = found.dwFileAttributes;
            // A reparse point is removed as a name: RemoveDirectoryW on a folder link drops only
            // the link, so the target's contents stay.
            if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                    RemoveDirectoryW(child.c_str());
                } else {
                    DeleteFileW(child.c_str());
                }
            } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                RemoveTree(path + L"\\" + name);
            } else {
                // Read-only files left by a test would stop the removal.
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    // Runs once the contents are gone. Its result is ignored, so anything left keeps the folder in
    // place.
    RemoveDirectoryW((L"\\\\?\\" + path).c_str());
}

std::filesystem::path TempFolder() {
    wchar_t base[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, base);
    return base;
}

} // namespace

TempDir::TempDir() : TempDir(TempFolder()) {}

TempDir::TempDir(const std::filesystem::path& base) {
    static unsigned counter = 0;
    for (;;) {
        // The name joins the process id, the tick count and a per-process counter. When that
        // folder already exists, the counter moves on and another name is tried; any other error
        // throws.
        path_ = base / (L"pyxtest-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(counter++));
        if (CreateDirectoryW(path_.c_str(), nullptr)) {
            break;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            Fail("CreateDirectoryW");
        }
    }
}

TempDir::~TempDir() {
    // The Unix removal waits until the folder's name is gone. RemoveTree runs either way and
    // removes whatever is left.
    const std::string unix = UnixPath(path_);
    if (!unix.empty()) {
        RunUnix(
            L"rm", L"-rf -- \"" + FromUtf8(unix) + L"\"",
            [](const std::filesystem::path& p) { return !NameExists(p); }, path_);
    }
    RemoveTree(path_.wstring());
}

bool UnderWine() {
    // Wine's ntdll has this export, so finding it tells Wine apart from Windows.
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::string ReadFileBytes(const std::filesystem::path& path) {
    // A missing or unreadable file gives an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes) {
    // Parent folders are made first, and trunc replaces any existing contents.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ToUtf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    // The first call sizes the output and the second fills it. With an explicit length the result
    // holds no terminating 0. Empty text returns early because a size of 0 would mean failure.
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

std::wstring FromUtf8(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

} // namespace pyxaro::test
