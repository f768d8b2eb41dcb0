// What one start of the launcher works in: the target directory, the current entry's name and
// path, and the launch target. The driver owns the one object of a run and passes it by
// reference; each function that takes it says which of its parts it reads and which it writes.
// Fixed buffers, zero-filled (every string empty) at start.
#pragma once

#include "base/buffers.h"
#include "payload/archive.h"

struct LaunchState {
    // The full path of the directory that receives the files; set by the driver.
    PathBuffer targetDirectory{};
    // The first entry's path, which the child is started from; set by the walk over the
    // archive or the entry index.
    PathBuffer launchTarget{};
    // The entry being walked: its name as the archive gives it, and its path below the
    // target directory.
    EntryNameBuffer entryName{};
    PathBuffer entryPath{};
};
