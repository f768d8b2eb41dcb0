#include "unpack/entry_path.h"

#include "base/report.h"

namespace {

constexpr WideChar Backslash[] = {'\\', 0};

bool IsSeparator(WideChar unit) {
    return unit == '\\' || unit == '/';
}

} // namespace

bool IsUnsafeEntryName(const WideChar* name) {
    if (IsSeparator(name[0])) {
        return true;
    }
    bool onlyDots = true; // in the component so far
    bool empty = true;
    for (const WideChar* p = name;; ++p) {
        if (*p == 0 || IsSeparator(*p)) {
            if (!empty && onlyDots) {
                return true;
            }
            if (*p == 0) {
                return false;
            }
            onlyDots = true;
            empty = true;
            continue;
        }
        if (*p == ':') {
            return true;
        }
        empty = false;
        if (*p != '.' && *p != ' ') {
            onlyDots = false;
        }
    }
}

void MakeEntryPath(const PathBuffer& targetDirectory, const EntryNameBuffer& name,
                   PathBuffer& path) {
    if (IsUnsafeEntryName(name.data())) {
        ReportUnsafeEntryName(name.data());
    }
    path[0] = 0;
    if (!WideAppend(path.data(), path.size(), targetDirectory.data()) ||
        !WideAppend(path.data(), path.size(), Backslash) ||
        !WideAppend(path.data(), path.size(), name.data())) {
        ReportInternalLimit("an entry's path is longer than 4095 characters", name.data());
    }
}
