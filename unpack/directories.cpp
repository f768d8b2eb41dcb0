#include <windows.h>

#include <array>
#include <cwchar>

#include "launcher/report.h"
#include "pathspec/pathspec.h"
#include "unpack/unpack.h"

namespace {

constexpr int KnownDirectoriesCapacity = 1024;

// Directories found or made in this run, in the order they were added; entry 0 is the home
// folder, so the upward walk never goes above it. Entries live until the process ends.
struct {
    int count = 0;
    std::array<WideChar*, KnownDirectoriesCapacity> entries{};
} KnownDirectories;

void Remember(const WideChar* path) {
    if (KnownDirectories.count >= KnownDirectoriesCapacity) {
        return; // full: later directories cost a call each time, with the same results
    }
    WideChar* copy = _wcsdup(path);
    if (copy == nullptr) {
        return; // no memory: go on without remembering
    }
    KnownDirectories.entries[KnownDirectories.count++] = copy;
}

void SeedKnownDirectories() {
    PathBuffer home{};
    if (!ExpandPathSpec(home.data(), L"{HOME}", home.size())) {
        ReportExpansionFailure(L"{HOME}");
    }
    Remember(home.data());
}

} // namespace

bool EnsureDirectory(const WideChar* path) {
    if (KnownDirectories.count == 0) {
        SeedKnownDirectories();
    }
    for (int i = 0; i < KnownDirectories.count; ++i) {
        if (std::wcscmp(KnownDirectories.entries[i], path) == 0) {
            return true;
        }
    }
    // A drive such as C: is taken as present.
    if (path[0] != 0 && path[1] == L':' && path[2] == 0) {
        return true;
    }
    bool present = CreateDirectoryW(path, nullptr) != 0 || GetLastError() == ERROR_ALREADY_EXISTS;
    if (present) {
        Remember(path);
    }
    return present;
}

bool EnsureParentDirectories(const WideChar* path) {
    // The walk is a loop rather than a recursion: a path of 4095 characters can have some 2000
    // levels, and a copy of the path for each level would overflow the main thread's stack.
    // The calls of EnsureDirectory, their order and the result are those of the recursion:
    // the deepest directory first; when it fails, upwards until one is present or no parent is
    // left; then each failed level once more, from the outermost down.
    PathBuffer directory{};
    if (!WideCopy(directory.data(), directory.size(), path)) {
        ReportInternalLimit("a path is longer than 4095 characters", nullptr);
    }
    static_assert(PathCapacity <= 65536, "cut positions are kept in 16 bits");
    std::array<std::uint16_t, PathCapacity> failedCuts;
    std::size_t failed = 0;
    std::size_t length = WideLength(directory.data());
    for (;;) {
        // The last backslash after the first character; none means no parent to make.
        std::size_t cut = 0;
        for (std::size_t i = length; i > 1; --i) {
            if (directory[i - 1] == L'\\') {
                cut = i - 1;
                break;
            }
        }
        if (cut == 0) {
            break;
        }
        directory[cut] = 0;
        length = cut;
        if (EnsureDirectory(directory.data())) {
            break;
        }
        failedCuts[failed++] = static_cast<std::uint16_t>(cut);
    }
    if (failed == 0) {
        return true;
    }
    WideCopy(directory.data(), directory.size(), path);
    bool present = false;
    for (std::size_t i = failed; i-- > 0;) {
        directory[failedCuts[i]] = 0;
        present = EnsureDirectory(directory.data());
        directory[failedCuts[i]] = L'\\';
    }
    return present;
}
