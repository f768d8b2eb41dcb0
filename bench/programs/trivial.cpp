// The smallest program that imports what the launcher imports (KERNEL32, SHELL32 and msvcrt),
// with one SHELL32 call so that the DLL really loads. Used three ways by the benchmarks:
//  - started by the harness with no argument: the cost of starting any such program;
//  - as the launched child (the first entry of the benchmark application): with BENCH_STAMP
//    set, it writes there its own creation time, which tells when its starter created it, and
//    its starter's peak working set so far. Wine answers GetProcessMemoryInfo only for a
//    process that is still running, so the harness cannot ask once the program has ended; the
//    starter, waiting for this child, has done all its work by now.
//  - with a program path as its argument: starts that program and waits, the least that any
//    launcher does.
#include <windows.h>

#include <psapi.h>
#include <shellapi.h>

#include <cstdio>

namespace {

// The peak working set of the process that started this one, or 0.
unsigned long long ParentPeakWorkingSet() {
    // NtQueryInformationProcess through GetProcAddress, so that no import is added.
    struct BasicInformation {
        LONG exitStatus;
        void* peb;
        ULONG_PTR affinity;
        LONG basePriority;
        ULONG_PTR uniqueProcessId;
        ULONG_PTR parentProcessId;
    } basic{};
    using Query = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    if (query == nullptr || query(GetCurrentProcess(), 0, &basic, sizeof basic, nullptr) != 0) {
        return 0;
    }
    HANDLE parent = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE,
                                static_cast<DWORD>(basic.parentProcessId));
    if (parent == nullptr) {
        return 0;
    }
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    unsigned long long peak = 0;
    if (K32GetProcessMemoryInfo(parent, &memory, sizeof memory)) {
        peak = memory.PeakWorkingSetSize;
    }
    CloseHandle(parent);
    return peak;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    DWORD exitCode = 0;
    if (arguments != nullptr && count > 1) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(arguments[1], nullptr, nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                            &startup, &process)) {
            return 2;
        }
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else {
        wchar_t stamp[1024];
        DWORD length = GetEnvironmentVariableW(L"BENCH_STAMP", stamp, 1024);
        if (length > 0 && length < 1024) {
            FILETIME created{}, exited{}, kernel{}, user{};
            GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
            ULARGE_INTEGER ticks{};
            ticks.LowPart = created.dwLowDateTime;
            ticks.HighPart = created.dwHighDateTime;
            if (FILE* file = _wfopen(stamp, L"w")) {
                std::fprintf(file, "%llu %llu\n", ticks.QuadPart, ParentPeakWorkingSet());
                std::fclose(file);
            }
        }
    }
    LocalFree(arguments);
    return static_cast<int>(exitCode);
}
