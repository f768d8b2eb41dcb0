// Faults met while unpacking, through a real launcher: obstacles in the cache (a file held open
// by another process without read sharing, a read-only file, a folder where a file goes, a file
// where a folder goes) and a Payload that ends early or is damaged. For each: the exact report,
// the exit code, what stays on disk, and that no child was started.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "block_writer.h"
#include "reliability.h"

namespace pyxaro::test {
namespace {

std::string Text(std::size_t size, char seed) {
    std::string text(size, ' ');
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>('A' + (i * 7 + static_cast<std::size_t>(seed)) % 53 % 26);
    }
    return text;
}

// The archive of these tests. Entry 2 spans several chunks and raw blocks; entry 3's name is
// not ASCII, so its report shows how a path is narrowed.
std::vector<Entry> FaultEntries() {
    return {
        {L"probe.exe", ReadFileBytes(TestBinaryDir() / L"probe_console.exe")},
        {L"a.txt", Text(1000, 'a')},
        {L"sub\\b.bin", Text(300000, 'b')},
        {L"c-\u00e9t\u00e9.txt", Text(50, 'c')},
    };
}

Installed InstallWithBlock(const TempDir& dir, const std::string& block) {
    Installed installed = Install(dir.path(), BigLauncher);
    PatchLauncherPayload(installed.exe, block);
    return installed;
}

std::string OpenFailure(const fs::path& path) {
    return "Error, failed to open '" + ToUtf8(path.wstring()) + "' for writing.\r\n";
}

// The entries before `failing` are complete, the ones after it absent.
void ExpectEntriesAround(const fs::path& cache, const std::vector<Entry>& entries,
                         std::size_t failing) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        fs::path path = cache / entries[i].name;
        if (i < failing) {
            EXPECT_TRUE(ReadFileBytes(path) == entries[i].contents) << ToUtf8(path);
        } else if (i > failing) {
            EXPECT_FALSE(Exists(path)) << ToUtf8(path);
        }
    }
}

// Whether opening a read-only file for writing fails here, as Windows documents.
bool PlatformRefusesReadOnlyWrites() {
    TempDir dir;
    fs::path file = dir.path() / L"read-only";
    WriteFileBytes(file, "x");
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY);
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return true;
    }
    CloseHandle(h);
    return false;
}

struct Obstacle {
    const char* what;
    std::size_t failing; // index of the entry that cannot be written
    fs::path blocked;    // relative to the cache: what the obstacle stands on
    // Puts the obstacle in place before the run; returns a handle to hold during the run.
    std::function<HANDLE(const fs::path& where)> place;
    // Checks that the obstacle is untouched after the run.
    std::function<void(const fs::path& where)> check;
};

