// Collecting an application folder: what is refused, what is followed, and the order and
// bytes that a folder always gives.
#include <fstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "packer/error.h"
#include "packer/folder.h"
#include "packer/inspect.h"
#include "packer/writer.h"
#include "tests/native/payload/blocks.h"

namespace fs = std::filesystem;

namespace pyxaro::test {
namespace {

using packer::PackError;

// Runs body, expecting a PackError whose message holds every one of parts.
template <typename Body> void ExpectPackError(const std::vector<std::string>& parts, Body body) {
    // The try turns a body that returns normally into a failure; an exception of any type other
    // than PackError is not caught here and escapes to the test framework.
    try {
        body();
        // Reached only when body returned without throwing; ADD_FAILURE records the failure and
        // lets the test go on.
        ADD_FAILURE() << "no error";
    } catch (const PackError& error) {
        // Each part is checked on its own, so one failing case reports every fragment missing from
        // the message; an empty parts list checks only the exception type.
        for (const std::string& part : parts) {
            EXPECT_NE(std::string(error.what()).find(part), std::string::npos)
                << "'" << part << "' missing from: " << error.what();
        }
    }
}

// fs::is_empty throws when the path does not exist, so the caller creates the directory before
// checking it.
bool IsEmptyDirectory(const fs::path& path) {
    return fs::is_empty(path);
}

// One refused layout: the files written under app/, the program path given to CollectFolder, and
// the fragments its error message must hold.
struct Refusal {
    std::vector<std::string> files;
    std::string program;
    std::vector<std::string> named; // what the message must name
    std::string reason;             // and a part of its reason
};

TEST(CollectFolder, RefusesWhatCannotBeUnpackedOnWindows) {
    // Four components of 250 characters, one of 40 and four separators make 250*4 + 40 + 4 = 1044
    // characters, past the 1023 the case expects as the limit.
    const std::string deep = std::string(250, 'a') + "/" + std::string(250, 'b') + "/" +
                             std::string(250, 'c') + "/" + std::string(250, 'd') + "/" +
                             std::string(40, 'e');
    // Unprintable or invalid bytes are expected back escaped inside quotes, as 'ctl\\x01' and
    // 'bad\\xFF.bin'; the last eight cases keep a valid tree and refuse the program path instead.
    const Refusal cases[] = {
        {{"app.exe", "sub/CON.txt"}, "app.exe", {"sub/CON.txt"}, "device name"},
        {{"app.exe", "nul.txt"}, "app.exe", {"nul.txt"}, "device name"},
        {{"app.exe", "a:b"}, "app.exe", {"a:b"}, "drive"},
        {{"app.exe", "why?"}, "app.exe", {"why?"}, "forbids"},
        {{"app.exe", "back\\slash"}, "app.exe", {"back\\slash"}, "backslash"},
        {{"app.exe", "ctl\x01"}, "app.exe", {"'ctl\\x01'"}, "control character 1"},
        {{"app.exe", "trail."}, "app.exe", {"trail."}, "ends in a dot"},
        {{"app.exe", "dir /x"}, "app.exe", {"dir /x"}, "ends in a space"},
        {{"app.exe", "bad\xFF.bin"}, "app.exe", {"'bad\\xFF.bin'"}, "not valid UTF-8"},
        {{"app.exe", deep}, "app.exe", {deep}, "more than 1023"},
        {{"Readme.txt", "README.TXT"}, "Readme.txt", {"Readme.txt", "README.TXT"}, "case"},
        {{"app.exe", "lib", "LIB/x.dll"}, "app.exe", {"'lib'", "LIB\\x.dll"}, "directory"},
        {{"helloworld.exe", "HELLOW~1.EXE"},
         "helloworld.exe",
         {"'helloworld.exe'", "'HELLOW~1.EXE'"},
         "short (8.3) name"},
        {{"\xC3\x84.txt", "\xC3\xA4.txt"},
         "\xC3\x84.txt",
         {"\xC3\x84.txt", "\xC3\xA4.txt"},
         "case"},
        {{"app.exe"}, "nothere.exe", {"nothere.exe"}, "not a file in the folder"},
        {{"App.exe"}, "app.exe", {"app.exe", "App.exe"}, "did you mean"},
        {{"bin/x.exe"}, "bin", {"bin"}, "directory, not a file"},
        {{"app.exe"}, "", {"''"}, "empty"},
        {{"app.exe"}, "../app.exe", {"../app.exe"}, "'..' component"},
        {{"app.exe"}, "/app.exe", {"/app.exe"}, "starts with a backslash"},
        {{"bin/app.exe"}, "bin//app.exe", {"bin//app.exe"}, "empty component"},
        {{"app.exe"}, "C:app.exe", {"C:app.exe"}, "drive"},
    };
    for (const Refusal& test : cases) {
        // The last file and the program together tell each case apart in a failure trace.
        SCOPED_TRACE(test.files.back() + " / program " + test.program);
        ScratchDir scratch;
        for (const std::string& file : test.files) {
            WriteFile(scratch / "app" / file, ToBytes(file));
        }
        // The output folder exists and is empty before packing, so the later emptiness check sees
        // only what PackFolder left behind.
        fs::create_directories(scratch / "out");
        std::vector<std::string> parts = test.named;
        parts.push_back(test.reason);
        // Called with just the folder and the program; the refusal must come from the scan itself.
        ExpectPackError(parts, [&] { packer::CollectFolder(scratch / "app", test.program); });
        // A refused folder leaves nothing behind, not even a temporary file.
        EXPECT_THROW(
            packer::PackFolder(scratch / "app", test.program, scratch / "out/block.bin", {}),
            PackError);
        // An empty out folder means PackFolder wrote neither block.bin nor any temporary file
        // before refusing.
        EXPECT_TRUE(IsEmptyDirectory(scratch / "out"));
    }
}

TEST(CollectFolder, FollowsFileLinksInsideTheFolderAndWalksEachDirectoryOnce) {
    ScratchDir outside;
    WriteFile(outside / "secret.dll", ToBytes("outside"));
    ScratchDir scratch;
    const fs::path app = scratch / "app";
    WriteFile(app / "app.exe", ToBytes("MZ"));
    WriteFile(app / "real.dll", ToBytes("real contents"));
    WriteFile(app / "data/x.txt", ToBytes("x"));
    fs::create_directories(app / "lib");
    // The relative target is resolved from lib/, so the link points at app/real.dll, inside the
    // folder.
    fs::create_symlink("../real.dll", app / "lib/alias.dll");

    std::vector<packer::PackEntry> entries = packer::CollectFolder(app, "app.exe");
    std::vector<std::u16string> names;
    for (const auto& entry : entries) {
        names.push_back(entry.name);
    }
    // The link is listed under its own name and real.dll still appears apart from it, so a
    // followed file link becomes a second entry.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"app.exe", u"data\\x.txt", u"lib\\alias.dll",
                                                  u"real.dll"}));
    std::ostringstream out;
    packer::WriteBlock(entries, {}, out);
    std::string text = out.str();
    std::vector<ReadEntry> read = ReadArchiveLikeLauncher(Bytes(text.begin(), text.end()));
    ASSERT_EQ(read.size(), 4u);
    // In the sorted order read[2] is lib\\alias.dll, and it holds real.dll's bytes, so the stored
    // entry is the target's contents, not the link.
    EXPECT_EQ(read[2].contents, ToBytes("real contents"));

    struct BadLink {
        fs::path target;
        std::vector<std::string> named; // besides the link itself
        const char* reason;
    };
    // From lib/, "../../" climbs above app, ".." is app itself (named '.'), and "../data" is a
    // directory that the walk also reaches directly.
    const BadLink bad[] = {
        {outside / "secret.dll", {}, "leads outside the folder"},
        {"../../", {}, "leads outside the folder"},
        {"missing.dll", {}, "leads nowhere"},
        {"..", {"'.'"}, "are the same directory"},
        {"../data", {"'data'"}, "are the same directory"},
    };
    for (const BadLink& link : bad) {
        SCOPED_TRACE(link.target.string());
        // fs::remove returns false rather than throwing when nothing is there, so this is harmless
        // on the first pass.
        fs::remove(app / "lib/bad");
        fs::create_symlink(link.target, app / "lib/bad");
        std::vector<std::string> parts = link.named;
        // The link is named by its folder-relative path with forward slashes.
        parts.push_back("'lib/bad'");
        parts.push_back(link.reason);
        ExpectPackError(parts, [&] { packer::CollectFolder(app, "app.exe"); });
        // Removing the bad link leaves the folder valid again before the next case.
        fs::remove(app / "lib/bad");
    }
}

