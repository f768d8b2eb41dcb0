// Removal of the other versions of the application beside the target directory.
#pragma once

#include "base/wide.h"

// Removes the other four-part-version folders beside targetDirectory (a full path) that are
// not in use (docs/cache.md has the rules). Best effort: reports nothing and never ends the
// process.
void RemoveOldVersions(const WideChar* targetDirectory);
