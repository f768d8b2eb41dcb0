// Starting a real process the way a user's shell or program would, with an exact command line,
// environment and standard handles, and capturing what it writes byte for byte.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pyxaro::test {

// How the child's standard handles are set up.
enum class StdHandles {
    Pipes, // stdin from `input`, stdout and stderr captured through pipes
    Files, // stdin from `input`, stdout and stderr captured through files
    None,  // no standard handles at all (STARTF_USESTDHANDLES with null handles)
};

struct ProcessOptions {
    std::wstring application;                             // full path of the program
    std::wstring commandLine;                             // exact, argument 0 included
    std::optional<std::vector<std::wstring>> environment; // NAME=value; nullopt: inherit
    std::wstring currentDirectory;                        // empty: inherit
    StdHandles handles = StdHandles::Pipes;
    std::string input;
    DWORD timeoutMs = 120000;
    DWORD creationFlags = 0;
};

struct ProcessResult {
    std::string out; // raw bytes, CR LF as written
    std::string err;
    DWORD exitCode = 0;
    DWORD processId = 0;
    bool timedOut = false;
};

ProcessResult RunProcess(const ProcessOptions& options);

// Starts a process and returns at once, for tests that act on it while it runs. The caller owns
// the handles in the returned PROCESS_INFORMATION.
PROCESS_INFORMATION StartProcess(const ProcessOptions& options);

// The current environment as NAME=value strings, with some variables set or removed.
std::vector<std::wstring> CurrentEnvironment();
std::vector<std::wstring> WithVariable(std::vector<std::wstring> env, const std::wstring& name,
                                       const std::optional<std::wstring>& value);

// The folder of the running test program (the build's output folder).
std::filesystem::path TestBinaryDir();

// Quotes a path for a command line when it needs it.
std::wstring Quote(const std::wstring& text);

// A fresh folder below base (the temporary folder when none is given), removed with everything
// in it at the end, read-only files and paths longer than 260 characters included.
class TempDir {
  public:
    TempDir();
    explicit TempDir(const std::filesystem::path& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// True when the tests run under Wine rather than Windows.
bool UnderWine();

std::string ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);

// UTF-16 to UTF-8 and back, for messages and comparisons.
std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);

} // namespace pyxaro::test