TEST(CollectFolder, LinksAmongDirectoriesDoNotMultiplyThem) {
    // Each level links twice to the next: followed blindly, 2^12 copies of the last level.
    ScratchDir scratch;
    const fs::path app = scratch / "app";
    WriteFile(app / "app.exe", ToBytes("MZ"));
    // Levels d0 to d11 each hold f.txt and two links, a and b, to the next level; walked without a
    // check, that gives 2^12 = 4096 copies of d12.
    for (int level = 0; level < 12; ++level) {
        fs::path here = app / ("d" + std::to_string(level));
        WriteFile(here / "f.txt", ToBytes("f"));
        for (const char* name : {"a", "b"}) {
            fs::create_directory_symlink("../d" + std::to_string(level + 1), here / name);
        }
    }
    // d12 must exist, or d11's links would lead nowhere and the refusal would give a different
    // reason.
    fs::create_directories(app / "d12");
    // d1 is reached both directly and through d0/a, so the walk stops at the first repeat instead
    // of multiplying.
    ExpectPackError({"are the same directory, reached through a symbolic link"},
                    [&] { packer::CollectFolder(app, "app.exe"); });
}

TEST(CollectFolder, WarnsAboutEmptyDirectories) {
    ScratchDir scratch;
    WriteFile(scratch / "app.exe", ToBytes("MZ"));
    fs::create_directories(scratch / "empty");
    fs::create_directories(scratch / "nested/deeper");
    std::vector<std::string> warnings;
    auto entries = packer::CollectFolder(scratch.Path(), "app.exe",
                                         [&](const std::string& w) { warnings.push_back(w); });
    EXPECT_EQ(entries.size(), 1u);
    // 'nested' holds 'nested/deeper', so only the innermost empty directory is reported, and in
    // walk order.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("'empty'"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[1].find("'nested/deeper'"), std::string::npos) << warnings[1];
}

