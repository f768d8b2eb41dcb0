// A small program that the tests put into archives as the program to start. It reports what it
// received (its command line, its arguments, the PYXARO_ variables, its standard handles, its
// process id, its own module path, which shows where the launcher unpacked it, its current
// folder, its priority class and whether Ctrl+C reaches it) and then behaves as its
// environment asks:
//   PROBE_OUTPUT=<file>     write the report to that file as well (UTF-8)
//   PROBE_SLEEP_MS=<n>      sleep that long before exiting
//   PROBE_EXIT_CODE=<n>     exit with that code (decimal, or 0x... hexadecimal; all 32 bits)
//   PROBE_CRASH=1           end with an access violation
//   PROBE_CHECK=<file>:<n>  report "check=ok" when <file>, relative to the probe's own folder,
//                           opens for reading and has exactly n bytes; else what was found
//   PROBE_CTRL_EXIT=<n>     on Ctrl+C or Ctrl+Break, exit at once with that code
//   PROBE_SPAWN=1           first start a copy of itself, without PROBE_SPAWN and PROBE_OUTPUT,
//                           that runs on its own (sleeping as long), and report "spawned=<pid>"
//   PROBE_FIND_WINDOW=<class>  report "window=found" when a top-level window of that class
//                           exists as the probe starts, else "window=none"
// The report also names the processes attached to the probe's console ("console=" with their
// ids, empty without a console).
// It is built twice: as a console program and as a GUI-subsystem program.
#include <windows.h>
#include <shellapi.h>
#include <winternl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::string ToUtf8(const wchar_t* text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) {
        WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    }
    return out;
}

std::wstring Env(const wchar_t* name) {
    wchar_t value[32768];
    DWORD n = GetEnvironmentVariableW(name, value, 32768);
    return n > 0 && n < 32768 ? std::wstring(value, n) : std::wstring();
}

const char* HandleKind(DWORD which) {
    HANDLE h = GetStdHandle(which);
    if (h == nullptr) {
        return "null";
    }
    if (h == INVALID_HANDLE_VALUE) {
        return "invalid";
    }
    switch (GetFileType(h)) {
    case FILE_TYPE_DISK:
        return "file";
    case FILE_TYPE_PIPE:
        return "pipe";
    case FILE_TYPE_CHAR:
        return "char";
    default:
        return "unknown";
    }
}

// Whether a file next to the probe is complete when the probe starts.
std::string CheckFile(const std::wstring& spec) {
    std::size_t colon = spec.rfind(L':');
    if (colon == std::wstring::npos) {
        return "bad PROBE_CHECK";
    }
    wchar_t self[4096];
    DWORD n = GetModuleFileNameW(nullptr, self, 4096);
    std::wstring path(self, n);
    path = path.substr(0, path.rfind(L'\\') + 1) + spec.substr(0, colon);
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        return "unreadable (error " + std::to_string(GetLastError()) + ")";
    }
    LARGE_INTEGER size{};
    GetFileSizeEx(f, &size);
    CloseHandle(f);
    if (size.QuadPart != std::wcstoll(spec.c_str() + colon + 1, nullptr, 10)) {
        return "size " + std::to_string(size.QuadPart);
    }
    return "ok";
}

std::string ConsoleProcesses() {
    DWORD ids[64] = {};
    DWORD n = GetConsoleProcessList(ids, 64);
    std::string list;
    for (DWORD i = 0; i < n && i < 64; ++i) {
        if (i > 0) {
            list += ',';
        }
        list += std::to_string(ids[i]);
    }
    return list;
}

DWORD CtrlExitCode = 0;

BOOL WINAPI ExitOnCtrl(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        ExitProcess(CtrlExitCode);
    }
    return FALSE;
}

