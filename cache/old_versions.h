// Removal of the other versions of the application beside the TargetDirectory.
#pragma once

// Removes the other four-part-version folders beside the TargetDirectory that are not in use
// (docs/cache.md has the rules). Best effort: reports nothing and never ends the process.
void RemoveOldVersions();
