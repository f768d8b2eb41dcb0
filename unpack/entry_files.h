// The file layer under extraction: everything that extraction and the warm start's index
// check do to the cache directory, as operations on one entry's file at a time. The
// launcher's implementation works on the Win32 file system (unpack/cache_files.h); the native
// tests and the reader's fuzzer put a recording layer in its place, so that they drive the
// launcher's own extraction steps (unpack/extraction.h). No Win32 here.
//
// The operations are per entry, not per system call, so that how a file is written (in place
// or under a temporary name), on which thread its checksum is computed, and which checks
// guard its handle can change behind them without touching the decisions above them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/wide.h"

// What stands at an entry's path.
struct FileOnDisk {
    // False when a folder between the target directory and the path is not a real directory
    // (a link, or a file): nothing below it is taken as the entry's file, and the checksum is
    // not looked at.
    bool reachable = false;
    // The file's checksum as the archive stores it: its CRC-32, 1 for non-empty contents whose
    // CRC-32 is 0, and 0 for no usable file (missing, unreadable, empty or a link).
    std::uint32_t checksum = 0;
};

class EntryFiles {
  public:
    // Looks at the file at an entry's path.
    virtual FileOnDisk Examine(const WideChar* path) = 0;
    // Whether an empty regular file stands at the path: an empty entry (stored checksum 0)
    // is then left alone.
    virtual bool IsEmptyFile(const WideChar* path) = 0;
    // Makes the folders above the path and opens a new file for the entry's contents, under
    // another name than the entry's; false when it cannot be created.
    virtual bool BeginFile(const WideChar* path) = 0;
    // Writes the next piece of the open file's contents; false, with the system's error code,
    // when the write fails (the new file is then discarded).
    virtual bool WritePiece(const std::uint8_t* bytes, std::size_t count, std::uint32_t& error) = 0;
    // Ends the new file, its contents complete and handed to the system (not flushed to the
    // disk: the checksum pass of a later start finds what a system crash lost); false, with the
    // system's error code, when that fails (the new file is then discarded).
    virtual bool FinishFile(std::uint32_t& error) = 0;
    // Puts the finished file under the entry's name in place of whatever stands there, which is
    // replaced and never written through; false when that cannot be done (the file there is
    // held open by another program, for instance; the new file is then discarded).
    virtual bool PlaceFile() = 0;

  protected:
    ~EntryFiles() = default;
};