// Whether Ctrl+C is ignored: CREATE_NEW_PROCESS_GROUP sets a flag to that effect on behalf of
// the new process in its parameters (the field after the console handle). The process
// parameters are found through NtQueryInformationProcess, looked up by name.
bool CtrlCIgnored() {
    using QueryFn = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    auto query = reinterpret_cast<QueryFn>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    PROCESS_BASIC_INFORMATION basic{};
    if (query == nullptr ||
        query(GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0) {
        return false;
    }
    const RTL_USER_PROCESS_PARAMETERS* parameters = basic.PebBaseAddress->ProcessParameters;
    return (reinterpret_cast<std::uintptr_t>(parameters->Reserved2[1]) & 1) != 0;
}

// Starts a copy of this program that inherits the environment less the variables that would
// make it spawn again or overwrite this report; returns its process id, or 0.
DWORD SpawnCopy() {
    SetEnvironmentVariableW(L"PROBE_SPAWN", nullptr);
    SetEnvironmentVariableW(L"PROBE_OUTPUT", nullptr);
    wchar_t self[4096];
    DWORD n = GetModuleFileNameW(nullptr, self, 4096);
    std::wstring commandLine = L"\"" + std::wstring(self, n < 4096 ? n : 0) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return 0;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return process.dwProcessId;
}

std::string Report(DWORD spawned, const std::string& window) {
    std::string r;
    r += "cmdline=" + ToUtf8(GetCommandLineW()) + "\n";
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    r += "argc=" + std::to_string(argc) + "\n";
    for (int i = 0; i < argc; ++i) {
        r += "arg" + std::to_string(i) + "=" + ToUtf8(argv[i]) + "\n";
    }
    LocalFree(argv);
    wchar_t* block = GetEnvironmentStringsW();
    std::vector<std::string> vars;
    for (const wchar_t* p = block; *p != 0; p += wcslen(p) + 1) {
        if (_wcsnicmp(p, L"PYXARO_", 7) == 0) {
            vars.push_back("env:" + ToUtf8(p) + "\n");
        }
    }
    FreeEnvironmentStringsW(block);
    for (const auto& v : vars) {
        r += v;
    }
    r += std::string("stdin=") + HandleKind(STD_INPUT_HANDLE) + "\n";
    r += std::string("stdout=") + HandleKind(STD_OUTPUT_HANDLE) + "\n";
    r += std::string("stderr=") + HandleKind(STD_ERROR_HANDLE) + "\n";
    r += "pid=" + std::to_string(GetCurrentProcessId()) + "\n";
    r += "console=" + ConsoleProcesses() + "\n";
    wchar_t self[4096];
    DWORD length = GetModuleFileNameW(nullptr, self, 4096);
    r += "module=" + ToUtf8(std::wstring(self, length < 4096 ? length : 0).c_str()) + "\n";
    wchar_t cwd[4096];
    DWORD cwdLength = GetCurrentDirectoryW(4096, cwd);
    r += "cwd=" + ToUtf8(std::wstring(cwd, cwdLength < 4096 ? cwdLength : 0).c_str()) + "\n";
    char priority[16];
    std::snprintf(priority, sizeof priority, "0x%lx", GetPriorityClass(GetCurrentProcess()));
    r += std::string("priority=") + priority + "\n";
    r += std::string("ctrlc=") + (CtrlCIgnored() ? "ignored" : "enabled") + "\n";
    if (spawned != 0) {
        r += "spawned=" + std::to_string(spawned) + "\n";
    }
    if (!window.empty()) {
        r += "window=" + window + "\n";
    }
    std::wstring check = Env(L"PROBE_CHECK");
    if (!check.empty()) {
        r += "check=" + CheckFile(check) + "\n";
    }
    return r;
}

void WriteAll(HANDLE h, const std::string& text) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD written = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

int Run() {
    std::wstring ctrlExit = Env(L"PROBE_CTRL_EXIT");
    if (!ctrlExit.empty()) {
        CtrlExitCode = static_cast<DWORD>(std::wcstoul(ctrlExit.c_str(), nullptr, 0));
        SetConsoleCtrlHandler(ExitOnCtrl, TRUE);
    }
    // First of all, so that what the probe sees is what stood there when it started.
    std::wstring windowClass = Env(L"PROBE_FIND_WINDOW");
    std::string window;
    if (!windowClass.empty()) {
        window = FindWindowW(windowClass.c_str(), nullptr) != nullptr ? "found" : "none";
    }
    std::wstring output = Env(L"PROBE_OUTPUT");
    DWORD spawned = Env(L"PROBE_SPAWN") == L"1" ? SpawnCopy() : 0;
    std::string report = Report(spawned, window);
    if (!output.empty()) {
        HANDLE f = CreateFileW(output.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        WriteAll(f, report);
        CloseHandle(f);
    }
    WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), report);
    WriteAll(GetStdHandle(STD_ERROR_HANDLE), "probe stderr\n");

    std::wstring sleep = Env(L"PROBE_SLEEP_MS");
    if (!sleep.empty()) {
        Sleep(static_cast<DWORD>(std::wcstoul(sleep.c_str(), nullptr, 10)));
    }
    if (Env(L"PROBE_CRASH") == L"1") {
        *static_cast<volatile int*>(nullptr) = 1;
    }
    std::wstring code = Env(L"PROBE_EXIT_CODE");
    if (!code.empty()) {
        ExitProcess(static_cast<UINT>(std::wcstoul(code.c_str(), nullptr, 0)));
    }
    return 0;
}

} // namespace

#if defined(PROBE_GUI)
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return Run();
}
#else
int wmain() {
    return Run();
}
#endif
