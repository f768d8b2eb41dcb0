// The fixed buffers at their limits, through real launchers whose archives the tests write
// (the packer refuses names over 1023 units): an entry name of 1023 and 1024 units, a full
// path of 4095 and 4096 units, an environment value of 32767 units. Each works or stops with
// the internal-limit line; nothing is written for the entry that does not fit. Target paths
// longer than 260 characters and characters outside ASCII in the target path and the entry
// names work as any other.
//
// Not covered: a profile folder outside ASCII. Wine makes the profile folder from the Unix
// user name when the prefix is created, and the tests cannot change it for one run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "block_writer.h"
#include "base/env.h"
#include "reliability.h"

namespace pyxaro::test {
namespace {

// A relative name of exactly `units` code units: components of at most 200 units (the file
// systems allow 255), separated by backslashes, the last one ending in ".txt".
std::wstring LongName(std::size_t units, wchar_t fill) {
    std::wstring name;
    while (units - name.size() > 201) {
        // Leave room for at least "x.txt" after this component.
        std::size_t component = std::min<std::size_t>(200, units - name.size() - 6);
        name += std::wstring(component, fill) + L"\\";
    }
    std::size_t last = units - name.size();
    name += std::wstring(last - 4, fill) + L".txt";
    return name;
}

std::string Probe() {
    return ReadFileBytes(TestBinaryDir() / L"probe_console.exe");
}

// Copies the launcher into folder (created as needed) and gives it the archive.
Installed InstallWith(const fs::path& folder, const std::vector<Entry>& entries) {
    fs::create_directories(folder);
    Installed launcher = Install(folder, BigLauncher);
    PatchLauncherPayload(launcher.exe, WrapBlock(RawFrame(EncodeArchive(entries))));
    return launcher;
}

struct LimitCase {
    const char* what;
    const wchar_t* launcher; // reliability_big or reliability_long
    std::size_t pathUnits;   // of the entry under test's full path; 0: see nameUnits
    std::size_t nameUnits;   // of the entry under test's name, when pathUnits is 0
    bool fits;
};

// The entry under test comes after the probe and before a last small entry. When it fits, the
// run unpacks everything; when it does not, the launcher stops with the internal-limit line
// before anything is made for it.
void RunLimitCase(const LimitCase& c) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::error_code ignored;
    Installed launcher = Install(dir.path(), c.launcher);
    std::wstring cache = FullPath(launcher.exe.parent_path() / L"cache");
    if (std::wstring(c.launcher) == L"reliability_long") {
        for (int i = 0; i < 16; ++i) {
            cache += L"\\" + std::wstring(200, L'L');
        }
    }
    launcher.cache = cache;
    std::size_t nameUnits = c.pathUnits == 0 ? c.nameUnits : c.pathUnits - cache.size() - 1;
    std::wstring name = LongName(nameUnits, L'n');
    const std::vector<Entry> entries = {
        {L"probe.exe", Probe()}, {name, "at the limit"}, {L"after.txt", "after"}};
    PatchLauncherPayload(launcher.exe, WrapBlock(RawFrame(EncodeArchive(entries))));
    // Whether the platform itself can create a file at the entry's path. Wine cannot pass a
    // path of much more than 4050 units to Linux (whose limit is 4096 bytes), so there a
    // 4095-unit path that the launcher holds is still refused by the open.
    bool platformTakesPath = true;
    if (c.fits && c.pathUnits > 0) {
        fs::path probe = launcher.cache / name;
        fs::create_directories(probe.parent_path(), ignored);
        HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        platformTakesPath = h != INVALID_HANDLE_VALUE;
        if (platformTakesPath) {
            CloseHandle(h);
            DeleteFileW(probe.c_str());
        }
    }
    fs::path output = dir.path() / L"probe.txt";
    ProcessResult result = RunInstalled(launcher, {{L"PROBE_OUTPUT", output.wstring()}});
    SCOPED_TRACE("full path of " + std::to_string(cache.size() + 1 + name.size()) + " units");

    EXPECT_TRUE(ReadFileBytes(launcher.cache / L"probe.exe") == entries[0].contents);
    if (c.fits) {
        EXPECT_EQ(result.err.find("internal limit"), std::string::npos) << result.err;
        if (!platformTakesPath) {
            // The launcher held the path and the platform refused it: the open is reported
            // with the whole path, and nothing after it is written.
            std::string path = ToUtf8(cache + L"\\" + name);
            EXPECT_EQ(result.exitCode, 2u);
            EXPECT_EQ(result.err, "Error, failed to open '" + path + "' for writing.\r\n");
            EXPECT_FALSE(Exists(launcher.cache / L"after.txt"));
            return;
        }
        EXPECT_EQ(ReadFileBytes(launcher.cache / name), entries[1].contents);
        EXPECT_EQ(ReadFileBytes(launcher.cache / L"after.txt"), entries[2].contents);
        // Wine 8 cannot start a program whose path passes 260 characters: its CreateProcessW
        // copies the image path into a MAX_PATH buffer, and the caller crashes. The child is
        // looked for only where its path is short.
        if (cache.size() + 10 < MAX_PATH) {
            EXPECT_EQ(result.exitCode, 0u) << result.err;
            EXPECT_TRUE(Exists(output)) << "the child did not run";
        }
    } else {
        // The abnormal end of an internal limit (status 3), after one line on stderr.
        EXPECT_EQ(result.exitCode, 3u);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind("Error, internal limit: ", 0), 0u) << result.err;
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
        EXPECT_FALSE(Exists(launcher.cache / name.substr(0, 200))) << "made for the entry";
        EXPECT_FALSE(Exists(launcher.cache / L"after.txt"));
        EXPECT_FALSE(Exists(output)) << "the child was started";
    }
}

