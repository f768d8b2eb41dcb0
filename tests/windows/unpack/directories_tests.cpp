// EnsureDirectory and EnsureParentDirectories against the real file system. Which calls of
// CreateDirectoryW they make is not visible from outside; what exists afterwards is, and so is
// the memo: a remembered directory that has since been removed is not made again. Each test
// has a CacheDirectories, and so a memo, of its own, with no target directory: every path
// lies outside it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <filesystem>
#include <string>

#include "test_process.h"
#include "unpack/directories.h"

namespace pyxaro::test {
namespace {

namespace fs = std::filesystem;

bool Exists(const fs::path& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectory(const fs::path& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

class Directories : public testing::Test {
  protected:
    PathBuffer target_{};
    CacheDirectories directories_{target_};
};

bool CanCreateFile(const fs::path& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(file);
    return true;
}

TEST_F(Directories, CreatesEveryMissingLevel) {
    TempDir dir;
    ASSERT_TRUE(CreateDirectoryW((dir.path() / "a").c_str(), nullptr));
    const fs::path file = dir.path() / "a" / "b" / "c" / "file";
    EXPECT_TRUE(directories_.EnsureParentDirectories(file.c_str()));
    EXPECT_TRUE(IsDirectory(dir.path() / "a" / "b"));
    EXPECT_TRUE(IsDirectory(dir.path() / "a" / "b" / "c"));
    EXPECT_FALSE(Exists(file));
    EXPECT_TRUE(CanCreateFile(file));

    // A sibling branch below a remembered directory.
    const fs::path other = dir.path() / "a" / "x" / "y" / "file";
    EXPECT_TRUE(directories_.EnsureParentDirectories(other.c_str()));
    EXPECT_TRUE(IsDirectory(dir.path() / "a" / "x" / "y"));
}

TEST_F(Directories, PathEndingInBackslashMakesTheDirectoryItself) {
    TempDir dir;
    const std::wstring path = (dir.path() / "d" / "e").wstring() + L"\\";
    EXPECT_TRUE(directories_.EnsureParentDirectories(path.c_str()));
    EXPECT_TRUE(IsDirectory(dir.path() / "d" / "e"));
}

// Only a backslash after the first character separates a parent; without one there is nothing
// to make, in the current folder or anywhere else.
TEST_F(Directories, PathWithoutInnerBackslashMakesNothing) {
    TempDir dir;
    wchar_t previous[MAX_PATH + 1];
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH + 1, previous), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(dir.path().c_str()));
    for (const wchar_t* path : {L"", L"x", L"name", L"\\name", L"a/b/c"}) {
        EXPECT_TRUE(directories_.EnsureParentDirectories(path)) << ToUtf8(path);
    }
    SetCurrentDirectoryW(previous);
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_FALSE(Exists(L"\\name"));
}

// A drive such as C: counts as present without any call; its first character is not even
// looked at. Directories below a drive that does not exist still fail.
TEST_F(Directories, DriveIsTakenAsPresent) {
    wchar_t missing = 0;
    const DWORD drives = GetLogicalDrives();
    for (wchar_t letter = L'Q'; letter <= L'Y'; ++letter) {
        if ((drives & (1u << (letter - L'A'))) == 0) {
            missing = letter;
            break;
        }
    }
    ASSERT_NE(missing, 0) << "every drive from Q: to Y: exists";
    const std::wstring drive = std::wstring(1, missing) + L":";
    EXPECT_TRUE(directories_.EnsureDirectory(drive.c_str()));
    EXPECT_TRUE(directories_.EnsureDirectory(L"?:"));
    EXPECT_TRUE(directories_.EnsureParentDirectories(L"C:\\file"));
    EXPECT_TRUE(directories_.EnsureParentDirectories((drive + L"\\file").c_str()));
    EXPECT_FALSE(directories_.EnsureParentDirectories((drive + L"\\dir\\file").c_str()));
}

// Something that is not a directory but stands in the way counts as present (the system says
// it already exists); opening the file below it is what fails. Deeper levels cannot be made.
TEST_F(Directories, FileWhereDirectoryIsNeeded) {
    TempDir dir;
    const fs::path blocker = dir.path() / "f";
    WriteFileBytes(blocker, "a file, not a folder");
    EXPECT_TRUE(directories_.EnsureDirectory(blocker.c_str()));
    EXPECT_TRUE(directories_.EnsureParentDirectories((blocker / "x").c_str()));
    EXPECT_FALSE(CanCreateFile(blocker / "x"));
    EXPECT_FALSE(directories_.EnsureParentDirectories((blocker / "x" / "y" / "file").c_str()));
}

TEST_F(Directories, RemembersWhatItFoundOrMade) {
    TempDir dir;
    const fs::path made = dir.path() / "made";
    const fs::path found = dir.path() / "found";
    ASSERT_TRUE(CreateDirectoryW(found.c_str(), nullptr));
    EXPECT_TRUE(directories_.EnsureDirectory(made.c_str()));
    EXPECT_TRUE(directories_.EnsureDirectory(found.c_str()));
    EXPECT_TRUE(IsDirectory(made));

    // Both are in the memo now: removed behind its back, they are still reported present and
    // nothing makes them again.
    ASSERT_TRUE(RemoveDirectoryW(made.c_str()));
    ASSERT_TRUE(RemoveDirectoryW(found.c_str()));
    EXPECT_TRUE(directories_.EnsureDirectory(made.c_str()));
    EXPECT_TRUE(directories_.EnsureParentDirectories((found / "file").c_str()));
    EXPECT_FALSE(Exists(made));
    EXPECT_FALSE(Exists(found));

    // The memo compares exactly: another spelling is another entry and costs a real call.
    std::wstring upper = made.wstring();
    for (std::size_t i = dir.path().wstring().size(); i < upper.size(); ++i) {
        upper[i] = static_cast<wchar_t>(std::towupper(upper[i]));
    }
    EXPECT_TRUE(directories_.EnsureDirectory(upper.c_str()));
    EXPECT_TRUE(IsDirectory(made));
}

// Some 600 missing levels: the walk must not take stack for each of them (a copy of the path per
// level would overflow the test program's stack, as it did the launcher's at some 1200 levels).
TEST_F(Directories, ManyMissingLevels) {
    TempDir dir;
    std::wstring deep = dir.path().wstring();
    for (int i = 0; i < 600; ++i) {
        deep += L"\\d";
    }
    EXPECT_TRUE(directories_.EnsureParentDirectories((deep + L"\\file").c_str()));
    EXPECT_TRUE(IsDirectory(deep));
    EXPECT_TRUE(CanCreateFile(deep + L"\\file"));
}

// A full memo remembers nothing more, so later directories cost a call every time, with the
// same results.
TEST_F(Directories, FullMemoKeepsResultsRight) {
    TempDir dir;
    constexpr int Count = 1100; // more than the memo's 1024 entries
    auto name = [&](int i) { return dir.path() / std::to_wstring(i); };
    for (int i = 0; i < Count; ++i) {
        ASSERT_TRUE(directories_.EnsureDirectory(name(i).c_str())) << i;
    }
    for (int i = 0; i < Count; ++i) {
        ASSERT_TRUE(RemoveDirectoryW(name(i).c_str())) << i;
    }
    for (int i = 0; i < Count; ++i) {
        ASSERT_TRUE(directories_.EnsureDirectory(name(i).c_str())) << i;
    }
    EXPECT_FALSE(Exists(name(0)));             // remembered
    EXPECT_TRUE(IsDirectory(name(Count - 1))); // beyond the memo: made again
    const fs::path file = dir.path() / "late" / "file";
    EXPECT_TRUE(directories_.EnsureParentDirectories(file.c_str()));
    EXPECT_TRUE(CanCreateFile(file));
}

} // namespace
} // namespace pyxaro::test
