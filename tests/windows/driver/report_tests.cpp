// Every report that a launcher can be made to give: its exact bytes on its stream (text mode
// turns each newline into CR LF), through pipes and into files, nothing on the other stream,
// and the exit code, 2 for an orderly report and the abnormal end's 3 for an expansion failure
// or an internal limit; the same exit codes when the launcher has no standard handles at all.
// A console launcher writes even the lines that a windowed one writes to standard output to
// standard error.
#include <windows.h>

#include <io.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <ostream>
#include <string>

#include "base/report.h"
#include "launchers.h"
#include "test_process.h"

namespace pyxaro::test {
namespace {

constexpr DWORD Reported = 2;
constexpr DWORD Abnormal = 3;

// How a path reaches the narrow report: code units 1 to 127 as bytes, every other one as '?'.
std::string Narrowed(const std::wstring& path) {
    std::string out;
    for (wchar_t c : path) {
        out += c < 128 ? static_cast<char>(c) : '?';
    }
    return out;
}

// The system's English text for an error code, without its final line end.
std::string SystemText(DWORD code) {
    char* text = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                                 FORMAT_MESSAGE_FROM_SYSTEM,
                             nullptr, code, 1033, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string s(text != nullptr ? text : "", n);
    LocalFree(text);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) {
        s.pop_back();
    }
    return s;
}

enum class Stream { Out, Err };

struct Report {
    const char* title;
    const wchar_t* launcher;
    Stream stream;
    DWORD exitCode;
    // What the launcher's folder holds afterwards besides the launcher.
    std::vector<std::wstring> left;
    // Prepares the folder, which holds the launcher's copy, and returns the expected line.
    std::function<std::string(const std::filesystem::path& dir)> prepare;
};

// Names the case in test listings.
void PrintTo(const Report& report, std::ostream* os) {
    *os << report.title;
}

std::string Line(const std::string& text) {
    return text + "\r\n";
}

std::wstring RelativeSpec() {
    std::wstring spec;
    for (int i = 0; i < 409; ++i) {
        spec += L"abcdefghi\\";
    }
    return spec;
}

const std::string NoHeader = Line("Error, couldn't find attached data header.");

// clang-format off
const Report AllReports[] = {
    // The header is checked byte by byte: a wrong third byte, the right letters in the wrong
    // case, and a frame that follows two header bytes (its magic number gives 0x28).
    {"wrong header QJX", L"report_header_qjx", Stream::Out, Reported, {},
     [](auto&) { return NoHeader; }},
    {"wrong header qjy", L"report_header_lower", Stream::Out, Reported, {},
     [](auto&) { return NoHeader; }},
    {"wrong header QJ(", L"report_header_short", Stream::Out, Reported, {},
     [](auto&) { return NoHeader; }},
    {"frame cut in the middle", L"report_decode", Stream::Out, Reported, {L"cache"},
     [](auto&) { return Line("Error, couldn't decode attached data."); }},
    {"console launcher: frame cut", L"report_decode_console", Stream::Err, Reported, {L"cache"},
     [](auto&) { return Line("Error, couldn't decode attached data."); }},
    {"unknown name in the target spec", L"report_expand", Stream::Err, Abnormal, {},
     [](auto&) { return Line("Error, couldn't runtime expand spec '{NOPE}\\d?\?'."); }},
    {"literal without room", L"report_expand_long", Stream::Err, Abnormal, {},
     [](auto&) {
         return Line("Error, couldn't runtime expand spec '" + std::string(4100, 'a') + "'.");
     }},
    {"full path over 4095 characters", L"report_limit_full_path", Stream::Err, Abnormal, {},
     [](auto&) {
         return Line("Error, internal limit: target directory has no full path of at most "
                     "4095 characters '" + Narrowed(RelativeSpec()) + "'.");
     }},
    // A directory stands where the first file goes; the folder's name is not all ASCII.
    {"file cannot be opened", L"report_child", Stream::Err, Reported, {L"cache"},
     [](const std::filesystem::path& dir) {
         std::filesystem::create_directories(dir / L"cache" / L"notes.txt");
         return Line("Error, failed to open '" + Narrowed((dir / L"cache\\notes.txt").wstring()) +
                     "' for writing.");
     }},
    {"program cannot be started", L"report_child", Stream::Err, Reported, {L"cache"},
     [](auto&) {
         return Line("Error, couldn't launch child ([Error 193] " + SystemText(193) + ")");
     }},
};
// clang-format on

class Reports : public testing::TestWithParam<Report> {};

TEST_P(Reports, ExactLineAndExitCode) {
    const Report& report = GetParam();
    for (StdHandles handles : {StdHandles::Pipes, StdHandles::Files, StdHandles::None}) {
        SCOPED_TRACE(handles == StdHandles::Pipes   ? "with pipes"
                     : handles == StdHandles::Files ? "into files"
                                                    : "without standard handles");
        TempDir temp;
        const std::filesystem::path dir = temp.path() / L"d\x00e9\x20ac";
        std::filesystem::path exe = CopyLauncher(report.launcher, dir);
        std::string expected = report.prepare(dir);

        auto result = RunLauncher(exe, handles, std::nullopt, dir);
        ASSERT_FALSE(result.timedOut) << "the launcher did not end";
        EXPECT_EQ(result.exitCode, report.exitCode);
        if (handles != StdHandles::None) {
            bool out = report.stream == Stream::Out;
            EXPECT_EQ(out ? result.out : result.err, expected);
            EXPECT_EQ(out ? result.err : result.out, "");
        }
        std::vector<std::wstring> left = report.left;
        left.push_back(exe.filename().wstring());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(FolderNames(dir), left);
    }
}

INSTANTIATE_TEST_SUITE_P(Launcher, Reports, testing::ValuesIn(AllReports),
                         [](const testing::TestParamInfo<Report>& info) {
                             std::string name;
                             for (const char* c = info.param.title; *c != 0; ++c) {
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });

// The program that cannot be started was unpacked first, whole.
TEST(ReportOrder, LaunchFailureComesAfterUnpacking) {
    TempDir temp;
    auto exe = CopyLauncher(L"report_child", temp.path());
    auto result = RunLauncher(exe);
    EXPECT_EQ(result.exitCode, Reported);
    EXPECT_EQ(ReadFileBytes(temp.path() / L"cache" / L"notes.txt"),
              "A text file, not a program.\n");
}

} // namespace
} // namespace pyxaro::test

