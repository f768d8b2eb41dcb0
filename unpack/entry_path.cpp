/*
 * Applies the shared entry-name rule, then joins a safe name onto the target directory to give the
 * path an entry is unpacked to.
 */
#include "unpack/entry_path.h"

#include "base/report.h"
#include "payload/entry_name.h"

bool IsUnsafeEntryName(const WideChar* name) {
    return CheckEntryName(name, WideLength(name)).fault != EntryNameFault::None;
}

namespace {

constexpr WideChar Backslash[] = {'\\', 0};

} // namespace

void MakeEntryPath(const PathBuffer& targetDirectory, const EntryNameBuffer& name,
                   PathBuffer& path) {
    if (IsUnsafeEntryName(name.data())) {
        ReportUnsafeEntryName(name.data());
    }
    // This is reached only after the name check, and clearing path first makes the three appends
    // start from an empty string.
    path[0] = 0;
    if (!WideAppend(path.data(), path.size(), targetDirectory.data()) ||
        !WideAppend(path.data(), path.size(), Backslash) ||
        !WideAppend(path.data(), path.size(), name.data())) {
        ReportInternalLimit("an entry's path is longer than 4095 characters", name.data());
    }
}