TEST(CollectFolder, OrdersTheProgramFirstThenNamesComponentByComponent) {
    ScratchDir scratch;
    for (const char* file : {"b.txt", "a/z.txt", "a-b.txt", "Z.txt", "A.txt", "\xC3\xA9.txt",
                             "bin/app.exe", "a/y/1"}) {
        WriteFile(scratch / file, ToBytes(file));
    }
    std::vector<std::u16string> names;
    // The program is given with a backslash here and still matches bin/app.exe.
    for (const auto& entry : packer::CollectFolder(scratch.Path(), "bin\\app.exe")) {
        names.push_back(entry.name);
    }
    // The program leads whatever its name; then components compare by code unit: 'A' and 'Z'
    // before 'a', folder 'a' before 'a-b.txt' as its prefix, although '\\' sorts after '-', and
    // the non-ASCII name last.
    EXPECT_EQ(names,
              (std::vector<std::u16string>{u"bin\\app.exe", u"A.txt", u"Z.txt", u"a\\y\\1",
                                           u"a\\z.txt", u"a-b.txt", u"b.txt", u"\u00E9.txt"}));
}

TEST(PackFolder, TheSameFolderAlwaysGivesTheSameBytes) {
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"app.exe", RandomBytes(70000, 1)},       {"lib/a.dll", RepeatingBytes(50000, 999, 2)},
        {"lib/b.dll", RandomBytes(100, 3)},       {"res/strings/en.txt", ToBytes("hello")},
        {"res/strings/de.txt", ToBytes("hallo")}, {"zero", {}},
    };
    ScratchDir scratch;
    for (const auto& [path, contents] : files) {
        WriteFile(scratch / "one" / path, contents);
    }
    // The copy is made in the opposite order, with other timestamps.
    for (auto file = files.rbegin(); file != files.rend(); ++file) {
        WriteFile(scratch / "two/elsewhere" / file->first, file->second);
        fs::last_write_time(scratch / "two/elsewhere" / file->first,
                            fs::file_time_type::clock::now() - std::chrono::hours(100));
    }
    packer::PackFolder(scratch / "one", "app.exe", scratch / "first.bin", {});
    packer::PackFolder(scratch / "one", "app.exe", scratch / "again.bin", {});
    packer::PackFolder(scratch / "two/elsewhere", "app.exe", scratch / "copy.bin", {});
    Bytes first = ReadFile(scratch / "first.bin");
    ExpectWellFormedBlock(first);
    // Byte-for-byte equality: a second pack of the same folder and a pack of the copy both match
    // the first.
    EXPECT_TRUE(first == ReadFile(scratch / "again.bin"));
    EXPECT_TRUE(first == ReadFile(scratch / "copy.bin"));
}