TEST(Faults, ObstaclesInTheCacheStopAtTheirEntry) {
    const std::string old = "what was there before";
    const std::vector<Obstacle> obstacles = {
        {"file held open without read sharing", 1, L"a.txt",
         [&](const fs::path& where) {
             WriteFileBytes(where, old);
             // The checksum cannot open it (0, so it differs); the open for writing shares
             // writing only, which a holder that shares nothing refuses.
             HANDLE h = CreateFileW(where.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
             EXPECT_NE(h, INVALID_HANDLE_VALUE);
             return h;
         },
         [&](const fs::path& where) { EXPECT_EQ(ReadFileBytes(where), old); }},
        // Windows refuses to open a read-only file for writing (access denied). Wine maps the
        // attribute to the Unix write bits, which do not stop a process running as root: there
        // the case is skipped (see PlatformRefusesReadOnlyWrites).
        {"read-only file", 1, L"a.txt",
         [&](const fs::path& where) {
             WriteFileBytes(where, old);
             EXPECT_TRUE(SetFileAttributesW(where.c_str(), FILE_ATTRIBUTE_READONLY));
             return INVALID_HANDLE_VALUE;
         },
         [&](const fs::path& where) {
             EXPECT_EQ(ReadFileBytes(where), old);
             EXPECT_TRUE(GetFileAttributesW(where.c_str()) & FILE_ATTRIBUTE_READONLY);
         }},
        {"folder where a file goes", 3, L"c-\u00e9t\u00e9.txt",
         [&](const fs::path& where) {
             fs::create_directories(where / L"inside");
             return INVALID_HANDLE_VALUE;
         },
         [&](const fs::path& where) { EXPECT_TRUE(fs::is_directory(where / L"inside")); }},
        // Making the folder fails with "already exists", which counts as present; the open
        // below it is what fails.
        {"file where a folder goes", 2, L"sub",
         [&](const fs::path& where) {
             WriteFileBytes(where, old);
             return INVALID_HANDLE_VALUE;
         },
         [&](const fs::path& where) { EXPECT_EQ(ReadFileBytes(where), old); }},
    };
    const std::vector<Entry> entries = FaultEntries();
    const std::string block = WrapBlock(RawFrame(EncodeArchive(entries)));
    for (const Obstacle& obstacle : obstacles) {
        SCOPED_TRACE(obstacle.what);
        if (std::string(obstacle.what) == "read-only file" && !PlatformRefusesReadOnlyWrites()) {
            std::printf("skipped: this platform lets a read-only file be opened for writing\n");
            continue;
        }
        TempDir dir;
        Installed launcher = InstallWithBlock(dir, block);
        fs::path where = launcher.cache / obstacle.blocked;
        HANDLE held = obstacle.place(where);
        fs::path output = dir.path() / L"probe.txt";
        ProcessResult result = RunInstalled(launcher, {{L"PROBE_OUTPUT", output.wstring()}});
        if (held != INVALID_HANDLE_VALUE) {
            CloseHandle(held);
        }
        EXPECT_EQ(result.exitCode, 2u);
        EXPECT_EQ(result.out, "");
        // Paths are narrowed unit by unit: what is not ASCII shows as '?'.
        std::wstring path = (launcher.cache / entries[obstacle.failing].name).wstring();
        for (wchar_t& c : path) {
            c = c < 128 ? c : L'?';
        }
        EXPECT_EQ(result.err, OpenFailure(path));
        ExpectEntriesAround(launcher.cache, entries, obstacle.failing);
        obstacle.check(where);
        EXPECT_FALSE(Exists(output)) << "the child was started";
    }
}

// A Payload that ends inside an entry, and one with a damaged block there, at an exact archive
// byte (raw blocks). The entries before are complete; nothing stands under the broken one's
// name (what was decoded of it went to its temporary name only, which a later start that
// writes the entry removes).
TEST(Faults, BrokenPayloadStopsWithTheDecodeReport) {
    const std::vector<Entry> entries = FaultEntries();
    const std::string archive = EncodeArchive(entries);
    const std::uint64_t breakAt = ContentsOffset(entries, 2) + 100000;
    const struct {
        const char* what;
        std::string block;
    } cases[] = {
        {"truncated", WrapBlock(CutFrame(archive, breakAt), false)},
        {"corrupted", WrapBlock(RawFrame(archive, breakAt))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Installed launcher = InstallWithBlock(dir, c.block);
        fs::path output = dir.path() / L"probe.txt";
        ProcessResult result = RunInstalled(launcher, {{L"PROBE_OUTPUT", output.wstring()}});
        EXPECT_EQ(result.exitCode, 2u);
        EXPECT_EQ(result.out, "Error, couldn't decode attached data.\r\n");
        EXPECT_EQ(result.err, "");
        ExpectEntriesAround(launcher.cache, entries, 2);
        EXPECT_FALSE(Exists(launcher.cache / entries[2].name)) << "a partly written file";
        EXPECT_FALSE(Exists(output)) << "the child was started";
    }
}

} // namespace
} // namespace pyxaro::test
