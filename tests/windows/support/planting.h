// What the tests plant in their own scratch folders: Unix symbolic links (Wine makes no Windows
// links), and the pause of a test launcher (tests/windows/support/pause_hook.cpp). Every link
// a test plants points into that test's own temporary folder, never elsewhere.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace pyxaro::test {

// The Unix path of a Windows path under Wine, or an empty string elsewhere.
std::string UnixPath(const std::filesystem::path& path);

// Runs a Unix command line under Wine (Z:\bin\<program> with its arguments) and waits until
// `done` holds (the wait on a Unix process may return before it has ended), at most 10 s.
bool RunUnix(const std::wstring& program, const std::wstring& arguments,
             bool (*done)(const std::filesystem::path&), const std::filesystem::path& about);

// Makes a Unix symbolic link at link that leads to target (both inside the test's scratch
// folder; target need not exist). False when not under Wine or when it was not made.
bool PlantUnixLink(const std::filesystem::path& link, const std::filesystem::path& target);

// Whether a name is there, a dangling link included.
bool NameExists(const std::filesystem::path& path);

// Gives a folder of the test's own the protected DACL that an SDDL string describes (Wine turns
// it into the Unix mode), so that a test can make a folder that others may write to.
void SetDacl(const std::filesystem::path& path, const std::wstring& sddl);

// Holds a test launcher at one of its pause points: set Variable() in its environment, start
// it, WaitReached(), act, then Go() (also done when the object ends).
class Pause {
  public:
    explicit Pause(const wchar_t* point);
    ~Pause();
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;
    std::pair<std::wstring, std::wstring> Variable() const;
    bool WaitReached(DWORD ms = 60000) const;
    void Go() const;

  private:
    std::wstring point_;
    std::wstring name_;
    HANDLE reached_ = nullptr;
    HANDLE go_ = nullptr;
};

// Waits up to ms for a process started with StartProcess to end, closes its handles and gives
// its exit code; nullopt when it has not ended (its handles are closed all the same).
std::optional<DWORD> WaitAndClose(const PROCESS_INFORMATION& process, DWORD ms = 60000);

} // namespace pyxaro::test

namespace pyxaro::test {

// Things that someone else may leave at a name the launcher works on, each with decoys of its
// own in a folder outside the cache (inside the test's scratch folder). plant makes the thing
// at `at` (which must not exist) with its decoys in `decoys`; false when this system cannot
// make it (no Unix links on Windows).
struct PlantedThing {
    const char* what;
    bool (*plant)(const std::filesystem::path& at, const std::filesystem::path& decoys);
};
extern const PlantedThing PlantedThings[5];
void PrintTo(const PlantedThing& thing, std::ostream* os);

// Every name below a folder with its kind, read-only attribute and contents, for comparing
// decoys before and after (the folder holds no links itself).
std::string DescribeTree(const std::filesystem::path& folder);

} // namespace pyxaro::test