TEST(PackFolder, StoresAZeroCrcOfNonEmptyContentsAsOne) {
    // The bytes are chosen so that their CRC-32 is zero, as the assertion checks.
    const Bytes zeroCrc = {'p', 'y', 'x', 'a', 'r', 'o', 0x98, 0x6A, 0x61, 0x04};
    ASSERT_EQ(Crc32(zeroCrc), 0u);
    ScratchDir scratch;
    WriteFile(scratch / "app/app.exe", zeroCrc);
    WriteFile(scratch / "app/empty.txt", {});
    packer::PackFolder(scratch / "app", "app.exe", scratch / "block.bin", {});
    Bytes block = ReadFile(scratch / "block.bin");
    std::vector<ReadEntry> read = ReadArchiveLikeLauncher(block);
    ASSERT_EQ(read.size(), 2u);
    // The non-empty file's zero CRC is stored as 1, while the empty file keeps 0.
    EXPECT_EQ(read[0].checksum, 1u);
    EXPECT_EQ(read[1].checksum, 0u);
    // InspectBlock accepts the substituted 1 without a problem.
    EXPECT_TRUE(packer::InspectBlock(block).problems.empty());
}

TEST(PackFolder, AFailedWriteLeavesTheOldOutputAlone) {
    ScratchDir scratch;
    WriteFile(scratch / "app/app.exe", ToBytes("MZ"));
    WriteFile(scratch / "app/gone.dll", ToBytes("soon removed"));
    WriteFile(scratch / "out/block.bin", ToBytes("old"));
    auto entries = packer::CollectFolder(scratch / "app", "app.exe");
    // The file is removed after the scan, so the entries still list it and the failure comes only
    // at write time.
    fs::remove(scratch / "app/gone.dll");
    ExpectPackError({"gone.dll"},
                    [&] { packer::WriteBlockFile(entries, {}, scratch / "out/block.bin"); });
    EXPECT_EQ(ReadFile(scratch / "out/block.bin"), ToBytes("old"));
    // Only the old block.bin remains; the failed write left no temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch / "out"), fs::directory_iterator()), 1);
}

TEST(PackFolder, AFileReplacedByAFifoAfterTheScanIsRefusedNotWaitedFor) {
    ScratchDir scratch;
    WriteFile(scratch / "app/app.exe", ToBytes("MZ"));
    WriteFile(scratch / "app/data.bin", ToBytes("data"));
    auto entries = packer::CollectFolder(scratch / "app", "app.exe");
    fs::remove(scratch / "app/data.bin");
    // A FIFO takes the scanned file's name; opening it to read would block until a writer appears,
    // so the write must check its type first.
    ASSERT_EQ(::mkfifo((scratch / "app/data.bin").c_str(), 0600), 0);
    // The message must quote the name; only its tail is fixed, so the start of the path is left
    // open.
    ExpectPackError({"'", "data.bin'", "no longer a regular file"},
                    [&] { packer::WriteBlockFile(entries, {}, scratch / "block.bin"); });
    // A refused write leaves no output file at all.
    EXPECT_FALSE(fs::exists(scratch / "block.bin"));
}

TEST(PackOptions, RefusesWhatTheLauncherCannotDecode) {
    struct OptionCase {
        int level;
        int windowLog; // 0: none
        int threads;
        const char* reason; // nullptr: accepted
    };
    // Accepted: level 19 alone, level 22 with window 27, level -5 with window 10; refused: window
    // 28, window 9, level 23 and a negative thread count.
    const OptionCase cases[] = {
        {19, 0, 0, nullptr},        {22, 27, 0, nullptr},
        {-5, 10, 0, nullptr},       {19, 28, 0, "window log 28 is more than 27"},
        {19, 9, 0, "less than 10"}, {23, 0, 0, "compression level 23"},
        {19, 0, -1, "negative"},
    };
    for (const OptionCase& test : cases) {
        SCOPED_TRACE(std::to_string(test.level) + " " + std::to_string(test.windowLog));
        packer::PackOptions options;
        options.level = test.level;
        // A windowLog of 0 leaves the option unset, so the default applies.
        if (test.windowLog != 0) {
            options.windowLog = test.windowLog;
        }
        options.threads = test.threads;
        if (test.reason == nullptr) {
            EXPECT_NO_THROW(packer::CheckPackOptions(options));
        } else {
            ExpectPackError({test.reason}, [&] { packer::CheckPackOptions(options); });
        }
    }
}

} // namespace
} // namespace pyxaro::test
