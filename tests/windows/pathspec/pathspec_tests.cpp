// ExpandPathSpec against the real shell folders, module path and environment of the process,
// and, through a small program that expands one spec in a process of its own, under chosen
// program names and up to the internal-limit stop.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "base/env.h"
#include "pathspec/pathspec.h"
#include "pathspec/random_name.h"
#include "test_process.h"
#include "test_values.h"

namespace pyxaro::test {
namespace {

// The folder as SHGetFolderPathW delivers it, before any trim.
std::wstring RawShellFolder(int csidl) {
    wchar_t path[MAX_PATH];
    EXPECT_EQ(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
    return path;
}

std::wstring TrimBackslashes(std::wstring s) {
    while (!s.empty() && s.back() == L'\\') {
        s.pop_back();
    }
    return s;
}

std::wstring ShellFolder(int csidl) {
    return TrimBackslashes(RawShellFolder(csidl));
}

std::wstring Module() {
    wchar_t path[4096];
    DWORD n = GetModuleFileNameW(nullptr, path, 4096);
    return std::wstring(path, n);
}

std::wstring RawTemp() {
    wchar_t path[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, path);
    return path;
}

std::wstring Temp() {
    return TrimBackslashes(RawTemp());
}

std::uint64_t SystemTime() {
    FILETIME time{};
    GetSystemTimeAsFileTime(&time);
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

bool AllDigits(const std::wstring& s) {
    return !s.empty() && s.find_first_not_of(L"0123456789") == std::wstring::npos;
}

// The expansion's result, or nothing when it returned false.
std::optional<std::wstring> Expand(const std::wstring& spec, std::uint64_t capacity = 4096) {
    std::array<WideChar, 4096> out;
    out.fill(L'#'); // leftovers of earlier contents must never show
    if (!ExpandPathSpec(out.data(), spec.c_str(), capacity, TestValues)) {
        return std::nullopt;
    }
    return std::wstring(out.data());
}

TEST(ExpandPathSpec, Table) {
    const std::wstring home = ShellFolder(CSIDL_PROFILE);
    const std::wstring cache = ShellFolder(CSIDL_LOCAL_APPDATA);
    const std::wstring temp = Temp();
    const std::wstring program = Module();
    const std::wstring base = program.substr(0, program.size() - 4); // test program ends in .exe
    const std::wstring dir = program.substr(0, program.rfind(L'\\'));
    // Room for the temporary folder with its trailing backslash, as GetTempPathW writes it.
    const std::uint64_t tempRoom = RawTemp().size() + 1;
    struct Case {
        std::wstring spec;
        std::uint64_t capacity;
        std::optional<std::wstring> expected;
    };
    const Case cases[] = {
        {L"", 4096, L""},
        {L"", 1, L""},
        // Literals against the capacity, which counts the NUL.
        {L"abc", 4, L"abc"},
        {L"abcd", 4, std::nullopt},
        {L"{PRODUCT}", 8, L"Tarnwyn"},
        {L"{PROGRAM}", program.size() + 1, program},
        {L"{PRODUCT}x", 8, std::nullopt},
        // Names in any case; unknown, empty, spaced and unclosed names.
        {L"{cache_dir}", 4096, cache},
        {L"{Cache_Dir}", 4096, cache},
        {L"{temp}|{Program_Base}|{pid}", 4096,
         temp + L"|" + base + L"|" + std::to_wstring(GetCurrentProcessId())},
        {L"{CACHE_DIR}\\Calderix\\Runtime\\Tarnwyn\\1.6.0", 4096,
         cache + L"\\Calderix\\Runtime\\Tarnwyn\\1.6.0"},
        {L"{}", 4096, std::nullopt},
        {L"{HOMEDIR}", 4096, std::nullopt},
        {L"{ HOME}", 4096, std::nullopt},
        {L"{HOME }", 4096, std::nullopt},
        {L"a{NOPE}b", 4096, std::nullopt},
        {L"x{HOME", 4096, L"x"},
        {L"{A{HOME}", 4096, home},
        {L"a}b}", 4096, L"a}b}"},
        // A name holds 1023 characters; an unclosed one is dropped, a longer one fails.
        {L"x{" + std::wstring(1023, L'A'), 4096, L"x"},
        {L"x{" + std::wstring(1024, L'A'), 4096, std::nullopt},
        {L"{" + std::wstring(1023, L'A') + L"}", 4096, std::nullopt},
        // Trailing backslashes go after TEMP, HOME and CACHE_DIR, and only there.
        {L"{HOME}\\{home}", 4096, home + L"\\" + home},
        {L"{TEMP}\\a", 4096, temp + L"\\a"},
        {L"{TEMP}a", 4096, temp + L"a"},
        {L"a\\\\{TEMP}", 4096, L"a\\\\" + temp},
        {L"{TEMP}", tempRoom, temp},
        // A folder that does not fit adds nothing, and the trim then takes the backslashes
        // that were written before it: the same rule that turns D:\ into D:.
        {L"{TEMP}", tempRoom - 1, L""},
        {L"ab\\\\{TEMP}", 5, L"ab"},
        {L"\\\\{TEMP}", 3, L""},
        {L"{PRODUCT}\\\\", 4096, L"Tarnwyn\\\\"},
        {L"{PROGRAM}", 4096, program},
        {L"{PROGRAM_BASE}", 4096, base},
        {L"{PROGRAM_DIR}", 4096, dir},
        {L"{PROGRAM_DIR}\\{PROGRAM_BASE}", 4096, dir + L"\\" + base},
        {L"{COMPANY}|{PRODUCT}|{VERSION}|{FILE_VERSION}|{PRODUCT_VERSION}", 4096,
         L"Morvane, LLC|Tarnwyn|1.6.0.0|1.6.0.1|1.6.0.2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "spec: " << ToUtf8(c.spec.substr(0, 80)) << ", capacity " << c.capacity);
        EXPECT_EQ(Expand(c.spec, c.capacity), c.expected);
    }
}

// The capacity is a 64-bit count. The Win32 calls that write into the output take 32-bit sizes
// and must not be handed a truncated one. The output is an address range of more than 2^32
// wide characters of which only the start is committed: GetTempPathW zeroes its buffer up to
// 32767 characters, which stays inside.
TEST(ExpandPathSpec, CapacityBeyond32Bits) {
    const std::uint64_t capacity = (std::uint64_t{1} << 32) + 1; // a 32-bit cut leaves 1
    auto* output = static_cast<WideChar*>(
        VirtualAlloc(nullptr, capacity * sizeof(WideChar), MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(output, nullptr);
    ASSERT_NE(VirtualAlloc(output, 1 << 20, MEM_COMMIT, PAGE_READWRITE), nullptr);
    const std::pair<const wchar_t*, std::uint64_t> cases[] = {
        {L"{TEMP}", capacity},        {L"{TEMP}", capacity - 1},        {L"{PROGRAM}", capacity},
        {L"{PROGRAM}", capacity - 1}, {L"{PROGRAM_DIR}", capacity - 1},
    };
    for (const auto& [spec, room] : cases) {
        SCOPED_TRACE(testing::Message() << ToUtf8(spec) << ", capacity " << room);
        auto expected = Expand(spec);
        ASSERT_TRUE(expected);
        ASSERT_TRUE(ExpandPathSpec(output, spec, room, TestValues));
        EXPECT_EQ(std::wstring(output), *expected);
    }
    VirtualFree(output, 0, MEM_RELEASE);
}

// RANDOM, TIME_US and TIME: a stored value is used as it is, an absent or empty one is
// replaced by a new value that is stored for the rest of the run.
TEST(ExpandPathSpec, StoredAgainstProducedValues) {
    struct Case {
        const char* variable;
        const wchar_t* spec;
        std::size_t length; // of a produced value; 0: any
    };
    const Case cases[] = {
        {"PYXARO_ONEFILE_RANDOM", L"{RANDOM}", 11},
        {"PYXARO_ONEFILE_TIME_US", L"{TIME_US}", 6},
        {"PYXARO_ONEFILE_START", L"{TIME}", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable);
        SetEnvVar(c.variable, L"stored value, any length: {HOME}\\");
        EXPECT_EQ(Expand(c.spec), L"stored value, any length: {HOME}\\");

        // Set but empty counts as absent.
        SetEnvironmentVariableA(c.variable, "");
        auto produced = Expand(c.spec);
        ASSERT_TRUE(produced);
        if (c.length != 0) {
            EXPECT_EQ(produced->size(), c.length);
        }
        WideChar* stored = GetEnvVar(c.variable);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(std::wstring(stored), *produced);
        std::free(stored);
        EXPECT_EQ(Expand(std::wstring(c.spec) + L"-" + c.spec), *produced + L"-" + *produced);
        UnsetEnvVar(c.variable);
    }

    // PID reads PYXARO_ONEFILE_PARENT and never stores it.
    SetEnvVar("PYXARO_ONEFILE_PARENT", L"4242");
    EXPECT_EQ(Expand(L"{PID}"), L"4242");
    UnsetEnvVar("PYXARO_ONEFILE_PARENT");
    EXPECT_EQ(Expand(L"{PID}"), std::to_wstring(GetCurrentProcessId()));
    EXPECT_EQ(GetEnvVar("PYXARO_ONEFILE_PARENT"), nullptr);
}

TEST(ExpandPathSpec, RandomTwiceGivesOneValue) {
    UnsetEnvVar("PYXARO_ONEFILE_RANDOM");
    auto twice = Expand(L"{RANDOM}-{random}");
    ASSERT_TRUE(twice);
    ASSERT_EQ(twice->size(), 23u);
    EXPECT_EQ(twice->substr(0, 11), twice->substr(12));
    EXPECT_EQ(Expand(L"{RANDOM}"), twice->substr(0, 11));
    UnsetEnvVar("PYXARO_ONEFILE_RANDOM");
}

// TIME is the system time in 100-nanosecond units, TIME_US the microseconds within its
// second in six digits, each read from the clock at its first use.
TEST(ExpandPathSpec, TimeFormats) {
    UnsetEnvVar("PYXARO_ONEFILE_TIME_US");
    UnsetEnvVar("PYXARO_ONEFILE_START");
    std::uint64_t before = SystemTime();
    auto time = Expand(L"{TIME}");
    auto us = Expand(L"{TIME_US}");
    std::uint64_t after = SystemTime();
    ASSERT_TRUE(time && us);

    ASSERT_TRUE(AllDigits(*time)) << ToUtf8(*time);
    EXPECT_EQ(time->size(), 18u); // present-day dates, no leading zeros
    std::uint64_t t = std::wcstoull(time->c_str(), nullptr, 10);
    EXPECT_LE(before, t);
    EXPECT_LE(t, after);

    ASSERT_EQ(us->size(), 6u);
    ASSERT_TRUE(AllDigits(*us)) << ToUtf8(*us);
    std::uint64_t first = before / 10 % 1000000;
    std::uint64_t last = after / 10 % 1000000;
    std::uint64_t value = std::wcstoull(us->c_str(), nullptr, 10);
    if (first <= last) { // both readings within one second
        EXPECT_LE(first, value);
        EXPECT_LE(value, last);
    }
    UnsetEnvVar("PYXARO_ONEFILE_TIME_US");
    UnsetEnvVar("PYXARO_ONEFILE_START");
}

bool IsRandomName(const std::wstring& name) {
    static const std::wstring alphabet =
        L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    // The 11th character carries 4 bits followed by two zero bits.
    return name.size() == 11 && name.find_first_not_of(alphabet) == std::wstring::npos &&
           std::wstring(L"AEIMQUYcgkosw048").find(name[10]) != std::wstring::npos;
}

TEST(RandomName, WorkedExampleAndForm) {
    EXPECT_EQ(std::wstring(EncodeRandomName(1).data()), L"IQHFT9HQGrI");
    EXPECT_EQ(std::wstring(EncodeRandomName(0).data()), L"IQHFT9HQGrI");
    for (std::uint32_t i = 0; i < 100000; ++i) {
        std::uint32_t state = i * 2654435761u;
        std::wstring name = EncodeRandomName(state).data();
        ASSERT_TRUE(IsRandomName(name)) << "state " << state << ": " << ToUtf8(name);
    }
    for (int i = 0; i < 20; ++i) {
        std::wstring name = MakeRandomName().data();
        EXPECT_TRUE(IsRandomName(name)) << ToUtf8(name);
    }
}

std::filesystem::path ExpandPrint() {
    return TestBinaryDir() / L"expand_print.exe";
}

ProcessResult RunExpandPrint(const std::filesystem::path& exe, const std::wstring& spec,
                             const std::wstring& capacity = L"",
                             const std::optional<std::wstring>& parent = std::nullopt) {
    ProcessOptions options;
    options.application = exe.wstring();
    options.commandLine = Quote(exe.wstring()) + L" " + Quote(spec);
    if (!capacity.empty()) {
        options.commandLine += L" " + capacity;
    }
    if (parent) {
        options.environment = WithVariable(CurrentEnvironment(), L"PYXARO_ONEFILE_PARENT", parent);
    }
    return RunProcess(options);
}

// The program-derived values under the special forms of a program path. The expansion runs in
// a copy of a small program under each name.
TEST(ExpandPathSpec, ProgramBaseAndDirectory) {
    TempDir temp;
    const std::wstring dir = temp.path().wstring();
    struct Case {
        std::filesystem::path exe;
        std::wstring base;
        std::wstring directory;
    };
    std::vector<Case> cases = {
        {temp.path() / L"Launcher.EXE", dir + L"\\Launcher", dir},
        {temp.path() / L"tool.exe.exe", dir + L"\\tool.exe", dir},
        {temp.path() / L"tool", dir + L"\\tool", dir},
        {temp.path() / L"tool.exe.bin", dir + L"\\tool.exe.bin", dir},
    };
    // A program at the root of a drive: its directory is the bare drive, without a backslash.
    const std::wstring root = L"C:\\pyxtest-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    bool haveRoot = CopyFileW(ExpandPrint().c_str(), root.c_str(), FALSE) != 0;
    if (haveRoot) {
        cases.push_back({root, root.substr(0, root.size() - 4), L"C:"});
    } else {
        ADD_FAILURE() << "cannot place a program at C:\\ (error " << GetLastError() << ")";
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exe.string());
        if (c.exe.wstring() != root) {
            ASSERT_TRUE(CopyFileW(ExpandPrint().c_str(), c.exe.c_str(), TRUE));
        }
        auto result = RunExpandPrint(c.exe, L"{PROGRAM}|{PROGRAM_BASE}|{PROGRAM_DIR}");
        EXPECT_EQ(result.exitCode, 0u);
        EXPECT_EQ(result.out, ToUtf8(c.exe.wstring() + L"|" + c.base + L"|" + c.directory));
    }
    if (haveRoot) {
        DeleteFileW(root.c_str());
    }
}

// A value that does not fit into the room left stops the process with one line on standard
// error, before anything is written past the capacity; so does a stored PYXARO_ONEFILE_PARENT
// that is not a decimal number.
TEST(ExpandPathSpec, InternalLimitsStopTheProcess) {
    const std::wstring exe = ExpandPrint().wstring();
    const std::string limit = "Error, internal limit: ";
    struct Case {
        std::wstring spec;
        std::wstring capacity;
        std::optional<std::wstring> parent;
        std::string err;
    };
    const Case cases[] = {
        {L"{PRODUCT}", L"7", std::nullopt,
         limit + "the value of {PRODUCT} does not fit in the path 'Tarnwyn'.\r\n"},
        {L"ab{COMPANY}", L"14", std::nullopt,
         limit + "the value of {COMPANY} does not fit in the path 'Morvane, LLC'.\r\n"},
        // A launcher path cut to the room left would name a wrong directory.
        {L"{PROGRAM}", L"10", std::nullopt,
         limit + "the launcher's path does not fit in the path '" + ToUtf8(exe.substr(0, 9)) +
             "'.\r\n"},
        {L"{PROGRAM_DIR}", L"10", std::nullopt,
         limit + "the launcher's path does not fit in the path '" + ToUtf8(exe.substr(0, 9)) +
             "'.\r\n"},
        {L"{HOME}", L"4", std::nullopt,
         limit + "a shell folder does not fit in the path '" +
             ToUtf8(RawShellFolder(CSIDL_PROFILE)) + "'.\r\n"},
        {L"{PID}", L"", L"12x", limit + "PYXARO_ONEFILE_PARENT is not a decimal number '12x'.\r\n"},
        {L"{PID}", L"3", L"4242",
         limit + "the value of {PID} does not fit in the path '4242'.\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ToUtf8(c.spec) + " capacity " + ToUtf8(c.capacity));
        auto result = RunExpandPrint(exe, c.spec, c.capacity, c.parent);
        EXPECT_EQ(result.exitCode, 3u);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
    }
    // The same variable holding digits only is used as it is.
    auto result = RunExpandPrint(exe, L"{PID}", L"", L"4242");
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.out, "4242");
}

} // namespace
} // namespace pyxaro::test
