// Launchers unpacking their archives for real. Each launcher was built to unpack into
// {PROGRAM_DIR}\cache; every test copies it into a fresh folder, so it starts with no cache.
// Most tests make their archive here and write it, with its entry index or without one, into
// the copy of a launcher built to carry such archives (block_writer.h). Whether a run wrote a
// file is read from the file itself: its last-write time, set to a fixed old value beforehand,
// and its identity on the volume.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "block_writer.h"
#include "launchers.h"
#include "payload/format.h"

namespace pyxaro::test {
namespace {

namespace fs = std::filesystem;

// Text whose every line carries its own number, so that a piece that is lost, repeated or
// misplaced changes the bytes; cut to size.
std::string Lines(const std::string& tag, std::size_t size) {
    std::string text;
    for (int line = 0; text.size() < size; ++line) {
        text += tag + " " + std::to_string(line) + " abcdefghijklmnopqrstuvwxyz\n";
    }
    text.resize(size);
    return text;
}

// The archive that the tests write into the carrier, in archive order: the program first, then
// contents that the copying must get right (one piece exactly, one byte more, more than a
// whole decode window, an empty file, and contents whose CRC-32 is 0, stored as 1).
const std::vector<Entry>& UnpackEntries() {
    static const std::vector<Entry> entries = {
        {L"probe.exe", ReadFileBytes(TestBinaryDir() / L"probe_console.exe")},
        {L"data\\chunk_exact.bin", Lines("chunk_exact.bin", 32768)},
        {L"data\\chunk_plus_one.bin", Lines("chunk_plus_one.bin", 32769)},
        {L"data\\deep\\nested\\large.bin", Lines("large.bin", 300007)},
        {L"data\\zero_crc.bin", std::string("pyxaro\x98\x6a\x61\x04", 10)},
        {L"empty.txt", ""},
        {L"readme.txt", Lines("readme.txt", 100)},
    };
    return entries;
}

// A copy of the carrier in dir with the tests' archive, and its entry index unless told not to.
Installed InstallUnpack(const fs::path& dir, bool withIndex = true) {
    static const std::string block = WrapBlock(RawFrame(EncodeArchive(UnpackEntries())));
    static const std::string index = EntryIndexOf(block, UnpackEntries());
    Installed launcher = Install(dir, L"reliability_big");
    PatchLauncherPayload(launcher.exe, block, withIndex ? index : std::string());
    return launcher;
}

// launcher_unpack_block's archive, packed by a custom command and given as a ready block.
std::vector<Entry> BlockEntries() {
    return {
        {L"probe.exe", ReadFileBytes(TestBinaryDir() / L"probe_console.exe")},
        {L"data\\readme.txt", "The readme of a block that the packer made.\n"},
    };
}

// The probe ran: it reports its command line first and writes one line to stderr.
void ExpectProbeRan(const ProcessResult& result) {
    EXPECT_EQ(result.exitCode, 0u) << result.err;
    EXPECT_EQ(result.out.rfind("cmdline=", 0), 0u) << result.out;
    EXPECT_EQ(result.err, "probe stderr\n");
}

// Every file below root, by its name relative to root, sorted.
std::vector<std::wstring> FilesBelow(const fs::path& root) {
    std::vector<std::wstring> names;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (item.is_regular_file()) {
            names.push_back(item.path().lexically_relative(root).wstring());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::wstring> SortedNames(const std::vector<Entry>& entries) {
    std::vector<std::wstring> names;
    for (const Entry& entry : entries) {
        names.push_back(entry.name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void ExpectUnpacked(const fs::path& cache, const Entry& entry) {
    const fs::path path = cache / entry.name;
    ASSERT_TRUE(fs::is_regular_file(path)) << ToUtf8(entry.name);
    // Compared as a whole, but reported by size first: a diff of megabytes helps nobody.
    const std::string& expected = entry.contents;
    const std::string actual = ReadFileBytes(path);
    ASSERT_EQ(actual.size(), expected.size()) << ToUtf8(entry.name);
    EXPECT_TRUE(actual == expected) << ToUtf8(entry.name) << " differs from its source";
}

// What tells whether a file was written: its last-write time and its identity on the volume.
struct FileState {
    std::uint64_t lastWrite = 0;
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FileState&) const = default;
};

HANDLE OpenAttributes(const fs::path& path, DWORD access) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

FileState StateOf(const fs::path& path) {
    FileState state;
    HANDLE file = OpenAttributes(path, FILE_READ_ATTRIBUTES);
    BY_HANDLE_FILE_INFORMATION info{};
    if (file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &info)) {
        state.lastWrite = (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                          info.ftLastWriteTime.dwLowDateTime;
        state.volume = info.dwVolumeSerialNumber;
        state.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    }
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    return state;
}

// Sets the last-write time to 3 February 2001 and returns the state that then holds.
FileState MarkOld(const fs::path& path) {
    SYSTEMTIME old{2001, 2, 0, 3, 4, 5, 6, 0};
    FILETIME time{};
    SystemTimeToFileTime(&old, &time);
    HANDLE file = OpenAttributes(path, FILE_WRITE_ATTRIBUTES);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << path.string();
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &time)) << path.string();
    CloseHandle(file);
    FileState state = StateOf(path);
    EXPECT_EQ(state.lastWrite, (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
    return state;
}

// The tests' own archive in stored blocks, and a block that the packer compressed.
TEST(Extraction, FreshUnpackGivesTheRecordedFiles) {
    struct Case {
        const char* what;
        Installed (*install)(const fs::path& dir);
        std::vector<Entry> entries;
    };
    const Case cases[] = {
        {"the tests' archive", [](const fs::path& dir) { return InstallUnpack(dir); },
         UnpackEntries()},
        {"launcher_unpack_block",
         [](const fs::path& dir) { return Install(dir, L"launcher_unpack_block"); },
         BlockEntries()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const Installed launcher = c.install(dir.path());
        ExpectProbeRan(RunInstalled(launcher));
        // Exactly the archive's files, nothing more.
        EXPECT_EQ(FilesBelow(launcher.cache), SortedNames(c.entries));
        for (const Entry& entry : c.entries) {
            ExpectUnpacked(launcher.cache, entry);
        }
    }
}

// An unchanged cache is only read: no file is written again, not even the empty one (stored
// with checksum 0) or the one whose CRC-32 is 0.
TEST(Extraction, SecondRunWritesNothing) {
    TempDir dir;
    const Installed launcher = InstallUnpack(dir.path());
    ExpectProbeRan(RunInstalled(launcher));
    std::vector<FileState> marked;
    for (const Entry& entry : UnpackEntries()) {
        marked.push_back(MarkOld(launcher.cache / entry.name));
    }
    ExpectProbeRan(RunInstalled(launcher));
    const std::vector<Entry> entries = UnpackEntries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_TRUE(StateOf(launcher.cache / entries[i].name) == marked[i])
            << ToUtf8(entries[i].name) << " was written again";
    }
}

// Whatever differs from the archive is written again in full; everything else, including a file
// that the archive does not name, is left exactly as it was.
TEST(Extraction, RepairsOnlyWhatDiffers) {
    TempDir dir;
    const Installed launcher = InstallUnpack(dir.path());
    ExpectProbeRan(RunInstalled(launcher));
    const fs::path& cache = launcher.cache;
    const fs::path stray = cache / L"data" / L"stray.txt";
    WriteFileBytes(stray, "not in the archive");

    // Same size, one byte changed.
    std::string damaged = ReadFileBytes(cache / L"data" / L"chunk_plus_one.bin");
    damaged[20000] ^= 0x20;
    WriteFileBytes(cache / L"data" / L"chunk_plus_one.bin", damaged);
    // Cut short.
    WriteFileBytes(cache / L"data" / L"chunk_exact.bin",
                   ReadFileBytes(cache / L"data" / L"chunk_exact.bin").substr(0, 100));
    // Gone, with the folders above it.
    fs::remove_all(cache / L"data" / L"deep");
    // The empty entry is no longer empty.
    WriteFileBytes(cache / L"empty.txt", "x");

    const std::vector<std::wstring> untouched = {L"probe.exe", L"data\\zero_crc.bin", L"readme.txt",
                                                 L"data\\stray.txt"};
    std::vector<FileState> marked;
    for (const std::wstring& name : untouched) {
        marked.push_back(MarkOld(cache / name));
    }
    ExpectProbeRan(RunInstalled(launcher));
    for (const Entry& entry : UnpackEntries()) {
        ExpectUnpacked(cache, entry);
    }
    for (std::size_t i = 0; i < untouched.size(); ++i) {
        EXPECT_TRUE(StateOf(cache / untouched[i]) == marked[i])
            << ToUtf8(untouched[i]) << " was written again";
    }
    EXPECT_EQ(ReadFileBytes(stray), "not in the archive");
}

// A deleted empty entry comes back; one that exists is left alone (see SecondRunWritesNothing).
TEST(Extraction, EmptyEntryIsCreatedWhenMissing) {
    TempDir dir;
    const Installed launcher = InstallUnpack(dir.path());
    ExpectProbeRan(RunInstalled(launcher));
    const fs::path empty = launcher.cache / L"empty.txt";
    ASSERT_TRUE(fs::remove(empty));
    const FileState readme = MarkOld(launcher.cache / L"readme.txt");
    ExpectProbeRan(RunInstalled(launcher));
    EXPECT_TRUE(fs::is_regular_file(empty));
    EXPECT_EQ(fs::file_size(empty), 0u);
    EXPECT_TRUE(StateOf(launcher.cache / L"readme.txt") == readme);
}

// A folder standing where a file goes cannot be opened for writing: the launcher names the path
// and stops; the entries before it are complete and the later ones are not written.
TEST(Extraction, FolderWhereFileGoes) {
    TempDir dir;
    const Installed launcher = InstallUnpack(dir.path());
    const std::wstring blocked = L"data\\deep\\nested\\large.bin";
    fs::create_directories(launcher.cache / blocked);
    const ProcessResult result = RunInstalled(launcher);
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error, failed to open '" + ToUtf8((launcher.cache / blocked).wstring()) +
                              "' for writing.\r\n");
    const std::vector<Entry> entries = UnpackEntries();
    std::size_t i = 0;
    for (; entries[i].name != blocked; ++i) {
        ExpectUnpacked(launcher.cache, entries[i]);
    }
    EXPECT_TRUE(fs::is_directory(launcher.cache / blocked));
    for (++i; i < entries.size(); ++i) {
        EXPECT_FALSE(fs::exists(launcher.cache / entries[i].name)) << ToUtf8(entries[i].name);
    }
}

// The header is checked before anything is unpacked: not even the cache folder is made.
TEST(Extraction, WrongHeaderCreatesNothing) {
    TempDir dir;
    const Installed launcher = Install(dir.path(), L"reliability_big");
    PatchLauncherPayload(launcher.exe, "QJX and no frame");
    const ProcessResult result = RunInstalled(launcher);
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(result.out, "Error, couldn't find attached data header.\r\n");
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(fs::exists(launcher.cache));
}

// ---- The entry index: a warm start that checks the files without decoding the block ----

// What a start did to a prepared cache, in terms that do not depend on where the cache is.
struct Outcome {
    DWORD exitCode = 0;
    std::string out;
    std::string err; // the folder of the run as <dir>
    std::vector<std::wstring> files;
    std::vector<std::wstring> written; // files whose last-write time or identity changed
    std::vector<std::string> contents;
    bool operator==(const Outcome&) const = default;
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

// Unpacks with the launcher (with the entry index or without), prepares the cache, marks every
// file old and starts it again.
template <typename Prepare> Outcome StartOnCache(bool withIndex, Prepare prepare) {
    TempDir dir;
    const Installed launcher = InstallUnpack(dir.path(), withIndex);
    ExpectProbeRan(RunInstalled(launcher));
    prepare(launcher.cache);
    std::vector<std::wstring> before = FilesBelow(launcher.cache);
    std::vector<FileState> marked;
    for (const std::wstring& name : before) {
        marked.push_back(MarkOld(launcher.cache / name));
    }
    const ProcessResult result = RunInstalled(launcher);
    Outcome outcome;
    outcome.exitCode = result.exitCode;
    // The probe prints its command line and environment, which name the launcher and its
    // folder, and process ids, which differ from run to run: those lines are left out.
    auto neutral = [&](const std::string& text) {
        std::string kept;
        for (std::size_t from = 0; from < text.size();) {
            std::size_t end = std::min(text.find('\n', from), text.size() - 1) + 1;
            std::string line = text.substr(from, end - from);
            if (line.rfind("pid=", 0) != 0 && line.rfind("env:PYXARO_ONEFILE_PARENT=", 0) != 0 &&
                line.rfind("env:PYXARO_ONEFILE_DIRECTORY=", 0) != 0) {
                kept += line;
            }
            from = end;
        }
        return Replace(kept, ToUtf8(dir.path().wstring()), "<dir>");
    };
    outcome.out = neutral(result.out);
    outcome.err = neutral(result.err);
    outcome.files = FilesBelow(launcher.cache);
    for (const std::wstring& name : outcome.files) {
        auto old = std::find(before.begin(), before.end(), name);
        if (old == before.end() ||
            !(StateOf(launcher.cache / name) == marked[old - before.begin()])) {
            outcome.written.push_back(name);
        }
        outcome.contents.push_back(ReadFileBytes(launcher.cache / name));
    }
    return outcome;
}

void FlipByte(const fs::path& path, std::size_t at) {
    std::string bytes = ReadFileBytes(path);
    bytes[at] ^= 0x40;
    WriteFileBytes(path, bytes);
}

// The launcher with its index and the same launcher without one give the same result on every
// cache state: the same files written, the same contents, the same reports and exit code.
TEST(EntryIndex, SameResultAsTheFullPathOnEveryCacheState) {
    struct Case {
        const char* what;
        void (*prepare)(const fs::path& cache);
        std::vector<std::wstring> written; // what the start must write
    };
    const Case cases[] = {
        {"intact", [](const fs::path&) {}, {}},
        {"one file missing",
         [](const fs::path& c) { fs::remove(c / L"readme.txt"); },
         {L"readme.txt"}},
        {"one damaged in place, size and time kept",
         [](const fs::path& c) { FlipByte(c / L"data\\chunk_plus_one.bin", 20000); },
         {L"data\\chunk_plus_one.bin"}},
        {"one truncated",
         [](const fs::path& c) {
             WriteFileBytes(c / L"data\\chunk_exact.bin",
                            ReadFileBytes(c / L"data\\chunk_exact.bin").substr(0, 100));
         },
         {L"data\\chunk_exact.bin"}},
        {"the program damaged",
         [](const fs::path& c) { FlipByte(c / L"probe.exe", 1000); },
         {L"probe.exe"}},
        {"a folder where a file goes",
         [](const fs::path& c) {
             fs::remove(c / L"data\\deep\\nested\\large.bin");
             fs::create_directories(c / L"data\\deep\\nested\\large.bin");
         },
         {}},
        {"the empty entry missing",
         [](const fs::path& c) { fs::remove(c / L"empty.txt"); },
         {L"empty.txt"}},
        {"the empty entry (stored checksum 0) not empty",
         [](const fs::path& c) { WriteFileBytes(c / L"empty.txt", "x"); },
         {L"empty.txt"}},
        {"the file whose CRC-32 is 0 missing",
         [](const fs::path& c) { fs::remove(c / L"data\\zero_crc.bin"); },
         {L"data\\zero_crc.bin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome indexed = StartOnCache(true, c.prepare);
        const Outcome full = StartOnCache(false, c.prepare);
        EXPECT_TRUE(indexed == full)
            << "with the index: exit " << indexed.exitCode << ", " << indexed.written.size()
            << " written, err " << indexed.err << "\nwithout: exit " << full.exitCode << ", "
            << full.written.size() << " written, err " << full.err;
        EXPECT_EQ(indexed.written, c.written);
    }
}

// A launcher whose index agrees with the cache never opens the reader: a block spoiled after
// the index was made (of the same length and first bytes, so that the index still counts for
// it) is not decoded on a warm start, which runs the program. A warm start with one file
// missing, or a cold one, takes the full path and meets the damage. The block is one that the
// packer made and the build spoiled, or the tests' own archive spoiled here; the second copy of
// a launcher in a folder shares the first one's cache.
TEST(EntryIndex, AnAgreeingIndexNeverDecodesTheBlock) {
    struct Case {
        const char* what;
        Installed (*intact)(const fs::path& dir);
        Installed (*stale)(const fs::path& dir, const std::wstring& fileName);
        const wchar_t* removed;
    };
    const Case cases[] = {
        {"built", [](const fs::path& dir) { return Install(dir, L"launcher_unpack_block"); },
         [](const fs::path& dir, const std::wstring& fileName) {
             return Installed{CopyLauncher(L"launcher_index_stale", dir, fileName), dir / L"cache"};
         },
         L"data\\readme.txt"},
        {"written here", [](const fs::path& dir) { return InstallUnpack(dir); },
         [](const fs::path& dir, const std::wstring& fileName) {
             const std::string block = WrapBlock(RawFrame(EncodeArchive(UnpackEntries())));
             Installed launcher{CopyLauncher(L"reliability_big", dir, fileName), dir / L"cache"};
             PatchLauncherPayload(launcher.exe, SpoilRawBlock(block, 1),
                                  EntryIndexOf(block, UnpackEntries()));
             return launcher;
         },
         L"readme.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ExpectProbeRan(RunInstalled(c.intact(dir.path())));
        const Installed stale = c.stale(dir.path(), L"stale.exe");
        ExpectProbeRan(RunInstalled(stale));

        fs::remove(stale.cache / c.removed);
        ProcessResult repair = RunInstalled(stale);
        EXPECT_EQ(repair.exitCode, 2u);
        EXPECT_EQ(repair.out, "Error, couldn't decode attached data.\r\n");

        TempDir empty;
        ProcessResult cold = RunInstalled(c.stale(empty.path(), L"stale.exe"));
        EXPECT_EQ(cold.exitCode, 2u);
        EXPECT_EQ(cold.out, "Error, couldn't decode attached data.\r\n");
    }
}

// A launcher whose file was damaged after the build (one byte of its Payload changed) must not
// run what it decoded: its frame carries zstd's content checksum, the decoder compares it at
// the frame's end, and the launcher reports the decoding failure before any child starts. The
// same launcher undamaged runs.
TEST(Extraction, ADamagedLauncherReportsTheDecodeFailureAndStartsNoChild) {
    TempDir intactDir;
    const Installed intact = Install(intactDir.path(), L"launcher_unpack_block");
    ExpectProbeRan(RunInstalled(intact));

    TempDir damagedDir;
    const Installed damaged = Install(damagedDir.path(), L"launcher_unpack_block");
    std::string image = ReadFileBytes(damaged.exe);
    const std::size_t block = image.find(std::string("QJY\x28\xB5\x2F\xFD", 7));
    ASSERT_NE(block, std::string::npos);
    // The trailer: the first 8-aligned place in the block that holds the count of bytes before it.
    std::size_t trailer = 8;
    auto valueAt = [&](std::size_t at) {
        return LoadLittleEndian(reinterpret_cast<const std::uint8_t*>(image.data()) + at, 8);
    };
    while (block + trailer + 8 <= image.size() && valueAt(block + trailer) != trailer) {
        trailer += 8;
    }
    ASSERT_LE(block + trailer + 8, image.size());
    image[block + 3 + (trailer - 3) / 2] ^= 0x20;
    WriteFileBytes(damaged.exe, image);

    const ProcessResult result = RunInstalled(damaged);
    EXPECT_EQ(result.exitCode, 2u) << result.out << result.err;
    EXPECT_EQ(result.out, "Error, couldn't decode attached data.\r\n");
    EXPECT_EQ(result.out.find("cmdline="), std::string::npos) << "the child ran";
}

} // namespace
} // namespace pyxaro::test
