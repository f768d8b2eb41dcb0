// Runs the benchmark's programs under one roof and measures each run: wall time with the
// performance counter, the time until the program created its child (the child writes its own
// creation time to the file named by BENCH_STAMP), CPU time, and the peak working set that
// GetProcessMemoryInfo reports once the program has ended. Wine reports no memory figures for
// a process that has ended; there the child's report of its starter's peak stands in (taken
// while the starter waits for it, after all of its own work).
//
//   bench_harness.exe <plan file>
//
// The plan is a text file, one instruction per line, fields separated by tabs:
//   rounds <n>                         measured rounds (default 5)
//   warmup <n>                         unmeasured rounds before them (default 1)
//   case <label> <setup> <command line>
// Cases run in the order given, alternating, once per round. Setup before each run: none, or
// actions separated by '|', each
//   clear:<dir>             delete the directory tree
//   damage:<dir>:<names>    overwrite 4096 bytes in the middle of each named file (to its end
//                           when it is shorter), keeping its size
//   delete:<dir>:<names>    delete each named file
// where <names> are paths relative to <dir>, separated by commas, or @<file> for a UTF-8 file
// that holds one a line.
// Output, one line per measured run:
//   run <label> <round> <wall ms> <ms to child or -1> <cpu ms> <peak working set> <exit code>
#include <windows.h>

#include <psapi.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Case {
    std::wstring label;
    std::wstring setup;
    std::wstring command;
};

std::wstring Widen(const std::string& text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator) {
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::wstring::npos) {
            return parts;
        }
        start = at + 1;
    }
}

void DeleteTree(const std::wstring& directory) {
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") {
                continue;
            }
            std::wstring path = directory + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                DeleteTree(path);
            } else {
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(directory.c_str());
}

void Damage(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fwprintf(stderr, L"bench_harness: cannot damage %ls\n", path.c_str());
        std::exit(1);
    }
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    LARGE_INTEGER middle{};
    middle.QuadPart = size.QuadPart / 2;
    SetFilePointerEx(file, middle, nullptr, FILE_BEGIN);
    static char junk[4096];
    for (char& c : junk) {
        c = static_cast<char>(c + 0x55);
    }
    DWORD n = static_cast<DWORD>(
        size.QuadPart - middle.QuadPart < 4096 ? size.QuadPart - middle.QuadPart : 4096);
    DWORD written = 0;
    WriteFile(file, junk, n, &written, nullptr);
    CloseHandle(file);
}

void Remove(const std::wstring& path) {
    if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        std::fwprintf(stderr, L"bench_harness: cannot delete %ls\n", path.c_str());
        std::exit(1);
    }
}

std::vector<std::wstring> Names(const std::wstring& list) {
    if (list.empty() || list[0] != L'@') {
        return Split(list, L',');
    }
    std::vector<std::wstring> names;
    FILE* file = _wfopen(list.c_str() + 1, L"rb");
    if (file == nullptr) {
        std::fwprintf(stderr, L"bench_harness: cannot read %ls\n", list.c_str() + 1);
        std::exit(1);
    }
    char line[8192];
    while (std::fgets(line, sizeof line, file)) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        if (!text.empty()) {
            names.push_back(Widen(text));
        }
    }
    std::fclose(file);
    return names;
}

void Prepare(const std::wstring& setup) {
    for (const std::wstring& action : Split(setup, L'|')) {
        if (action.rfind(L"clear:", 0) == 0) {
            DeleteTree(action.substr(6));
            continue;
        }
        const bool damage = action.rfind(L"damage:", 0) == 0;
        if (action == L"none") {
            continue;
        }
        if (!damage && action.rfind(L"delete:", 0) != 0) {
            std::fwprintf(stderr, L"bench_harness: unknown setup %ls\n", action.c_str());
            std::exit(1);
        }
        std::size_t at = action.find(L':', 7 + 2); // past a drive letter's colon
        std::wstring directory = action.substr(7, at - 7);
        for (const std::wstring& name : Names(action.substr(at + 1))) {
            if (damage) {
                Damage(directory + L"\\" + name);
            } else {
                Remove(directory + L"\\" + name);
            }
        }
    }
}

