// Unpacking the archive below the TargetDirectory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/buffers.h"
#include "base/wide.h"

inline constexpr std::size_t EntryNameCapacity = 1024;
inline constexpr std::size_t ChunkSize = 32768;

// The current entry's name and full path, and one piece of its contents on its way to the file.
extern std::array<WideChar, EntryNameCapacity> EntryName;
extern PathBuffer EntryPath;
extern std::array<std::uint8_t, ChunkSize> ChunkBuffer;

// Walks the entry index that was made for this block (see unpack/entry_index.h) as
// extraction walks the archive, and returns true when every file is on disk with its stored
// checksum, LaunchTarget then holding the first entry's path. Stops at the first file that
// must be written and returns false, as it does for a missing or foreign index; nothing is
// written or created either way, and no lock is taken: a file that another launcher is writing
// cannot be opened for reading, so it disagrees.
bool CacheMatchesIndex(const std::uint8_t* index, std::uint64_t indexLength,
                       const std::uint8_t* block, std::uint64_t blockLength);
// Writes every entry that is missing or differs; sets LaunchTarget to the first entry's path.
void ExtractEntries();
// Whether the entry whose record was read last (its EntryPath built) must be written: its
// stored checksum differs from the file's on disk.
bool EntryNeedsWriting(std::uint64_t size, std::uint32_t stored);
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
