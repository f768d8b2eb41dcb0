// Unpacking the archive below the TargetDirectory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "launcher/buffers.h"
#include "launcher/wide.h"

inline constexpr std::size_t EntryNameCapacity = 1024;
inline constexpr std::size_t ChunkSize = 32768;

// The current entry's name and full path, and one piece of its contents on its way to the file.
extern std::array<WideChar, EntryNameCapacity> EntryName;
extern PathBuffer EntryPath;
extern std::array<std::uint8_t, ChunkSize> ChunkBuffer;

// Writes every entry that is missing or differs; sets LaunchTarget to the first entry's path.
void ExtractEntries();
// Makes sure the directory exists (memoised); false when it could not be created.
bool EnsureDirectory(const WideChar* path);
// Makes sure the directory containing path exists, creating missing ancestors first.
bool EnsureParentDirectories(const WideChar* path);
// At start, before any file is looked at: when the TargetDirectory exists, ends with
// MessageTargetNotPrivate unless it is the user's alone; notes which of its levels are missing,
// so that one that appears before the launcher makes it is checked then.
void CheckTargetDirectory();
// Whether every folder between the TargetDirectory and path is a real directory, not a link;
// a file below a link is never taken as intact.
bool EntryDirectoriesAreReal(const WideChar* path);
// CRC-32 of the file at path (0 reported as 1), or 0 when there is no readable non-empty file.
std::uint32_t ComputeFileChecksum(const WideChar* path);
// Removes the other four-part-version folders beside the TargetDirectory that are not in use
// (docs/cache.md has the rules). Best effort: reports nothing and never ends the process.
void RemoveOldVersions();