std::uint64_t Ticks(const FILETIME& time) {
    ULARGE_INTEGER value{};
    value.LowPart = time.dwLowDateTime;
    value.HighPart = time.dwHighDateTime;
    return value.QuadPart;
}

void RunOnce(const Case& c, int round, bool report, const std::wstring& stampPath) {
    Prepare(c.setup);
    DeleteFileW(stampPath.c_str());
    std::wstring command = c.command;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    LARGE_INTEGER frequency{}, begin{}, end{};
    QueryPerformanceFrequency(&frequency);
    FILETIME beginTime{};
    GetSystemTimePreciseAsFileTime(&beginTime);
    QueryPerformanceCounter(&begin);
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::fwprintf(stderr, L"bench_harness: cannot start %ls (error %lu)\n", command.c_str(),
                      GetLastError());
        std::exit(1);
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    QueryPerformanceCounter(&end);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    GetProcessMemoryInfo(process.hProcess, &memory, sizeof memory);
    FILETIME created{}, exited{}, kernel{}, user{};
    GetProcessTimes(process.hProcess, &created, &exited, &kernel, &user);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    double wall = static_cast<double>(end.QuadPart - begin.QuadPart) * 1000.0 /
                  static_cast<double>(frequency.QuadPart);
    double toChild = -1;
    if (FILE* stamp = _wfopen(stampPath.c_str(), L"r")) {
        unsigned long long childCreated = 0;
        unsigned long long starterPeak = 0;
        if (std::fscanf(stamp, "%llu %llu", &childCreated, &starterPeak) == 2) {
            if (memory.PeakWorkingSetSize == 0) {
                memory.PeakWorkingSetSize = starterPeak;
            }
            toChild =
                static_cast<double>(static_cast<long long>(childCreated - Ticks(beginTime))) / 1e4;
        }
        std::fclose(stamp);
    }
    double cpu = static_cast<double>(Ticks(kernel) + Ticks(user)) / 1e4;
    if (report) {
        std::wprintf(L"run\t%ls\t%d\t%.3f\t%.3f\t%.3f\t%llu\t%lu\n", c.label.c_str(), round, wall,
                     toChild, cpu, static_cast<unsigned long long>(memory.PeakWorkingSetSize),
                     exitCode);
        std::fflush(stdout);
    }
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fwprintf(stderr, L"usage: bench_harness <plan file>\n");
        return 1;
    }
    FILE* plan = _wfopen(argv[1], L"rb");
    if (plan == nullptr) {
        std::fwprintf(stderr, L"bench_harness: cannot read %ls\n", argv[1]);
        return 1;
    }
    int rounds = 5;
    int warmup = 1;
    std::vector<Case> cases;
    char line[8192];
    while (std::fgets(line, sizeof line, plan)) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        std::vector<std::wstring> fields = Split(Widen(text), L'\t');
        if (fields[0] == L"rounds" && fields.size() == 2) {
            rounds = _wtoi(fields[1].c_str());
        } else if (fields[0] == L"warmup" && fields.size() == 2) {
            warmup = _wtoi(fields[1].c_str());
        } else if (fields[0] == L"case" && fields.size() == 4) {
            cases.push_back({fields[1], fields[2], fields[3]});
        } else if (!text.empty()) {
            std::fwprintf(stderr, L"bench_harness: bad plan line: %hs\n", text.c_str());
            return 1;
        }
    }
    std::fclose(plan);

    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    std::wstring stampPath = std::wstring(temp) + L"bench_child_stamp.txt";
    SetEnvironmentVariableW(L"BENCH_STAMP", stampPath.c_str());

    for (int round = -warmup + 1; round <= rounds; ++round) {
        for (const Case& c : cases) {
            RunOnce(c, round, round > 0, stampPath);
        }
    }
    DeleteFileW(stampPath.c_str());
    return 0;
}
