// The launcher's file layer for extraction (unpack/entry_files.h) on the Win32 file system,
// and the checksum of a file already in the cache.
#pragma once

#include <windows.h>

#include <cstdint>

#include "base/wide.h"
#include "unpack/directories.h"
#include "unpack/entry_files.h"

// CRC-32 of the file at path (0 reported as 1), or 0 when there is no readable non-empty file.
std::uint32_t ComputeFileChecksum(const WideChar* path);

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

  private:
    HANDLE OpenForWriting(const WideChar* path);

    CacheDirectories& directories_;
    HANDLE output_ = INVALID_HANDLE_VALUE;
};
