// Feeds the progress display (progress/progress.h) from an unpack without touching the unpack:
// a source that counts the archive bytes the walk takes out of the reader, and a file layer that
// arms the display when the first file is begun. Progress is measured in archive bytes walked
// against the archive's length, which the frame records: that count only grows, reaches the
// total exactly at the end marker, and moves over files that are intact and passed over as
// well as over those written, whose decoding is most of the work. Bytes written would stand
// still over intact files and stop short of any total on a repair.
#pragma once

#include <cstddef>
#include <cstdint>

#include "payload/archive.h"
#include "progress/progress.h"
#include "unpack/entry_files.h"

// The archive's length as the frame's header records it (the block's header skipped), which
// the walk counts up to; 0 when the frame does not record it.
std::uint64_t ArchiveLength(const std::uint8_t* block, std::uint64_t length);

class CountingSource final : public ArchiveSource {
  public:
    CountingSource(ArchiveSource& inner, UnpackProgress& progress)
        : inner_(inner), progress_(progress) {}
    std::uint64_t Read(std::uint8_t* destination, std::uint64_t count) override;
    std::uint64_t Skip(std::uint64_t count) override;
    const std::uint8_t* ReadInPlace(std::uint64_t count) override;

  private:
    ArchiveSource& inner_;
    UnpackProgress& progress_;
};

class ProgressFiles final : public EntryFiles {
  public:
    ProgressFiles(EntryFiles& inner, UnpackProgress& progress)
        : inner_(inner), progress_(progress) {}
    FileOnDisk Examine(const WideChar* path) override;
    bool IsEmptyFile(const WideChar* path) override { return inner_.IsEmptyFile(path); }
    bool BeginFile(const WideChar* path) override;
    bool WritePiece(const std::uint8_t* bytes, std::size_t count, std::uint32_t& error) override {
        return inner_.WritePiece(bytes, count, error);
    }
    bool FinishFile(std::uint32_t& error) override { return inner_.FinishFile(error); }
    bool PlaceFile() override { return inner_.PlaceFile(); }

  private:
    EntryFiles& inner_;
    UnpackProgress& progress_;
};