namespace pyxaro::test {
namespace {

// What no launcher can be made to meet: an error code for which the system has no text, and
// one with the top bit set, which prints as a negative number.
TEST(ReportFatalWithSystemErrorDeathTest, ErrorCodesWithoutTextAndWithTheTopBitSet) {
    EXPECT_EXIT(ReportFatalWithSystemError(MessageLaunchFailed, 0x12345),
                testing::ExitedWithCode(2),
                "^Error, couldn't launch child \\(\\[Error 74565\\] \\)\r?\n$");
    EXPECT_EXIT(
        ReportFatalWithSystemError(MessageUnpackFailed, 0xE0000001u), testing::ExitedWithCode(2),
        "^Error, couldn't unpack file to target path\\. \\(\\[Error -536870911\\] .*\\)\r?\n$");
}

// The two lines that no launcher can be made to print (the console handler is never refused,
// memory never runs out on demand), through the launcher's own ReportFatal; standard output
// joins standard error, which the death test reads (this console program writes them there).
TEST(ReportFatalDeathTest, LinesThatNoLauncherCanBeMadeToPrint) {
    const std::pair<const char*, const char*> cases[] = {
        {MessageSignalHandler, "^Error, failed to register signal handler\\.\r?\n$"},
        {MessageNoMemory, "^Error, couldn't allocate memory\\.\r?\n$"},
    };
    for (const auto& [message, line] : cases) {
        EXPECT_EXIT(
            {
                _dup2(_fileno(stderr), _fileno(stdout));
                ReportFatal(message);
            },
            testing::ExitedWithCode(2), line);
    }
}

} // namespace
} // namespace pyxaro::test
