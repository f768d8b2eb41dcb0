/*
 * Handles entry names through shared buffers: ReadEntryRecordFrom stores each name unit in
 * EntryName through PutEntryNameUnit, and MakeEntryPath then checks that name and joins it onto
 * TargetDirectory in EntryPath.
 */
#include "unpack/entry_record.h"

#include "base/buffers.h"
#include "unpack/unpack.h"
#include "base/report.h"

bool PutEntryNameUnit(std::size_t position, WideChar unit) {
    // A position at or past the end first terminates the name in its last slot, so the report
    // prints a terminated string.
    if (position >= EntryName.size()) {
        EntryName[EntryName.size() - 1] = 0;
        ReportInternalLimit("an entry name is longer than 1023 characters", EntryName.data());
    }
    EntryName[position] = unit;
    return unit == 0;
}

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
    // Each component is judged at its separator or terminator: in "a/.. /b" the component ".. " is
    // non-empty and holds only dots and spaces, so the name is refused.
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

void MakeEntryPath() {
    if (IsUnsafeEntryName(EntryName.data())) {
        ReportUnsafeEntryName(EntryName.data());
    }
    EntryPath[0] = 0;
    if (!WideAppend(EntryPath.data(), EntryPath.size(), TargetDirectory.data()) ||
        !WideAppend(EntryPath.data(), EntryPath.size(), Backslash) ||
        !WideAppend(EntryPath.data(), EntryPath.size(), EntryName.data())) {
        ReportInternalLimit("an entry's path is longer than 4095 characters", EntryName.data());
    }
}