TEST(Limits, EntryNameOf1023And1024Units) {
    RunLimitCase({"name of 1023 units", L"reliability_big", 0, 1023, true});
    RunLimitCase({"name of 1024 units", L"reliability_big", 0, 1024, false});
}

// reliability_long unpacks 3221 units below its own folder, so that a name within the name
// limit reaches the path limit.
TEST(Limits, FullPathOf4095And4096Units) {
    RunLimitCase({"path of 4095 units", L"reliability_long", 4095, 0, true});
    RunLimitCase({"path of 4096 units", L"reliability_long", 4096, 0, false});
}

// GetEnvVar reads into 32768 units: a value of 32767 comes back whole, a longer one counts as
// absent, as GetEnvironmentVariableW documents (it then reports the room it would need). Wine 8
// instead fills at most 32766 units and reports success, so there GetEnvVar gets a cut copy:
// still a prefix of the value and within its buffer. The child gets the value unchanged
// through the launcher's environment either way.
TEST(Limits, EnvironmentValueOf32767Units) {
    std::wstring value(32767, L'v');
    value[0] = L'<';
    value.back() = L'>';
    std::vector<WideChar> direct(32768);
    ASSERT_TRUE(SetEnvironmentVariableW(L"PYXARO_TEST_LONG", value.c_str()));
    bool platformWhole =
        GetEnvironmentVariableW(L"PYXARO_TEST_LONG", direct.data(), 32768) == value.size();
    for (std::wstring tested : {value, value + L"w"}) {
        SCOPED_TRACE(std::to_string(tested.size()) + " units");
        ASSERT_TRUE(SetEnvironmentVariableW(L"PYXARO_TEST_LONG", tested.c_str()));
        WideChar* got = GetEnvVar("PYXARO_TEST_LONG");
        if (platformWhole) {
            if (tested.size() <= 32767) {
                ASSERT_NE(got, nullptr);
                EXPECT_TRUE(std::wstring(got) == tested);
            } else {
                EXPECT_EQ(got, nullptr);
            }
        } else if (got != nullptr) {
            EXPECT_TRUE(tested.starts_with(got));
        }
        std::free(got);
    }
    SetEnvironmentVariableW(L"PYXARO_TEST_LONG", nullptr);

    TempDir dir;
    Installed launcher = InstallWith(dir.path(), {{L"probe.exe", Probe()}});
    fs::path output = dir.path() / L"probe.txt";
    ProcessResult result =
        RunInstalled(launcher, {{L"PROBE_OUTPUT", output.wstring()}, {L"PYXARO_TEST_LONG", value}});
    EXPECT_EQ(result.exitCode, 0u) << result.err;
    std::string report = ReadFileBytes(output);
    EXPECT_NE(report.find("\nenv:PYXARO_TEST_LONG=" + ToUtf8(value) + "\n"), std::string::npos);
}

// Characters outside ASCII, a surrogate pair among them, in the launcher's folder (so in the
// TargetDirectory and the child's path) and in the entry names.
TEST(Limits, CharactersOutsideAsciiInPathsAndNames) {
    TempDir dir;
    fs::path folder = dir.path() / L"\u00c4\u00f6\u00fc-\u65e5\u672c-\U0001F600";
    const std::vector<Entry> entries = {
        {L"probe.exe", Probe()},
        {L"donn\u00e9es\\\u00e9t\u00e9.txt", "summer"},
        {L"\u65e5\u672c\u8a9e\\\u30d5\u30a1\u30a4\u30eb.txt", "file"},
        {L"emoji-\U0001F600.txt", "smile"},
    };
    Installed launcher = InstallWith(folder, entries);
    fs::path output = dir.path() / L"probe.txt";
    ProcessResult result = RunInstalled(launcher, {{L"PROBE_OUTPUT", output.wstring()}});
    EXPECT_EQ(result.exitCode, 0u) << result.err;
    for (const Entry& e : entries) {
        EXPECT_EQ(ReadFileBytes(launcher.cache / e.name), e.contents) << ToUtf8(e.name);
    }
    std::string report = ReadFileBytes(output);
    EXPECT_NE(report.find("env:PYXARO_ONEFILE_PARENT="), std::string::npos) << report;
}

} // namespace
} // namespace pyxaro::test
