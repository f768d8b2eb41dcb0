// The launcher's file layer for extraction (unpack/entry_files.h) on the Win32 file system,
// and the checksum of a file already in the cache.
//
// A file is written under a temporary name in its folder and moved onto its own name once it
// is complete, so nobody ever sees half a file under an entry's name, and whatever stood at
// that name (a link, a hard link to another file) is replaced, never written through. A file
// in the cache counts as the application's only when the handle the launcher opens is that
// very file: its final path is the expected one (not a link's target, not a file in a folder
// that was swapped), it has no other name (a hard link), and it is no reparse point.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/buffers.h"
#include "base/wide.h"
#include "unpack/directories.h"
#include "unpack/entry_files.h"

// What decides whether an open file is the application's: a regular file (no reparse point,
// no folder) with one name, at expectedFinalPath when that is given (compared without regard
// to case); its size when it is.
struct FileFacts {
    bool regular = false;
    std::uint64_t size = 0;
};
FileFacts LookAtFile(HANDLE file, const WideChar* expectedFinalPath);

// CRC-32 of the file at path (0 reported as 1), or 0 when there is no readable non-empty file
// that is the application's: with expectedFinalPath given, a file whose final path differs
// (compared without regard to case), that has more than one name, or that is a reparse point
// counts as none.
std::uint32_t ComputeFileChecksum(const WideChar* path,
                                  const WideChar* expectedFinalPath = nullptr);

// The temporary names of an entry's file: "~pyx" and 8 hexadecimal digits of the FNV-1a hash
// of the entry's last component, upper-cased, then '.' and one digit from 0 to
// TemporaryNameTries - 1, then ".tmp", in the entry's own folder. The first that can be
// created is used; a leftover of an earlier start under one of them is removed first when it
// is a plain file with one name. So an entry never has more than TemporaryNameTries of them,
// and a start that writes the entry again removes those that an ended start left.
inline constexpr std::size_t TemporaryNameTries = 4;
inline constexpr std::size_t TemporaryNameUnits = 4 + 8 + 2 + 4;
// Writes the path of temporary name number `attempt` for the entry's path into temporary
// (whose capacity allows for a name longer than the entry's own). False when the entry's path
// has no folder.
using TemporaryPath = std::array<WideChar, PathCapacity + TemporaryNameUnits>;
bool MakeTemporaryPath(const WideChar* path, std::size_t attempt, TemporaryPath& temporary);

// Files below the target directory whose folders the given CacheDirectories looks after. One
// file is open for writing at a time.
class CacheFiles final : public EntryFiles {
  public:
    explicit CacheFiles(CacheDirectories& directories) : directories_(directories) {}
    CacheFiles(const CacheFiles&) = delete;
    CacheFiles& operator=(const CacheFiles&) = delete;

    FileOnDisk Examine(const WideChar* path) override;
    bool IsEmptyFile(const WideChar* path) override;
    bool BeginFile(const WideChar* path) override;
    bool WritePiece(const std::uint8_t* bytes, std::size_t count, std::uint32_t& error) override;
    bool FinishFile(std::uint32_t& error) override;
    bool PlaceFile() override;

  private:
    bool ExpectedFinalPath(const WideChar* path);
    HANDLE CreateTemporary(const WideChar* path);
    void DiscardTemporary();

    CacheDirectories& directories_;
    HANDLE output_ = INVALID_HANDLE_VALUE;
    // The file being written: its entry's path and its temporary path.
    PathBuffer entry_{};
    TemporaryPath temporary_{};
    bool written_ = false;
    // The final path that a file at the path being looked at must have.
    PathBuffer expected_{};
};
