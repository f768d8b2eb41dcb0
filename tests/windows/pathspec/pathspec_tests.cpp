// ExpandPathSpec against the real shell folders, module path and environment of the process.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "launcher/env.h"
#include "pathspec/pathspec.h"
#include "pathspec/random_name.h"

namespace {

std::wstring ShellFolder(int csidl) {
    wchar_t path[MAX_PATH];
    EXPECT_EQ(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
    std::wstring s = path;
    while (!s.empty() && s.back() == L'\\') {
        s.pop_back();
    }
    return s;
}

std::wstring Module() {
    wchar_t path[4096];
    DWORD n = GetModuleFileNameW(nullptr, path, 4096);
    return std::wstring(path, n);
}

std::wstring Temp() {
    wchar_t path[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, path);
    std::wstring s = path;
    while (!s.empty() && s.back() == L'\\') {
        s.pop_back();
    }
    return s;
}

// The expansion's result, or nothing when it returned false.
std::optional<std::wstring> Expand(const std::wstring& spec, std::uint64_t capacity = 4096) {
    std::array<WideChar, 4096> out;
    out.fill(L'#'); // leftovers of earlier contents must never show
    if (!ExpandPathSpec(out.data(), spec.c_str(), capacity)) {
        return std::nullopt;
    }
    return std::wstring(out.data());
}

TEST(ExpandPathSpec, Table) {
    const std::wstring home = ShellFolder(CSIDL_PROFILE);
    const std::wstring cache = ShellFolder(CSIDL_LOCAL_APPDATA);
    const std::wstring program = Module();
    const std::wstring base = program.substr(0, program.size() - 4); // test program ends in .exe
    const std::wstring dir = program.substr(0, program.rfind(L'\\'));
    struct Case {
        std::wstring spec;
        std::uint64_t capacity;
        std::optional<std::wstring> expected;
    };
    const Case cases[] = {
        {L"", 4096, L""},
        {L"abc", 4, L"abc"},
        {L"abcd", 4, std::nullopt},
        {L"{cache_dir}", 4096, cache},
        {L"{Cache_Dir}", 4096, cache},
        {L"{CACHE_DIR}\\Calderix\\Runtime\\Tarnwyn\\1.6.0", 4096,
         cache + L"\\Calderix\\Runtime\\Tarnwyn\\1.6.0"},
        {L"{}", 4096, std::nullopt},
        {L"{HOMEDIR}", 4096, std::nullopt},
        {L"{ HOME}", 4096, std::nullopt},
        {L"x{HOME", 4096, L"x"},
        {L"{A{HOME}", 4096, home},
        {L"{HOME}\\{home}", 4096, home + L"\\" + home},
        {L"{TEMP}\\a", 4096, Temp() + L"\\a"},
        {L"{TEMP}a", 4096, Temp() + L"a"},
        {L"a\\\\{TEMP}", 4096, L"a\\\\" + Temp()},
        {L"{PROGRAM}", 4096, program},
        {L"{PROGRAM_BASE}", 4096, base},
        {L"{PROGRAM_DIR}", 4096, dir},
        {L"{COMPANY}|{PRODUCT}|{VERSION}|{FILE_VERSION}|{PRODUCT_VERSION}", 4096,
         L"Morvane, LLC|Tarnwyn|1.6.0.0|1.6.0.0|1.6.0.0"},
        {L"a}b", 4096, L"a}b"},
        {std::wstring(L"{") + std::wstring(1023, L'A') + L"}", 4096, std::nullopt},
        {std::wstring(L"{") + std::wstring(1024, L'A') + L"}", 4096, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "spec: " << std::string(c.spec.begin(), c.spec.end()));
        EXPECT_EQ(Expand(c.spec, c.capacity), c.expected);
    }
}

TEST(ExpandPathSpec, RunScopedValuesAreStoredAndReused) {
    UnsetEnvVar("PYXARO_ONEFILE_RANDOM");
    auto twice = Expand(L"{RANDOM}-{random}");
    ASSERT_TRUE(twice);
    ASSERT_EQ(twice->size(), 23u);
    EXPECT_EQ(twice->substr(0, 11), twice->substr(12));
    EXPECT_EQ(Expand(L"{RANDOM}"), twice->substr(0, 11));

    SetEnvVar("PYXARO_ONEFILE_RANDOM", L"stored value, any length");
    EXPECT_EQ(Expand(L"{RANDOM}"), L"stored value, any length");

    SetEnvVar("PYXARO_ONEFILE_PARENT", L"4242");
    EXPECT_EQ(Expand(L"{PID}"), L"4242");
    UnsetEnvVar("PYXARO_ONEFILE_PARENT");
    EXPECT_EQ(Expand(L"{PID}"), std::to_wstring(GetCurrentProcessId()));
    EXPECT_EQ(GetEnvVar("PYXARO_ONEFILE_PARENT"), nullptr); // {PID} stores nothing

    UnsetEnvVar("PYXARO_ONEFILE_TIME_US");
    UnsetEnvVar("PYXARO_ONEFILE_START");
    auto time = Expand(L"{TIME_US} {TIME}");
    ASSERT_TRUE(time);
    EXPECT_EQ(time->find(L' '), 6u);
    EXPECT_EQ(Expand(L"{TIME_US} {TIME}"), time);
}

TEST(EncodeRandomName, WorkedExampleAndAlphabet) {
    auto name = EncodeRandomName(1);
    EXPECT_EQ(std::wstring(name.data()), L"IQHFT9HQGrI");
    EXPECT_EQ(std::wstring(EncodeRandomName(0).data()), L"IQHFT9HQGrI");
}

} // namespace
