// Expands one PathSpec in a process of its own and prints the result, so that the tests can
// run the engine under program names of their choosing and watch the process end when a value
// does not fit.
//   expand_print <spec> [<capacity>]
// Writes the expansion as UTF-8 to standard output and exits with 0, or exits with 1 when the
// expansion returns false. The capacity defaults to 4096 and may not exceed it.
#include <windows.h>

#include <array>
#include <cstdlib>
#include <cwchar>

#include "pathspec/pathspec.h"
#include "test_values.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        return 64;
    }
    std::array<WideChar, 4096> output{};
    std::uint64_t capacity = argc > 2 ? std::wcstoull(argv[2], nullptr, 10) : output.size();
    if (capacity > output.size()) {
        return 64;
    }
    if (!ExpandPathSpec(output.data(), argv[1], capacity, pyxaro::test::TestValues)) {
        return 1;
    }
    std::array<char, 4 * 4096> utf8{};
    int n = WideCharToMultiByte(CP_UTF8, 0, output.data(), -1, utf8.data(),
                                static_cast<int>(utf8.size()), nullptr, nullptr);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), utf8.data(), n > 0 ? n - 1 : 0, &written, nullptr);
    return 0;
}
