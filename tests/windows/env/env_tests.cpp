// GetEnvVar, SetEnvVar and UnsetEnvVar on the real process environment.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>

#include "base/env.h"

namespace pyxaro::test {
namespace {

constexpr char Name[] = "PYXTEST_ENV_VARIABLE";

// GetEnvVar's result as a string, the copy released.
std::optional<std::wstring> Get(const char* name) {
    std::unique_ptr<WideChar, decltype(&std::free)> value(GetEnvVar(name), &std::free);
    if (!value) {
        return std::nullopt;
    }
    return std::wstring(value.get());
}

std::wstring EnvironmentBlock() {
    wchar_t* block = GetEnvironmentStringsW();
    const wchar_t* end = block;
    while (*end != 0) {
        end += wcslen(end) + 1;
    }
    std::wstring copy(static_cast<const wchar_t*>(block), end);
    FreeEnvironmentStringsW(block);
    return copy;
}

TEST(EnvVar, SetGetUnset) {
    UnsetEnvVar(Name);
    EXPECT_EQ(Get(Name), std::nullopt);

    SetEnvVar(Name, L"C:\\some path\\\x00e9\x20ac");
    EXPECT_EQ(Get(Name), L"C:\\some path\\\x00e9\x20ac");
    // Each call returns a copy of its own, unaffected by later changes.
    WideChar* first = GetEnvVar(Name);
    WideChar* second = GetEnvVar(Name);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    SetEnvVar(Name, L"other");
    EXPECT_EQ(std::wstring(first), L"C:\\some path\\\x00e9\x20ac");
    std::free(first);
    std::free(second);
    EXPECT_EQ(Get(Name), L"other");

    UnsetEnvVar(Name);
    EXPECT_EQ(Get(Name), std::nullopt);
    wchar_t probe[4];
    EXPECT_EQ(GetEnvironmentVariableW(L"PYXTEST_ENV_VARIABLE", probe, 4), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));

    // Removing a variable that is not set changes nothing.
    const std::wstring before = EnvironmentBlock();
    UnsetEnvVar(Name);
    EXPECT_EQ(EnvironmentBlock(), before);
}

TEST(EnvVar, EmptyValueIsAbsent) {
    ASSERT_TRUE(SetEnvironmentVariableW(L"PYXTEST_ENV_VARIABLE", L""));
    wchar_t probe[4];
    SetLastError(0);
    GetEnvironmentVariableW(L"PYXTEST_ENV_VARIABLE", probe, 4);
    EXPECT_EQ(GetLastError(), 0u); // set, with an empty value
    EXPECT_EQ(Get(Name), std::nullopt);
    UnsetEnvVar(Name);
}

// What the system itself returns for the variable into a buffer of 32768 characters.
DWORD SystemResult() {
    static std::array<wchar_t, 32768> buffer;
    return GetEnvironmentVariableW(L"PYXTEST_ENV_VARIABLE", buffer.data(), 32768);
}

// Wine 8 returns at most 32766 characters of a longer value, cut short, as a success (its
// query counts bytes in 16 bits). Windows returns 32767 characters whole and reports the room
// needed for a longer one, which is what GetEnvVar relies on; the two cases at the edge are
// checked only where the system behaves so.
std::string CutByTheSystem(std::size_t length) {
    return "the system returns " + std::to_string(SystemResult()) + " characters of a value of " +
           std::to_string(length) + " (Wine cuts values after 32766 characters)";
}

// The value buffer holds 32767 characters and the NUL. (Compared as booleans: a failure would
// print 32 KiB.)
TEST(EnvVar, LongestValueIsReturnedWhole) {
    for (std::size_t length : {32766u, 32767u}) {
        std::wstring value(length, L'x');
        value.front() = L'<';
        value.back() = L'>';
        SetEnvVar(Name, value.c_str());
        if (SystemResult() != length) {
            std::string why = CutByTheSystem(length);
            UnsetEnvVar(Name);
            GTEST_SKIP() << why;
        }
        EXPECT_TRUE(Get(Name) == value) << length;
    }
    UnsetEnvVar(Name);
}

TEST(EnvVar, LongerValueIsAbsent) {
    UnsetEnvVar(Name);
    SetEnvVar(Name, std::wstring(32768, L'x').c_str());
    DWORD result = SystemResult();
    if (result != 0 && result <= 32767) {
        std::string why = CutByTheSystem(32768);
        UnsetEnvVar(Name);
        GTEST_SKIP() << why;
    }
    // Not set at all (0) or too long for the buffer (32769): absent either way.
    EXPECT_TRUE(Get(Name) == std::nullopt);
    UnsetEnvVar(Name);
}

// Names of up to 39 characters work in all three operations; a 40th would write past the
// widened name's buffer, so the launcher stops there with its internal-limit line (status 3).
TEST(EnvVarDeathTest, NamesOf39CharactersWorkAnd40Stop) {
    const std::string longest = "PYXTEST_" + std::string(31, 'N');
    ASSERT_EQ(longest.size(), 39u);
    SetEnvVar(longest.c_str(), L"v39");
    EXPECT_EQ(Get(longest.c_str()), L"v39");
    const std::wstring wide(longest.begin(), longest.end());
    wchar_t direct[8];
    EXPECT_EQ(GetEnvironmentVariableW(wide.c_str(), direct, 8), 3u);
    UnsetEnvVar(longest.c_str());
    EXPECT_EQ(Get(longest.c_str()), std::nullopt);

    const std::string tooLong = longest + "X";
    const char* limit = "^Error, internal limit: environment variable name not made of at most 39 "
                        "ASCII characters\\.\r?\n$";
    EXPECT_EXIT(Get(tooLong.c_str()), testing::ExitedWithCode(3), limit);
    EXPECT_EXIT(SetEnvVar(tooLong.c_str(), L"v40"), testing::ExitedWithCode(3), limit);
    EXPECT_EXIT(UnsetEnvVar(tooLong.c_str()), testing::ExitedWithCode(3), limit);
}

} // namespace
} // namespace pyxaro::test
