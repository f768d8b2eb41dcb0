#include <windows.h>

#include <array>
#include <cwchar>

#include "launcher/buffers.h"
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
    PathBuffer parent{};
    if (!WideCopy(parent.data(), parent.size(), path)) {
        ReportInternalLimit("a path is longer than 4095 characters", nullptr);
    }
    // The last backslash after the first character; none means no parent to make.
    std::size_t cut = 0;
    for (std::size_t i = WideLength(parent.data()); i > 1; --i) {
        if (parent[i - 1] == L'\\') {
            cut = i - 1;
            break;
        }
    }
    if (cut == 0) {
        return true;
    }
    parent[cut] = 0;
    if (EnsureDirectory(parent.data())) {
        return true;
    }
    // The deepest directory could not be made: make its ancestors, outermost first, then try
    // it once more whatever the walk achieved.
    EnsureParentDirectories(parent.data());
    return EnsureDirectory(parent.data());
}
