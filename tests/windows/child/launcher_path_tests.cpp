// GetLauncherPath in the test program's own process: the folder in short form, the file name as
// it is, computed once.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "child/child.h"

namespace pyxaro::test {
namespace {

TEST(GetLauncherPath, ShortFolderLongFileNameComputedOnce) {
    wchar_t module[4096];
    DWORD n = GetModuleFileNameW(nullptr, module, 4096);
    ASSERT_TRUE(n > 0 && n < 4096);
    const std::wstring path(module, n);
    const std::size_t cut = path.rfind(L'\\');
    wchar_t shortForm[4096];
    DWORD m = GetShortPathNameW(path.substr(0, cut).c_str(), shortForm, 4096);
    ASSERT_TRUE(m > 0 && m < 4096);
    // The program's own name is longer than 8.3 and stays so.
    auto buffers = std::make_unique<ChildBuffers>();
    EXPECT_EQ(std::wstring(GetLauncherPath(*buffers)),
              std::wstring(shortForm, m) + path.substr(cut));

    // Later calls hand back the buffer as it stands.
    const WideChar* first = GetLauncherPath(*buffers);
    buffers->launcherPath[0] = L'#';
    EXPECT_EQ(GetLauncherPath(*buffers), first);
    EXPECT_EQ(GetLauncherPath(*buffers)[0], L'#');
}

} // namespace
} // namespace pyxaro::test
