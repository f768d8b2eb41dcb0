// The pyxaro-pack tool as a build runs it: exit codes and the lines that name each problem.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <array>
#include <fstream>
#include <functional>

#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "packer/pe_image.h"
#include "packer/program_info.h"
#include "tests/native/payload/blocks.h"

namespace fs = std::filesystem;

namespace pyxaro::test {
namespace {

struct ToolRun {
    int exitCode = -1;
    std::string output; // standard output and standard error together
};

ToolRun RunTool(const std::string& arguments) {
    // A tool that waits for ever (on a FIFO, say) fails the test instead of stopping it.
    std::string command = "timeout 60 " + std::string(PYXARO_PACK_TOOL) + " " + arguments + " 2>&1";
    ToolRun run;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return run;
    }
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        run.output.append(buffer, got);
    }
    int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Runs the tool without a shell, its output on a pipe or, with terminal, on a terminal of its
// own (as a user's shell gives it). Before the tool starts, prepare learns its process id.
ToolRun RunToolDirectly(const std::vector<std::string>& arguments, bool terminal,
                        const std::function<void(pid_t)>& prepare = {}) {
    std::vector<std::string> words = {PYXARO_PACK_TOOL};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    int go[2];
    int output[2] = {-1, -1};
    if (::pipe(go) != 0 || (!terminal && ::pipe(output) != 0)) {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    int reading = -1;
    pid_t child = terminal ? ::forkpty(&reading, nullptr, nullptr, nullptr) : ::fork();
    if (child == 0) {
        char byte = 0;
        if (!terminal) {
            ::dup2(output[1], STDOUT_FILENO);
            ::dup2(output[1], STDERR_FILENO);
        }
        if (::read(go[0], &byte, 1) == 1) {
            ::execv(argv[0], argv.data());
        }
        ::_exit(127);
    }
    if (!terminal) {
        reading = output[0];
        ::close(output[1]);
    }
    ::close(go[0]);
    if (prepare) {
        prepare(child);
    }
    char byte = 1;
    EXPECT_EQ(::write(go[1], &byte, 1), 1);
    ::close(go[1]);
    // A tool that waits for ever fails the test instead of stopping it.
    ToolRun run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        pollfd ready{reading, POLLIN, 0};
        if (::poll(&ready, 1, 1000) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(child, SIGKILL);
                ADD_FAILURE() << "the tool did not end: " << run.output;
                break;
            }
            continue;
        }
        char buffer[4096];
        ssize_t got = ::read(reading, buffer, sizeof buffer);
        if (got <= 0) {
            break; // end of the pipe, or EIO once the terminal's last writer has gone
        }
        run.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(reading);
    int status = 0;
    ::waitpid(child, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string Quote(const fs::path& path) {
    return "'" + path.string() + "'";
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class PackTool : public testing::Test {
  protected:
    void SetUp() override {
        WriteFile(scratch_ / "app/bin/app.exe", RandomBytes(5000, 1));
        WriteFile(scratch_ / "app/lib/a.dll", RepeatingBytes(40000, 333, 2));
        WriteFile(scratch_ / "app/readme.txt", ToBytes("read me"));
    }
    fs::path App() const { return scratch_ / "app"; }
    fs::path Block() const { return scratch_ / "block.bin"; }
    ToolRun Pack(const std::string& extra = "") {
        return RunTool("pack --quiet --program bin/app.exe --output " + Quote(Block()) + " " +
                       extra + " " + Quote(App()));
    }

    ScratchDir scratch_;
};

TEST_F(PackTool, PacksListsAndVerifies) {
    ToolRun pack = Pack("--level 5 --window-log 20 --checksum --long");
    ASSERT_EQ(pack.exitCode, 0) << pack.output;
    EXPECT_EQ(pack.output, "") << "--quiet prints nothing";

    ToolRun list = RunTool("list " + Quote(Block()));
    EXPECT_EQ(list.exitCode, 0) << list.output;
    EXPECT_TRUE(Contains(list.output, "with content checksum")) << list.output;
    EXPECT_TRUE(Contains(list.output, "*           5000  ")) << list.output;
    EXPECT_TRUE(Contains(list.output, "bin\\app.exe\n")) << list.output;
    EXPECT_TRUE(Contains(list.output, "lib\\a.dll")) << list.output;
    EXPECT_TRUE(Contains(list.output, "3 entries, 45007 bytes of contents")) << list.output;

    ToolRun verify = RunTool("verify " + Quote(Block()) + " --against " + Quote(App()));
    EXPECT_EQ(verify.exitCode, 0) << verify.output;

    // The same block inside an executable is found by list and verify alike.
    Bytes image = Concat({ToBytes("MZ"), RandomBytes(777, 3), ReadFile(Block()), Bytes(100, 0)});
    WriteFile(scratch_ / "launcher.exe", image);
    ToolRun listImage = RunTool("list " + Quote(scratch_ / "launcher.exe"));
    EXPECT_EQ(listImage.exitCode, 0) << listImage.output;
    EXPECT_TRUE(Contains(listImage.output, "at offset 779")) << listImage.output;
    EXPECT_TRUE(Contains(listImage.output, "bin\\app.exe")) << listImage.output;
    EXPECT_EQ(RunTool("verify " + Quote(scratch_ / "launcher.exe")).exitCode, 0);
}

// --exclude leaves out what its patterns match, says how many, and never the program.
TEST_F(PackTool, ExcludeLeavesOutWhatPatternsMatch) {
    ToolRun pack = RunTool("pack --program bin/app.exe --output " + Quote(Block()) +
                           " --exclude='*.TXT' --exclude lib/ --exclude=bin " + Quote(App()));
    ASSERT_EQ(pack.exitCode, 0) << pack.output;
    EXPECT_TRUE(Contains(pack.output, "left out 2 files that --exclude patterns match"))
        << pack.output;
    EXPECT_TRUE(Contains(pack.output, "the program 'bin\\app.exe' matches an --exclude pattern"))
        << pack.output;
    ToolRun list = RunTool("list " + Quote(Block()));
    EXPECT_TRUE(Contains(list.output, "1 entry, 5000 bytes of contents")) << list.output;
    EXPECT_EQ(RunTool("pack --quiet --program bin/app.exe --output " + Quote(Block()) +
                      " --exclude a/../b " + Quote(App()))
                  .exitCode,
              2);
}

TEST_F(PackTool, VerifyExitsWithOneForProblemsAndNamesEach) {
    ASSERT_EQ(Pack().exitCode, 0);
    Bytes block = ReadFile(Block());
    block[block.size() - 1] = 0x7F; // the trailer's last byte
    WriteFile(scratch_ / "tampered.bin", block);
    ToolRun tampered = RunTool("verify " + Quote(scratch_ / "tampered.bin"));
    EXPECT_EQ(tampered.exitCode, 1) << tampered.output;
    EXPECT_TRUE(Contains(tampered.output, "the trailer says")) << tampered.output;

    WriteFile(App() / "readme.txt", ToBytes("changed"));
    fs::remove(App() / "lib/a.dll");
    WriteFile(App() / "new.txt", ToBytes("new"));
    ToolRun against = RunTool("verify " + Quote(Block()) + " --against " + Quote(App()));
    EXPECT_EQ(against.exitCode, 1) << against.output;
    EXPECT_TRUE(Contains(against.output, "'readme.txt' differs")) << against.output;
    EXPECT_TRUE(Contains(against.output, "'lib\\a.dll' is in the archive but missing"))
        << against.output;
    EXPECT_TRUE(Contains(against.output, "'new.txt' is in the folder but not in the archive"))
        << against.output;
}

TEST_F(PackTool, ErrorsExitWithTwoAndLeaveNoOutput) {
    struct ErrorCase {
        std::string arguments;
        std::string message;
    };
    WriteFile(scratch_ / "not-a-block", ToBytes("nothing to see"));
    ASSERT_EQ(::mkfifo((scratch_ / "fifo").c_str(), 0600), 0);
    const ErrorCase cases[] = {
        {"pack --program bin/app.exe --output " + Quote(Block()) + " --window-log 28 " +
             Quote(App()),
         "window log 28 is more than 27"},
        {"pack --program missing.exe --output " + Quote(Block()) + " " + Quote(App()),
         "'missing.exe'"},
        {"pack --program bin/app.exe --output " + Quote(Block()) + " --level x " + Quote(App()),
         "--level"},
        {"pack --output " + Quote(Block()) + " " + Quote(App()), "--program"},
        {"pack --program bin/app.exe --output " + Quote(App() / "lib/block.bin") + " " +
             Quote(App()),
         "lies inside the folder"},
        {"list " + Quote(scratch_ / "absent.bin"), "absent.bin"},
        {"verify " + Quote(scratch_ / "not-a-block"), "holds no Payload block"},
        {"verify " + Quote(App()), "is a directory"},
        {"list /dev/zero", "'/dev/zero': it is not a regular file"},
        {"verify " + Quote(scratch_ / "fifo"), "fifo': it is not a regular file"},
        {"list " + Quote(scratch_ / "fifo"), "fifo': it is not a regular file"},
        {"", "A subcommand is required"},
        {"unpack x", "unknown subcommand 'unpack'"},
        // What the command-line parser reports quotes the argument, escaped like any name.
        {"pack --program bin/app.exe --output " + Quote(Block()) +
             " --level \"$(printf '\\033[2J')\" " + Quote(App()),
         "--level = \\x1B[2J"},
        {"list x \"$(printf 'y\\033[2J')\"", "not expected: y\\x1B[2J"},
    };
    for (const ErrorCase& test : cases) {
        SCOPED_TRACE(test.arguments);
        ToolRun run = RunTool(test.arguments);
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_TRUE(Contains(run.output, test.message)) << run.output;
        EXPECT_FALSE(Contains(run.output, "\033")) << run.output;
        EXPECT_FALSE(fs::exists(Block()));
        EXPECT_FALSE(fs::exists(App() / "lib/block.bin"));
    }
}

TEST_F(PackTool, ListAndVerifyEscapeNamesAndNoteAStoredZero) {
    const std::u16string hostile = u"evil\x1B]0;title\x07\n* 1  00000000  fake.exe";
    Bytes block = WrapFrame(CompressFrame(EncodeArchive(
        {{u"app.exe", ToBytes("MZ"), 0}, {hostile, {}, {}}, {u"\u202Egnp.exe", {}, {}}})));
    WriteFile(Block(), block);
    for (const char* command : {"list", "verify"}) {
        SCOPED_TRACE(command);
        ToolRun run = RunTool(std::string(command) + " " + Quote(Block()));
        EXPECT_EQ(run.exitCode, command[0] == 'l' ? 0 : 1) << run.output;
        EXPECT_EQ(run.output.find('\x1B'), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find('\x07'), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("\n* 1"), std::string::npos) << run.output;
        EXPECT_TRUE(Contains(run.output, "evil\\x1B]0;title\\x07\\x0A* 1  00000000  fake.exe"))
            << run.output;
        if (command[0] == 'l') {
            EXPECT_TRUE(Contains(run.output, "  \\u202Egnp.exe\n")) << run.output;
        }
        EXPECT_TRUE(Contains(run.output, "note: entry 'app.exe': the stored CRC-32 is 0"))
            << run.output;
    }

    // A stored 0 alone is no reason for verify to fail.
    WriteFile(Block(), WrapFrame(CompressFrame(EncodeArchive({{u"app.exe", ToBytes("MZ"), 0}}))));
    ToolRun zero = RunTool("verify " + Quote(Block()));
    EXPECT_EQ(zero.exitCode, 0) << zero.output;
    EXPECT_TRUE(Contains(zero.output, "1 entry: OK")) << zero.output;
}

TEST_F(PackTool, TellsItsVersionAndHelpsWithEverySubcommand) {
    ToolRun version = RunTool("--version");
    EXPECT_EQ(version.exitCode, 0) << version.output;
    EXPECT_EQ(version.output.rfind("pyxaro-pack ", 0), 0u) << version.output;
    for (const char* command : {"pack", "list", "verify", "index", "build", "settings", "sign"}) {
        SCOPED_TRACE(command);
        ToolRun help = RunTool(std::string(command) + " --help");
        EXPECT_EQ(help.exitCode, 0) << help.output;
        EXPECT_TRUE(Contains(help.output, "Usage:")) << help.output;
    }
}

// ---- pyxaro-pack index: the entry index that a launcher's build carries beside the block ----

// The records of an index as the launcher walks them, or nothing when the launcher would not
// take the index for this block.
std::optional<std::vector<ReadEntry>> WalkIndex(const Bytes& index, const Bytes& block) {
    WalkedIndex walked = WalkIndexLikeLauncher(index, block);
    if (!walked.taken) {
        return std::nullopt;
    }
    if (walked.end != WalkEnd::EndMarker) {
        ADD_FAILURE() << "the index ends inside a record";
        return std::nullopt;
    }
    return walked.entries;
}

TEST_F(PackTool, IndexHoldsTheArchiveRecordsAndIsTiedToItsBlock) {
    ASSERT_EQ(Pack().exitCode, 0);
    Bytes block = ReadFile(Block());
    fs::path index = scratch_ / "index.bin";
    ToolRun run = RunTool("index " + Quote(Block()) + " --output " + Quote(index));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "");

    std::optional<std::vector<ReadEntry>> walked = WalkIndex(ReadFile(index), block);
    ASSERT_TRUE(walked.has_value());
    std::vector<ReadEntry> archive = ReadArchiveLikeLauncher(block);
    ASSERT_EQ(walked->size(), archive.size());
    for (std::size_t i = 0; i < archive.size(); ++i) {
        EXPECT_EQ(walked->at(i).name, archive[i].name);
        EXPECT_EQ(walked->at(i).size, archive[i].size);
        EXPECT_EQ(walked->at(i).checksum, archive[i].checksum);
    }

    // Another block, of another length or with other first bytes, does not take it; a cut
    // index is broken.
    Bytes longer = Concat({block, Bytes(8, 0)});
    EXPECT_FALSE(WalkIndex(ReadFile(index), longer).has_value());
    Bytes changed = block;
    changed[20] ^= 1;
    EXPECT_FALSE(WalkIndex(ReadFile(index), changed).has_value());
    Bytes cut = ReadFile(index);
    cut.resize(cut.size() - 3);
    WalkedIndex cutWalk = WalkIndexLikeLauncher(cut, block);
    EXPECT_TRUE(cutWalk.taken);
    EXPECT_NE(cutWalk.end, WalkEnd::EndMarker);

    ToolRun off = RunTool("index --no-index " + Quote(Block()) + " --output " + Quote(index));
    EXPECT_EQ(off.exitCode, 0) << off.output;
    EXPECT_EQ(fs::file_size(index), 0u);
}

// The index step once wrote <output>.tmp<pid> and renamed it: a link planted at that name made
// it write through the link. Its output now goes through a fresh temporary file; what a link
// beside the output points to (here a file of the test's own folder) stays as it was.
TEST_F(PackTool, IndexNeverWritesThroughALinkBesideItsOutput) {
    ASSERT_EQ(Pack().exitCode, 0);
    WriteFile(scratch_ / "victim.txt", ToBytes("not to be touched"));
    const fs::path index = scratch_ / "index.bin";
    ToolRun run = RunToolDirectly(
        {"index", Block().string(), "--output", index.string()}, false, [&](pid_t pid) {
            fs::create_symlink(scratch_ / "victim.txt",
                               index.string() + ".tmp" + std::to_string(pid));
        });
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(ReadFile(scratch_ / "victim.txt"), ToBytes("not to be touched"));
    EXPECT_GT(fs::file_size(index), 0u);
}

// The index step is the one gate of a ready block: every kind of block that verify finds
// wanting stops the build, with the first problem named and escaped, unless the block is let in
// for a fault test. Let in, a block that the launcher would report while reading it (to the end
// of its frame) gets no index and one warning that quotes the report, so that such a launcher
// behaves as one built without; one that it reads gets its index and one warning.
TEST_F(PackTool, IndexRefusesWhatVerifyFindsWantingUnlessAllowed) {
    Bytes archive = EncodeArchive({{u"app.exe", RandomBytes(3000, 4), {}}});
    Bytes good = WrapFrame(CompressFrame(archive));
    Bytes noHeader = good;
    noHeader[2] = 0x58;
    Bytes cutFrame = good;
    cutFrame.resize(good.size() / 2);
    Bytes wideWindow = CompressFrame(archive, {.level = 1, .contentSize = false});
    wideWindow[5] = (28 - 10) << 3;
    // The archive's end marker in a block before the last, so that a walk can reach it while
    // the rest of the frame (an empty last block and the checksum) is wrong or missing.
    const FrameOptions apart = {.checksum = true, .contentSize = false, .lastBlockApart = true};
    Bytes flippedSum = CompressFrame(archive, apart);
    flippedSum.back() ^= 0x01;
    // Cut after the block with the end marker: the next block's header (raw, 1000 bytes, not
    // the last) promises more than the block holds, so the decoder waits for more input
    // instead of failing while the archive is read.
    Bytes cutAfterMarker = CompressFrame(archive, apart);
    cutAfterMarker.resize(cutAfterMarker.size() - 3 - 4);
    cutAfterMarker.insert(cutAfterMarker.end(), {1000 << 3 & 0xFF, 1000 << 3 >> 8, 0});
    auto block = [](std::vector<RawEntry> entries) {
        return WrapFrame(CompressFrame(EncodeArchive(entries)));
    };
    const std::string decode = "Error, couldn't decode attached data.";
    struct Case {
        const char* what;
        Bytes block;
        std::string problem;
        std::string report; // what the launcher reports; empty: it may read the block
    };
    const Case cases[] = {
        {"wrong header", noHeader, "header 51 4A 59", "Error, couldn't find attached data header."},
        {"frame cut short", cutFrame, "cut short", decode},
        {"no end marker",
         WrapFrame(CompressFrame(EncodeArchive({{u"app.exe", ToBytes("x"), {}}}, false))),
         "before its end marker", decode},
        {"not a frame", WrapFrame(RandomBytes(100, 5)), "not followed by a zstd frame", decode},
        {"window over 2^27", WrapFrame(wideWindow), "more than the 2^27", decode},
        {"name over 1023 units", block({{std::u16string(1024, u'n'), {}, {}}}),
         "longer than 1023 code units",
         "Error, internal limit: an entry name is longer than 1023 characters '" +
             std::string(1023, 'n') + "'."},
        {"content checksum flipped", WrapFrame(flippedSum), "doesn't match checksum", decode},
        {"frame cut after the end marker", WrapFrame(cutAfterMarker), "cut short", decode},
        {"name leaving the cache",
         block({{u"app.exe", ToBytes("a"), {}}, {u"..\\..\\x\x1b[2J.txt", ToBytes("b"), {}}}),
         "entry '..\\..\\x\\x1B[2J.txt': the name has a '..' component",
         "Error, unsafe file name '..\\..\\x\\x1B[2J.txt' in attached data."},
        {"device name", block({{u"app.exe", {}, {}}, {u"sub\\lpt1.log", {}, {}}}),
         "'lpt1.log' is a device name",
         "Error, unsafe file name 'sub\\lpt1.log' in attached data."},
        {"names that fold to one", block({{u"app.exe", {}, {}}, {u"APP.exe", {}, {}}}),
         "the same name on Windows", ""},
        {"a file and a folder", block({{u"app.exe", {}, {}}, {u"App.exe\\x", {}, {}}}),
         "the first is a file where the second needs a directory", ""},
        {"a short alias", block({{u"helloworld.exe", {}, {}}, {u"HELLOW~1.EXE", {}, {}}}),
         "could be the short (8.3) name", ""},
        {"wrong stored checksum", block({{u"app.exe", ToBytes("a"), 0x12345678}}),
         "the stored CRC-32 is 12345678", ""},
        {"no entries", block({}), "no entries", ""},
    };
    fs::path index = scratch_ / "index.bin";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(Block(), c.block);
        fs::remove(index);
        EXPECT_NE(RunTool("verify " + Quote(Block())).exitCode, 0);
        ToolRun refused = RunTool("index " + Quote(Block()) + " --output " + Quote(index));
        EXPECT_EQ(refused.exitCode, 2) << refused.output;
        EXPECT_TRUE(Contains(refused.output, "pyxaro-pack index: error: ")) << refused.output;
        EXPECT_TRUE(Contains(refused.output, c.problem)) << refused.output;
        EXPECT_FALSE(fs::exists(index));

        ToolRun allowed =
            RunTool("index --allow-unsafe-block " + Quote(Block()) + " --output " + Quote(index));
        EXPECT_EQ(allowed.exitCode, 0) << allowed.output;
        EXPECT_EQ(std::count(allowed.output.begin(), allowed.output.end(), '\n'), 1)
            << allowed.output;
        EXPECT_TRUE(Contains(allowed.output, "pyxaro-pack index: warning: ")) << allowed.output;
        if (!c.report.empty()) {
            EXPECT_TRUE(Contains(allowed.output, "\"" + c.report + "\"")) << allowed.output;
            EXPECT_EQ(fs::file_size(index), 0u);
        }
    }
    // Many problems: the first, and how many more.
    WriteFile(Block(), block({{u"app.exe", {}, {}}, {u"nul", {}, {}}, {u"con.txt", {}, {}}}));
    ToolRun many = RunTool("index " + Quote(Block()) + " --output " + Quote(index));
    EXPECT_TRUE(Contains(many.output, "'nul' is a device name")) << many.output;
    EXPECT_TRUE(Contains(many.output, "(and 1 more problem;")) << many.output;
}

// extract gives the packed folder back byte for byte, from a block or from a launcher, into a
// new or empty folder only, and with --force never writes through a link planted there.
TEST_F(PackTool, ExtractGivesThePackedFolderBack) {
    ASSERT_EQ(Pack().exitCode, 0);
    const Bytes launcher = Concat({ToBytes("MZ"), RandomBytes(777, 3), ReadFile(Block())});
    WriteFile(scratch_ / "launcher.exe", launcher);
    for (const fs::path& input : {Block(), scratch_ / "launcher.exe"}) {
        SCOPED_TRACE(input.filename().string());
        const fs::path out = scratch_ / ("out-" + input.filename().string());
        ToolRun run = RunTool("extract " + Quote(input) + " " + Quote(out));
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(Contains(run.output, "extracted 3 files (45007 bytes)")) << run.output;
        EXPECT_EQ(ReadFile(out / "lib/a.dll"), ReadFile(App() / "lib/a.dll"));
        ToolRun same = RunTool("verify " + Quote(Block()) + " --against " + Quote(out));
        EXPECT_EQ(same.exitCode, 0) << same.output;
    }

    // A folder that is not empty: refused, unless --force, which replaces a link planted under
    // a file's name (pointing into this test's own folder) instead of writing through it.
    const fs::path out = scratch_ / "out-block.bin";
    const fs::path victim = scratch_ / "victim.txt";
    WriteFile(victim, ToBytes("untouched"));
    fs::remove(out / "readme.txt");
    fs::create_symlink(victim, out / "readme.txt");
    ToolRun refused = RunTool("extract " + Quote(Block()) + " " + Quote(out));
    EXPECT_EQ(refused.exitCode, 2) << refused.output;
    EXPECT_TRUE(Contains(refused.output, "is not empty")) << refused.output;
    ToolRun forced = RunTool("extract --force " + Quote(Block()) + " " + Quote(out));
    EXPECT_EQ(forced.exitCode, 0) << forced.output;
    EXPECT_FALSE(fs::is_symlink(out / "readme.txt"));
    EXPECT_EQ(ReadFile(out / "readme.txt"), ToBytes("read me"));
    EXPECT_EQ(ReadFile(victim), ToBytes("untouched"));

    // A link in place of a folder of the archive is not followed either.
    const fs::path elsewhere = scratch_ / "elsewhere";
    fs::create_directories(elsewhere);
    fs::remove_all(out / "lib");
    fs::create_directory_symlink(elsewhere, out / "lib");
    EXPECT_EQ(RunTool("extract --force " + Quote(Block()) + " " + Quote(out)).exitCode, 2);
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

// A block with a name that leaves the folder writes nothing at all, inside the folder or out.
TEST_F(PackTool, ExtractOfAnUnsafeBlockWritesNothing) {
    WriteFile(Block(),
              WrapFrame(CompressFrame(EncodeArchive({{u"app.exe", ToBytes("a"), {}},
                                                     {u"ok.txt", ToBytes("b"), {}},
                                                     {u"..\\evil.txt", ToBytes("c"), {}}}))));
    const fs::path out = scratch_ / "nest" / "out";
    fs::create_directories(out);
    ToolRun run = RunTool("extract " + Quote(Block()) + " " + Quote(out));
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_TRUE(Contains(run.output, "nothing was extracted")) << run.output;
    EXPECT_TRUE(fs::is_empty(out));
    EXPECT_FALSE(fs::exists(scratch_ / "nest" / "evil.txt"));
}

// ---- pyxaro-pack build: everything it refuses before any build starts -----------------------

// A PE header as the build's check reads it: MZ, the PE signature, the file header's machine
// and characteristics, the optional header's magic and subsystem.
Bytes PeImage(std::uint16_t subsystem, std::uint16_t characteristics = 0x0022) {
    Bytes image(512, 0);
    auto put = [&](std::size_t at, std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) {
            image[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    };
    image[0] = 'M';
    image[1] = 'Z';
    put(0x3c, 0x80, 4);
    put(0x80, 0x00004550, 4); // "PE\0\0"
    put(0x84, 0x8664, 2);     // x64
    put(0x84 + 16, 240, 2);   // size of the optional header
    put(0x84 + 18, characteristics, 2);
    put(0x98, 0x20b, 2); // PE32+
    put(0x98 + 68, subsystem, 2);
    return image;
}

// An icon directory of one image whose entry says size bytes at offset 22.
Bytes Icon(std::uint32_t size, std::size_t fileSize) {
    Bytes icon(fileSize, 0);
    icon[2] = 1;
    icon[4] = 1;
    for (int i = 0; i < 4; ++i) {
        icon[6 + 8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    icon[6 + 12] = 22;
    return icon;
}

// A Windows program as the build reads it, with the resources that it may carry: a version
// resource (texts and fixed versions) and an icon group of one image.
struct ProgramSpec {
    std::uint16_t subsystem = 2;
    std::vector<std::pair<std::u16string, std::u16string>> texts; // StringFileInfo
    std::array<std::uint16_t, 4> fixed{};                         // file and product version
    bool versionResource = false;
    Bytes iconImage; // empty: no icon group
};

void Put(Bytes& bytes, std::size_t at, std::uint32_t value, int size) {
    if (bytes.size() < at + static_cast<std::size_t>(size)) {
        bytes.resize(at + static_cast<std::size_t>(size));
    }
    for (int i = 0; i < size; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// A block of a version resource: length, value length, type, key, padding, value, children.
Bytes VersionBlock(const std::u16string& key, const Bytes& value, bool text,
                   const std::vector<Bytes>& children) {
    Bytes block(6, 0);
    for (char16_t unit : key + u'\0') {
        Put(block, block.size(), unit, 2);
    }
    block.resize((block.size() + 3) & ~std::size_t{3});
    block.insert(block.end(), value.begin(), value.end());
    for (const Bytes& child : children) {
        block.resize((block.size() + 3) & ~std::size_t{3});
        block.insert(block.end(), child.begin(), child.end());
    }
    Put(block, 0, static_cast<std::uint32_t>(block.size()), 2);
    Put(block, 2, static_cast<std::uint32_t>(text ? value.size() / 2 : value.size()), 2);
    Put(block, 4, text ? 1 : 0, 2);
    return block;
}

Bytes VersionResource(const ProgramSpec& spec) {
    Bytes fixed(52, 0);
    Put(fixed, 0, 0xFEEF04BD, 4);
    Put(fixed, 4, 0x10000, 4);
    for (std::size_t at : {std::size_t{8}, std::size_t{16}}) {
        Put(fixed, at, static_cast<std::uint32_t>(spec.fixed[0]) << 16 | spec.fixed[1], 4);
        Put(fixed, at + 4, static_cast<std::uint32_t>(spec.fixed[2]) << 16 | spec.fixed[3], 4);
    }
    std::vector<Bytes> strings;
    for (const auto& [key, value] : spec.texts) {
        Bytes units;
        for (char16_t unit : value + u'\0') {
            Put(units, units.size(), unit, 2);
        }
        strings.push_back(VersionBlock(key, units, true, {}));
    }
    Bytes table = VersionBlock(u"040904b0", {}, true, strings);
    return VersionBlock(u"VS_VERSION_INFO", fixed, false,
                        {VersionBlock(u"StringFileInfo", {}, true, {table})});
}

// A PE32+ image with one section that holds the resources: a directory per type, per id and
// per language, then the data entries and the data.
Bytes ProgramImage(const ProgramSpec& spec) {
    struct Resource {
        std::uint32_t type;
        std::uint32_t id;
        Bytes data;
    };
    std::vector<Resource> resources;
    if (!spec.iconImage.empty()) {
        resources.push_back({3, 1, spec.iconImage});
        Bytes group(6, 0);
        Put(group, 2, 1, 2);
        Put(group, 4, 1, 2);
        Bytes entry = {16, 16, 0, 0, 1, 0, 32, 0};
        group.insert(group.end(), entry.begin(), entry.end());
        Put(group, group.size(), static_cast<std::uint32_t>(spec.iconImage.size()), 4);
        Put(group, group.size(), 1, 2);
        resources.push_back({14, 1, group});
    }
    if (spec.versionResource) {
        resources.push_back({16, 1, VersionResource(spec)});
    }
    constexpr std::uint32_t SectionRva = 0x1000, SectionFile = 0x200;
    Bytes section;
    std::size_t dirs = 16 + 8 * resources.size() + resources.size() * (16 + 8) * 2;
    std::size_t dataEntries = dirs;
    std::size_t data = dataEntries + 16 * resources.size();
    Put(section, 14, static_cast<std::uint32_t>(resources.size()), 2); // the root: ids
    for (std::size_t i = 0; i < resources.size(); ++i) {
        std::size_t typeDir = 16 + 8 * resources.size() + i * 48;
        std::size_t nameDir = typeDir + 24;
        Put(section, 16 + 8 * i, resources[i].type, 4);
        Put(section, 16 + 8 * i + 4, 0x80000000u | static_cast<std::uint32_t>(typeDir), 4);
        Put(section, typeDir + 14, 1, 2);
        Put(section, typeDir + 16, resources[i].id, 4);
        Put(section, typeDir + 20, 0x80000000u | static_cast<std::uint32_t>(nameDir), 4);
        Put(section, nameDir + 14, 1, 2);
        Put(section, nameDir + 16, 0x409, 4);
        Put(section, nameDir + 20, static_cast<std::uint32_t>(dataEntries + 16 * i), 4);
        Put(section, dataEntries + 16 * i, SectionRva + static_cast<std::uint32_t>(data), 4);
        Put(section, dataEntries + 16 * i + 4, static_cast<std::uint32_t>(resources[i].data.size()),
            4);
        section.resize(data);
        section.insert(section.end(), resources[i].data.begin(), resources[i].data.end());
        data = (section.size() + 7) & ~std::size_t{7};
    }
    Bytes image(SectionFile, 0);
    image[0] = 'M';
    image[1] = 'Z';
    Put(image, 0x3c, 0x80, 4);
    Put(image, 0x80, 0x00004550, 4);
    Put(image, 0x84, 0x8664, 2);
    Put(image, 0x86, 1, 2);    // one section
    Put(image, 0x94, 240, 2);  // the optional header's size
    Put(image, 0x96, 0x22, 2); // an executable
    Put(image, 0x98, 0x20b, 2);
    Put(image, 0x98 + 68, spec.subsystem, 2);
    Put(image, 0x98 + 108, 16, 4); // data directories
    Put(image, 0x98 + 112 + 16, SectionRva, 4);
    Put(image, 0x98 + 112 + 20, static_cast<std::uint32_t>(section.size()), 4);
    const std::size_t header = 0x98 + 240;
    Put(image, header + 8, static_cast<std::uint32_t>(section.size()), 4);
    Put(image, header + 12, SectionRva, 4);
    Put(image, header + 16, static_cast<std::uint32_t>(section.size()), 4);
    Put(image, header + 20, SectionFile, 4);
    image.insert(image.end(), section.begin(), section.end());
    return image;
}

class BuildTool : public testing::Test {
  protected:
    void SetUp() override {
        WriteFile(scratch_ / "app/App.exe", PeImage(2));
        WriteFile(scratch_ / "app/tool.exe", PeImage(3));
        WriteFile(scratch_ / "app/readme.exe", ToBytes("not a program"));
        WriteFile(scratch_ / "app/lib.dll", PeImage(2, 0x2022));
        WriteFile(scratch_ / "app/driver.sys", PeImage(1));
        WriteFile(scratch_ / "cut.ico", Icon(100, 60));
        WriteFile(scratch_ / "text.ico", ToBytes("not an icon at all"));
        WriteFile(scratch_ / "good.ico", Icon(8, 30));
        // A hundred entries that all name one image of 2000 bytes, and one whose image starts
        // inside the directory.
        Bytes many = Icon(2000, 6 + 16 * 100 + 2000);
        many[4] = 100;
        for (std::size_t entry = 6; entry < 6 + 16 * 100; entry += 16) {
            std::copy_n(many.begin() + 6, 16, many.begin() + static_cast<std::ptrdiff_t>(entry));
            many[entry + 12] = static_cast<std::uint8_t>((6 + 16 * 100) & 0xFF);
            many[entry + 13] = static_cast<std::uint8_t>((6 + 16 * 100) >> 8);
        }
        WriteFile(scratch_ / "many.ico", many);
        Bytes inDirectory = Icon(8, 30);
        inDirectory[6 + 12] = 14;
        WriteFile(scratch_ / "directory.ico", inDirectory);
        WriteFile(scratch_ / "elsewhere.exe", PeImage(2));
        // The build cache of the tool's runs is the test's own.
        ::setenv("XDG_CACHE_HOME", (scratch_ / "cache").c_str(), 1);
    }
    void TearDown() override { ::unsetenv("XDG_CACHE_HOME"); }
    // A stand-in source tree whose launcher project is the given CMake code after its first
    // lines; it defines pyxaro_add_launcher() and includes the settings that the build writes.
    fs::path StandInTree(const std::string& launcherProject) {
        const fs::path tree = scratch_ / "tree";
        WriteFile(tree / "cmake/PyxaroOnefileConfig.cmake", {});
        WriteFile(tree / "cmake/mingw-w64-x86_64.cmake", {});
        WriteFile(tree / "cmake/launcher-project/launcher.exe", PeImage(2));
        WriteFile(tree / "cmake/launcher-project/CMakeLists.txt",
                  ToBytes("cmake_minimum_required(VERSION 3.25)\n"
                          "project(stand_in LANGUAGES NONE)\n" +
                          launcherProject));
        return tree;
    }
    // A build that stops at the end of its checks: the source tree named is not one.
    ToolRun Build(const std::string& arguments) {
        return RunTool("build " + Quote(scratch_ / "app") + " --source-dir " +
                       Quote(scratch_ / "no-tree") + " " + arguments);
    }

    ScratchDir scratch_;
};

TEST_F(BuildTool, RefusesWithTheFixInTheMessage) {
    const std::string out = " -o " + Quote(scratch_ / "Out.exe");
    struct Case {
        std::string arguments;
        std::string message;
    } cases[] = {
        {"--program readme.exe" + out,
         "--program 'readme.exe' is not a Windows program that the launcher can start: it does "
         "not begin with an executable header (MZ); give the application's .exe"},
        {"--program lib.dll" + out, "it is a DLL"},
        {"--program driver.sys" + out, "its subsystem 1 is neither the Windows GUI"},
        {"--program " + Quote(scratch_ / "elsewhere.exe") + out,
         "lies outside the application folder"},
        {"--program App.exe --icon " + Quote(scratch_ / "cut.ico") + out,
         "is not a complete .ico file: image 1 of 1 (100 bytes at offset 22) does not lie "
         "within the file's 60 bytes; save it again as .ico"},
        {"--program App.exe --icon " + Quote(scratch_ / "text.ico") + out,
         "does not begin with an icon directory"},
        {"--program App.exe --icon " + Quote(scratch_ / "many.ico") + out,
         "images 1 and 2 of 100 overlap"},
        {"--program App.exe --icon " + Quote(scratch_ / "directory.ico") + out,
         "image 1 of 1 (8 bytes at offset 14) overlaps the icon directory"},
        {"--program App.exe --version 1.2.3.4.5" + out,
         "--version '1.2.3.4.5' is not a version a.b.c.d"},
        {"--program App.exe --file-version 1.70000" + out, "parts from 0 to 65535"},
        {"--program App.exe --version 0.19.12-beta" + out,
         "give --version 0.19.12.0, and the rest ('-beta') in --description"},
        {"--program Ap.exe" + out, "not a file in the folder (did you mean 'App.exe'?)"},
        {"--program tool" + out, "(did you mean 'tool.exe'?)"},
        {"--program App.exe --company 'NUL .x'" + out,
         "--company 'NUL .x' cannot name the folder of the default cache path"},
        {"--program App.exe --company 'CoM1.txt'" + out, "is a device name on Windows"},
        {"--program App.exe --product " + std::string(300, 'p') + out,
         "300 UTF-16 units long, more than the 255 of a Windows file name"},
        {"--program App.exe --target-spec x --description " + std::string(33000, 'd') + out,
         "16-bit lengths allow (65535 bytes"},
        {"--program App.exe --product 'a\tb'" + out, "holds a control character"},
        {"--program App.exe --company 'A\xC2\x85"
         "B'" +
             out,
         "--company 'A\\x85B' holds a control character (U+0085)"},
        {"--program App.exe --copyright 'x\xE2\x80\xAEy'" + out,
         "--copyright 'x\\u202Ey' holds a bidirectional control character (U+202E)"},
        {"--program App.exe --description 'x\xE2\x81\xA7y'" + out, "(U+2067)"},
        {"--program App.exe --product 'x\xE2\x80\x8Fy'" + out, "(U+200F)"},
        {"--program App.exe --target-spec '{CACHEDIR}\\x'" + out, "unknown variable {CACHEDIR}"},
        {"--program App.exe -o " + Quote(scratch_ / "app/Out.exe"),
         "lies inside the application folder"},
        // A fixed argument names a file that the launcher carries, or a folder of them.
        {"--program App.exe --arg '{APP_DIR}\\lib.js'" + out,
         "--arg '{APP_DIR}\\lib.js' names 'lib.js', which is neither a file nor a folder of "
         "the application folder"},
        {"--program App.exe --arg '{app_dir}/lib.dl'" + out, "names 'lib.dl', which is neither"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.arguments.substr(0, 200));
        ToolRun run = Build(test.arguments);
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_TRUE(Contains(run.output, test.message)) << run.output;
        EXPECT_FALSE(Contains(run.output, "no-tree")) << "refused only after the checks";
        EXPECT_FALSE(fs::exists(scratch_ / "Out.exe"));
    }
}

// What passes the checks (it then stops at the missing source tree): the notes and warnings
// that tell what the build made of its arguments.
TEST_F(BuildTool, FillsInDefaultsAndSaysSo) {
    struct Case {
        std::string arguments;
        std::vector<std::string> said;
    } cases[] = {
        {"--program " + Quote(scratch_ / "app/tool.exe") + " --version 1.2",
         {"note: --version 1.2 taken as 1.2.0.0",
          "note: --product taken from the output's name: tool"}},
        {"--program App.exe --version 0021.07 --icon " + Quote(scratch_ / "good.ico"),
         {"note: --version 0021.07 taken as 21.7.0.0"}},
        {"--program App.exe --target-spec 'cache\\{VERSION}'",
         {"warning: --target-spec 'cache\\{VERSION}' is relative"}},
        {"--program App.exe --target-spec '{PROGRAM_DIR}\\cache'",
         {"is not below {CACHE_DIR}, {HOME} or {TEMP}"}},
        {"--program App.exe --target-spec '{HOME}\\x' --product 'Harbor Chart [Beta]]'", {}},
        // Files of the folder, as Windows compares names, and the folder itself.
        {"--program App.exe --target-spec '{HOME}\\x' --arg '{APP_DIR}/LIB.DLL' --arg "
         "'{APP_DIR}' --arg '{APP_DIR}\\'",
         {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.arguments);
        ToolRun run = Build(test.arguments);
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_TRUE(Contains(run.output, "no-tree")) << run.output;
        for (const std::string& line : test.said) {
            EXPECT_TRUE(Contains(run.output, line)) << run.output;
        }
        if (test.said.empty()) {
            EXPECT_FALSE(Contains(run.output, "warning")) << run.output;
        }
    }
}

// What each program gives a build without settings, and that a setting given always wins. The
// settings command with the folder shows what the build uses.
TEST_F(BuildTool, TakesIdentityIconAndKindFromTheProgramUnlessGiven) {
    ProgramSpec bare;
    bare.subsystem = 3;
    ProgramSpec described;
    described.versionResource = true;
    described.fixed = {18, 20, 8, 0};
    described.texts = {{u"CompanyName", u"Harbor Labs"},
                       {u"ProductName", u"Chart"},
                       {u"FileDescription", u"Chart viewer"},
                       {u"LegalCopyright", u"(c) Harbor"},
                       {u"FileVersion", u"99.0"}};
    described.iconImage = RandomBytes(40, 7);
    ProgramSpec textOnly; // no fixed versions, a company no folder or resource may hold
    textOnly.versionResource = true;
    textOnly.subsystem = 3;
    textOnly.texts = {{u"ProductVersion", u"21.07 (beta)"},
                      {u"CompanyName", u"Bad\x1B[2J Co"},
                      {u"LegalCopyright", u"(c) \u202Egninrub"}};
    const std::string good = (scratch_ / "good.ico").string();
    struct Case {
        const char* what;
        const ProgramSpec& program;
        std::string arguments;
        std::vector<std::string> lines;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"a console program without resources",
         bare,
         "",
         {"PRODUCT          tool\n", "CONSOLE          console: 'tool.exe' is a console program",
          "ICON             (built-in)", "TARGET_SPEC      {CACHE_DIR}\\tool\\{VERSION}-"},
         {"COMPANY", "DESCRIPTION"}},
        {"a windowed program with a version resource and an icon",
         described,
         "",
         {"COMPANY          Harbor Labs\n", "PRODUCT          Chart\n",
          "VERSION          18.20.8.0\n", "FILE_VERSION     18.20.8.0\n",
          "DESCRIPTION      Chart viewer\n", "COPYRIGHT        (c) Harbor\n",
          "ICON             (the icon of tool.exe)",
          "CONSOLE          windowed: 'tool.exe' is a windowed program",
          "TARGET_SPEC      {CACHE_DIR}\\Harbor Labs\\Chart\\{VERSION}-",
          "note: company 'Harbor Labs' taken from the version resource of 'tool.exe'",
          "note: icon taken from the icon group of 'tool.exe'"},
         {}},
        {"every setting given",
         described,
         "--company Acme --product Kit --version 2.1 --description D --copyright C --console "
         "--icon " +
             Quote(good),
         {"COMPANY          Acme\n", "PRODUCT          Kit\n", "VERSION          2.1.0.0\n",
          "FILE_VERSION     2.1.0.0\n", "DESCRIPTION      D\n", "COPYRIGHT        C\n",
          "CONSOLE          console: given with --console", "ICON             " + good + "\n",
          "TARGET_SPEC      {CACHE_DIR}\\Acme\\Kit\\{VERSION}\n"},
         {"taken from"}},
        {"versions from the text; a company with a control character and a copyright with a "
         "bidirectional override are not taken",
         textOnly,
         "--windowed",
         {"VERSION          21.7.0.0\n", "PRODUCT          tool\n",
          "CONSOLE          windowed: given with --windowed",
          "note: the program's company is not taken: it holds a control character (U+001B)",
          "note: the program's copyright is not taken: it holds a bidirectional control "
          "character (U+202E)"},
         {"COMPANY", "Bad", "COPYRIGHT", "gninrub"}},
    };
    // The icon group becomes an .ico file: its header, each entry with its image's offset, the
    // images.
    Bytes icon = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 40, 0, 0, 0, 22, 0, 0, 0};
    icon.insert(icon.end(), described.iconImage.begin(), described.iconImage.end());
    EXPECT_EQ(packer::ReadProgramInfo(ProgramImage(described))->icon, icon);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const fs::path app = scratch_ / "program";
        fs::remove_all(app);
        WriteFile(app / "tool.exe", ProgramImage(test.program));
        ToolRun run =
            RunTool("settings --app-dir " + Quote(app) + " --program tool.exe " + test.arguments);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        for (const std::string& line : test.lines) {
            EXPECT_TRUE(Contains(run.output, line)) << line << " not in:\n" << run.output;
        }
        for (const std::string& part : test.absent) {
            EXPECT_FALSE(Contains(run.output, part)) << part << " in:\n" << run.output;
        }
    }
}

// Two applications built without settings unpack into folders of their own, whether their
// programs say nothing or the same, as long as any of their files differ.
TEST_F(BuildTool, TwoApplicationsBuiltWithoutSettingsNeverShareAFolder) {
    ProgramSpec named;
    named.versionResource = true;
    named.fixed = {18, 20, 8, 0};
    named.texts = {{u"CompanyName", u"Runtime Co"}, {u"ProductName", u"Runtime"}};
    auto spec = [&](const fs::path& app) {
        ToolRun run = RunTool("settings --app-dir " + Quote(app) + " --program tool.exe");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        std::size_t at = run.output.find("TARGET_SPEC      ");
        return at == std::string::npos ? std::string()
                                       : run.output.substr(at, run.output.find('\n', at) - at);
    };
    for (const ProgramSpec& program : {ProgramSpec{}, named}) {
        for (const char* name : {"a", "b"}) {
            WriteFile(scratch_ / name / "tool.exe", ProgramImage(program));
            WriteFile(scratch_ / name / "lib/data.txt", ToBytes(name));
        }
        const std::string a = spec(scratch_ / "a");
        EXPECT_NE(a, "");
        EXPECT_NE(a, spec(scratch_ / "b"));
        EXPECT_EQ(a, spec(scratch_ / "a")) << "the same folder keeps its folder";
    }
}

// The packed block is kept in the build cache: an unchanged folder with unchanged settings is
// not packed again and gives the same block; a changed file or a setting that enters the block
// packs afresh; the number of workers does not enter it.
TEST_F(BuildTool, KeepsThePackedBlockForAnUnchangedFolder) {
    const fs::path tree =
        StandInTree("function(pyxaro_add_launcher)\n"
                    "  add_custom_target(launcher ALL COMMAND ${CMAKE_COMMAND} -E copy "
                    "${CMAKE_SOURCE_DIR}/launcher.exe ${CMAKE_BINARY_DIR}/launcher.exe)\n"
                    "endfunction()\n"
                    "include(\"${PYXARO_LAUNCHER_SETTINGS}\")\n");
    WriteFile(scratch_ / "app/data.bin", RandomBytes(300000, 9));
    const fs::path block = scratch_ / "build/payload.bin";
    auto build = [&](const std::string& extra) {
        ToolRun run =
            RunTool("build " + Quote(scratch_ / "app") + " --program App.exe --source-dir " +
                    Quote(tree) + " --build-dir " + Quote(scratch_ / "build") + " -o " +
                    Quote(scratch_ / "Out.exe") + " " + extra);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return run.output;
    };
    const std::string packed = "packed 6 files into a block of ";
    const std::string kept = "6 files unchanged: the block of ";
    EXPECT_TRUE(Contains(build(""), packed));
    const Bytes first = ReadFile(block);
    struct Case {
        const char* what;
        std::string arguments;
        std::string said;
    };
    const Case cases[] = {
        {"unchanged", "", kept},
        {"another number of workers", "--threads 3", kept},
        {"another level", "--level 3", packed},
        {"no content checksum", "--no-checksum", packed},
        {"long-distance matching", "--long", packed},
        {"another window", "--window-log 20", packed},
        {"unchanged again", "", kept},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const std::string output = build(test.arguments);
        EXPECT_TRUE(Contains(output, test.said)) << output;
    }
    EXPECT_EQ(ReadFile(block), first);
    WriteFile(scratch_ / "app/readme.exe", ToBytes("changed"));
    EXPECT_TRUE(Contains(build(""), packed));
    EXPECT_NE(ReadFile(block), first);
}

// verify reads a launcher as a whole: beside the block, the entry index made from it and the
// image checksum in the header. The launcher here is laid out as the build lays it out: the
// image, the block, its length, the index; its checksum written last.
TEST_F(BuildTool, VerifyNamesADamagedIndexAndADamagedByteOfTheImage) {
    WriteFile(scratch_ / "app/data.bin", RandomBytes(3000, 11));
    const fs::path block = scratch_ / "block.bin";
    const fs::path index = scratch_ / "index.bin";
    ASSERT_EQ(
        RunTool("pack -q --program App.exe -o " + Quote(block) + " " + Quote(scratch_ / "app"))
            .exitCode,
        0);
    ASSERT_EQ(RunTool("index " + Quote(block) + " --output " + Quote(index)).exitCode, 0);
    Bytes launcher = ProgramImage({});
    launcher.resize((launcher.size() + 15) & ~std::size_t{15});
    const std::size_t indexAt = launcher.size() + fs::file_size(block) + 8;
    launcher = Concat({launcher, ReadFile(block), Bytes(8, 0), ReadFile(index), Bytes(8, 0)});
    const std::size_t checksumAt = 0x98 + 64;
    Put(launcher, checksumAt, packer::ImageChecksum(launcher, checksumAt), 4);
    struct Case {
        const char* what;
        std::size_t damaged; // 0: none
        int exitCode;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"intact",
         0,
         0,
         {"index: agrees with the block (6 records)", "agrees with the bytes", "signature: none",
          "6 entries: OK"}},
        {"a byte of the index",
         indexAt + 48 + 4,
         1,
         {"index: its record 1 ('Apq.exe') is not the archive's", "checksum: the header says"}},
        {"a byte of the header", 0x60, 1, {"index: agrees", "checksum: the header says"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        Bytes copy = launcher;
        if (test.damaged != 0) {
            copy[test.damaged] ^= 1;
        }
        WriteFile(scratch_ / "launcher.exe", copy);
        ToolRun run = RunTool("verify " + Quote(scratch_ / "launcher.exe"));
        EXPECT_EQ(run.exitCode, test.exitCode) << run.output;
        for (const std::string& line : test.lines) {
            EXPECT_TRUE(Contains(run.output, line)) << line << " not in:\n" << run.output;
        }
    }
}

// The settings reach CMake exactly, whatever brackets, quotes and list separators they hold,
// and a failed build shows the first error of its log. The stand-in's launcher project records
// the arguments that pyxaro_add_launcher() receives.
TEST_F(BuildTool, PassesSettingsToCMakeUnchangedAndShowsTheFirstError) {
    const fs::path tree = StandInTree(
        "function(pyxaro_add_launcher)\n"
        "  cmake_parse_arguments(PARSE_ARGV 1 ARG \"\" \"PAYLOAD;PRODUCT;COMPANY;PROGRESS;"
        "TARGET_OVERRIDE_VARIABLE\" \"ARGUMENTS\")\n"
        "  list(LENGTH ARG_ARGUMENTS count)\n"
        "  file(WRITE ${CMAKE_BINARY_DIR}/received \"${ARG_PAYLOAD}|${ARG_PRODUCT}|"
        "${ARG_COMPANY}|${count}:${ARG_ARGUMENTS}|${ARG_PROGRESS}|"
        "${ARG_TARGET_OVERRIDE_VARIABLE}\")\n"
        "endfunction()\n"
        "include(\"${PYXARO_LAUNCHER_SETTINGS}\")\n"
        "message(SEND_ERROR \"the stand-in builds nothing\")\n");
    const std::string product = "Harbor Chart [Beta]";
    const std::string company = "a;b]=]$<0:x>${y}\"";
    const fs::path build = scratch_ / "build ]=";
    ToolRun run = RunTool("build " + Quote(scratch_ / "app") + " --program App.exe --source-dir " +
                          Quote(tree) + " --build-dir " + Quote(build) + " --product " +
                          Quote(product) + " --company '" + company + "' --target-spec " +
                          "'{CACHE_DIR}\\x' -o " + Quote(scratch_ / "Out.exe") +
                          " --arg=-x --arg '' --arg 'a]=]b \"c\"' --no-progress "
                          "--target-override-variable APP_CACHE --exclude '*.SYS'");
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_TRUE(Contains(run.output, "configuring the launcher build failed")) << run.output;
    EXPECT_TRUE(Contains(run.output, "left out 1 file that --exclude patterns match (-v lists"))
        << run.output;
    EXPECT_TRUE(Contains(run.output, "the first error, at line")) << run.output;
    EXPECT_TRUE(Contains(run.output, "the stand-in builds nothing")) << run.output;
    std::ifstream in(build / "received");
    std::string received((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(received, (build / "payload.bin").string() + "|" + product + "|" + company +
                            "|3:-x;;a]=]b \"c\"|OFF|APP_CACHE");
    EXPECT_FALSE(fs::exists(scratch_ / "Out.exe"));
}

// On a terminal the build shows what it does on one line, wiped at the end: configuring, then
// Ninja's steps. The stand-in's launcher is made in two steps, the second taking two seconds.
TEST_F(BuildTool, ShowsItsStepsOnATerminal) {
    const fs::path tree = StandInTree(
        "function(pyxaro_add_launcher)\n"
        "  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/part COMMAND ${CMAKE_COMMAND} -E touch "
        "part COMMENT \"Compiling a part\")\n"
        "  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/launcher.exe COMMAND sleep 2\n"
        "    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/launcher.exe launcher.exe\n"
        "    DEPENDS ${CMAKE_BINARY_DIR}/part\n"
        "    COMMENT \"Linking\")\n"
        "  add_custom_target(launcher DEPENDS ${CMAKE_BINARY_DIR}/launcher.exe)\n"
        "endfunction()\n"
        "include(\"${PYXARO_LAUNCHER_SETTINGS}\")\n");
    const fs::path output = scratch_ / "Out.exe";
    ToolRun run = RunToolDirectly({"build", (scratch_ / "app").string(), "--program", "App.exe",
                                   "--source-dir", tree.string(), "--build-dir",
                                   (scratch_ / "build").string(), "-o", output.string()},
                                  true);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    for (const char* shown : {"\rconfiguring", "\rcompiling and linking: step 1 of 2"}) {
        EXPECT_TRUE(Contains(run.output, shown)) << shown << " not in:\n" << run.output;
    }
    struct stat status {};
    ASSERT_EQ(::stat(output.c_str(), &status), 0);
    EXPECT_NE(status.st_mode & 0111, 0u) << "the launcher is written as a program";
}

// The build's rules, as `pyxaro-pack settings` shows what a build with the same options would
// use: the standard settings, and the product, versions and cache directory of a launcher of
// its own.
TEST(SettingsTool, FillsInWhatTheBuildWouldUse) {
    struct Case {
        std::string arguments;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"",
         {"COMPANY          Morvane, LLC\n", "PRODUCT          Tarnwyn\n",
          "VERSION          1.6.0.0\n", "FILE_VERSION     1.6.0.0\n",
          "TARGET_SPEC      {CACHE_DIR}\\Calderix\\Runtime\\Tarnwyn\\1.6.0\n",
          "ICON             (built-in)\n", "CONSOLE          windowed\n", "LEVEL            19\n",
          "CHECKSUM         ON\n", "INDEX            ON\n", "PROGRESS         ON\n",
          "warning: no --company, --product or --version"}},
        {"--company 'Tidewater Labs, Inc.' --version 3.1 --file-version 3.1.4.20 "
         "-o /elsewhere/HarborChart.exe",
         {"PRODUCT          HarborChart\n", "VERSION          3.1.0.0\n",
          "FILE_VERSION     3.1.4.20\n", "PRODUCT_VERSION  3.1.0.0\n",
          "TARGET_SPEC      {CACHE_DIR}\\Tidewater Labs, Inc\\HarborChart\\{VERSION}\n",
          "note: --version 3.1 taken as 3.1.0.0",
          "note: --product taken from the output's name: HarborChart"}},
        {"--version 2 --program bin/tool.exe --no-checksum --level 3 --long",
         {"PRODUCT          tool\n", "COMPANY          Morvane, LLC\n",
          "TARGET_SPEC      {CACHE_DIR}\\Morvane, LLC\\tool\\{VERSION}\n", "LEVEL            3\n",
          "CHECKSUM         OFF\n", "LONG             ON\n"}},
        // Made a folder name: forbidden characters and braces become '_', leading spaces and
        // trailing dots and spaces go.
        {"--product '  a<b>c:d\"e/f\\g|h?i*j{k}. .'",
         {"PRODUCT            a<b>c:d\"e/f\\g|h?i*j{k}. .\n",
          "TARGET_SPEC      {CACHE_DIR}\\Morvane, LLC\\a_b_c_d_e_f_g_h_i_j_k_\\{VERSION}\n"}},
        {"--target-spec '{HOME}\\x' --console --end-child-with-launcher",
         {"PRODUCT          Tarnwyn\n", "TARGET_SPEC      {HOME}\\x\n",
          "CONSOLE          console: given with --console\n", "END_CHILD_WITH_LAUNCHER true\n"}},
        {"--target-spec '{HOME}\\x' --remove-old-versions",
         {"error: --remove-old-versions needs a target spec that ends in \\{VERSION}"}},
        {"--target-spec '{CACHE_DIR}\\{VERSION}' --remove-old-versions",
         {"error: --remove-old-versions removes the aged version folders beside the cache "
          "directory, so the folder that holds them must be this application's own"}},
        {"--target-spec '{CACHE_DIR}\\{COMPANY}\\{VERSION}' --no-company --product Kit "
         "--remove-old-versions",
         {"error: --remove-old-versions removes", "(company '', product 'Kit')"}},
        {"--target-spec '{CACHE_DIR}\\MyApp\\{VERSION}' --remove-old-versions",
         {"REMOVE_OLD_VERSIONS true\n"}},
        {"--product Kit --no-company --remove-old-versions",
         {"TARGET_SPEC      {CACHE_DIR}\\Kit\\{VERSION}\n", "REMOVE_OLD_VERSIONS true\n"}},
        {"--company Acme", {"error: a launcher with a company or a version needs a product name"}},
        // Fixed arguments in order, an empty one kept; the progress display; the override.
        {"--arg=-jar --arg '{APP_DIR}\\app.jar' --arg '' --arg 'a b' --no-progress "
         "--target-override-variable Harbor_Cache2",
         {"ARGUMENTS        '-jar' '{APP_DIR}\\app.jar' '' 'a b'\n", "PROGRESS         OFF\n",
          "TARGET_OVERRIDE_VARIABLE Harbor_Cache2\n"}},
        {"--arg 'x{APP_DIR}\\a'",
         {"error: --arg 'x{APP_DIR}\\a': {APP_DIR} names a file of the application only at the "
          "start of an argument"}},
        {"--arg '{APP_DIR}x'", {"error: --arg '{APP_DIR}x': {APP_DIR} names a file"}},
        {"--arg '{APP_DIR}\\a\\{app_dir}'", {"error: --arg '{APP_DIR}\\a\\{app_dir}': {APP_DIR}"}},
        {"--arg '{APP_DIR}/lib/../../x'",
         {"cannot name a file of the folder: the name has a '..'"}},
        {"--arg '{APP_DIR}\\NUL.txt'", {"cannot name a file of the folder"}},
        {"--arg 'a\tb'", {"error: --arg", "holds a control character"}},
        // Room for the shortest line the launcher could write, "C:\\x" and a space, and no more.
        {"--arg " + std::string(32763, 'a'),
         {"error: the fixed arguments (--arg) do not fit into a command line"}},
        {"--arg " + std::string(32762, 'a'), {"ARGUMENTS"}},
        {"--target-override-variable PyXaRo_ONEFILE_START",
         {"error: --target-override-variable 'PyXaRo_ONEFILE_START' is one of the launcher's own"}},
        {"--target-override-variable 'A B'", {"'A B' is not an environment variable's name"}},
        {"--target-override-variable 9A", {"'9A' is not an environment variable's name"}},
        {"--target-override-variable A=B", {"'A=B' is not an environment variable's name"}},
        {"--target-override-variable ''", {"'' is not an environment variable's name"}},
        {"--target-override-variable X --target-spec '{HOME}\\x'",
         {"warning: --target-override-variable 'X' moves {CACHE_DIR} only, and the target spec "
          "'{HOME}\\x' does not use it"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.arguments);
        ToolRun run = RunTool("settings " + test.arguments);
        EXPECT_EQ(run.exitCode, Contains(run.output, "error:") ? 2 : 0) << run.output;
        for (const std::string& line : test.lines) {
            EXPECT_TRUE(Contains(run.output, line)) << line << " not in:\n" << run.output;
        }
    }
}

// What pyxaro_add_launcher() gives and takes: each argument as 'x' and the hexadecimal digits
// of its bytes, and CMake commands that hold each value exactly. A target spec with a name the
// launcher does not know passes with a warning, as the launcher's own tests of its report need.
TEST(SettingsTool, AnswersPyxaroAddLauncherInCMake) {
    auto encoded = [](const std::string& text) {
        std::string hex = "x";
        for (unsigned char c : text) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02x", c);
            hex += pair;
        }
        return hex;
    };
    const std::string company = "a;b]]$<0:x>]=]${y}\"[";
    ToolRun run =
        RunToolDirectly({"settings", "--from-cmake", encoded("--company"), encoded(company),
                         encoded("--copyright"), encoded(""), encoded("--output=Consumer.exe"),
                         encoded("--target-spec"), encoded("{NOPE}\\x")},
                        false);
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_TRUE(Contains(run.output, "--copyright is empty")) << run.output;

    run = RunToolDirectly({"settings", "--from-cmake", encoded("--company"), encoded(company),
                           encoded("--output=Consumer.exe"), encoded("--target-spec"),
                           encoded("{NOPE}\\x")},
                          false);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    for (const std::string& line :
         {"set(PYXARO_SETTING_COMPANY [==[" + company + "]==])\n",
          std::string("set(PYXARO_SETTING_PRODUCT [[Consumer]])\n"),
          std::string("set(PYXARO_SETTING_TARGET_SPEC [[{NOPE}\\x]])\n"),
          std::string("set(PYXARO_SETTING_COPYRIGHT [[]])\n"),
          std::string("pyxaro-pack settings: warning: --target-spec '{NOPE}\\x': unknown "
                      "variable {NOPE}")}) {
        EXPECT_TRUE(Contains(run.output, line)) << line << " not in:\n" << run.output;
    }
    EXPECT_EQ(RunToolDirectly({"settings", "--from-cmake", "2d2d"}, false).exitCode, 2);
}

} // namespace
} // namespace pyxaro::test
