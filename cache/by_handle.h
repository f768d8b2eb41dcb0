// Acting on the cache through handles: what an open handle really is (its final path), so that
// a name that was swapped for a link, or a folder that was moved and replaced, is never taken
// for what the launcher meant to open, the rename of an open folder beside itself, and the
// removal of a link itself.
#pragma once

#include <windows.h>

#include <cstddef>

#include "base/wide.h"

// Writes the final path of the open file or folder into path (capacity units, NUL included),
// in the form the launcher builds paths in: "C:\dir\name", or "\\server\share\name" for a
// network path (GetFinalPathNameByHandleW's "\\?\" and "\\?\UNC\" prefixes taken off). Long
// names throughout, whatever short (8.3) names the path was opened by. False when the system
// cannot tell or the path does not fit.
bool GetFinalPath(HANDLE handle, WideChar* path, std::size_t capacity);

// Whether two full paths name the same file: compared ordinally without regard to case, as
// the file system compares names (a path spelt with another case is the same file; one spelt
// with a short 8.3 name is not, since final paths hold long names only).
bool SameFullPath(const WideChar* a, const WideChar* b);

// Removes the link (junction, symbolic link, any reparse point) at path itself, through a
// handle that shows the reparse point; Windows then removes the link, never what it points
// to. False, with nothing done, when the handle shows none. Wine opens what a Unix link leads
// to even when asked for the link, shows no reparse point on that handle, and would act on the
// target: such a link stays.
bool RemoveLinkItself(const WideChar* path);

// Gives the open file or folder `object` the new name `name` in the open folder `folder` that
// holds it, through the two handles: the name is resolved in that folder and nowhere else,
// whatever the current directory is and whatever now stands at the folder's path. False, with
// nothing done, when name is not a single component (empty, ".", "..", or holding '\\', '/'
// or ':'), when something of that name exists, or when the system refuses.
bool RenameWithin(HANDLE object, HANDLE folder, const WideChar* name);
