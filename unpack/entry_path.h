// The rules for an entry's name and the path it is unpacked to, in one place for extraction,
// the warm start's walk over the entry index, the tool that makes the index, the native tests
// and the reader's fuzzer. No Win32 here.
#pragma once

#include "base/buffers.h"
#include "base/wide.h"
#include "payload/archive.h"

// Whether the one rule for entry names (payload/entry_name.h) refuses the name: it could land
// outside the target directory, name a device, or be created under another name than its own.
bool IsUnsafeEntryName(const WideChar* name);

// Refuses an unsafe name with its report, then writes path: the target directory, one
// backslash and the name. A path that does not fit is an internal limit; path is written only
// once the name has been found safe.
void MakeEntryPath(const PathBuffer& targetDirectory, const EntryNameBuffer& name,
                   PathBuffer& path);
