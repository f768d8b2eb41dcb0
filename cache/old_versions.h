// Removal of the other versions of the application beside the target directory.
#pragma once

#include "base/wide.h"

// Removes the other four-part-version folders beside targetDirectory (a full path, held by
// the launcher, whose final path is targetFinalPath) that are not in use, when the folder that
// holds them and each of them is private to the user (docs/cache.md has the rules). Nothing
// when targetFinalPath is null. Best effort: reports nothing and never ends the process.
void RemoveOldVersions(const WideChar* targetDirectory, const WideChar* targetFinalPath);
