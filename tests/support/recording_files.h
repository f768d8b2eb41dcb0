// A file layer for extraction (unpack/entry_files.h) that keeps the cache in memory and
// records every operation, so that the native tests and the reader's fuzzer drive the
// launcher's own extraction steps (unpack/extraction.h) without a disk. A file's checksum is
// the one the launcher computes for a file on disk: the stored checksum of its contents, 0
// for a missing or empty one. No GoogleTest, no Win32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/wide.h"
#include "unpack/entry_files.h"

namespace pyxaro::test {

using WidePath = std::basic_string<WideChar>;

class RecordingFiles final : public EntryFiles {
  public:
    // The files of the cache, by path.
    std::map<WidePath, std::vector<std::uint8_t>> files;
    // Paths below a folder that is not a real directory: Examine finds them unreachable.
    std::set<WidePath> unreachable;
    // Paths whose file cannot be opened for writing.
    std::set<WidePath> unopenable;
    // Paths where a finished file cannot be put (the file there is held open by another
    // program).
    std::set<WidePath> unplaceable;
    // When set, every write fails with this error code.
    std::optional<std::uint32_t> failWrites;

    // Every operation in order, one line each: "examine <path>", "empty? <path>",
    // "begin <path>", "write <count>", "finish", "place". Paths are shown with code units beyond
    // ASCII as '?'. Only kept while log is set.
    bool log = true;
    std::vector<std::string> calls;

    FileOnDisk Examine(const WideChar* path) override;
    bool IsEmptyFile(const WideChar* path) override;
    bool BeginFile(const WideChar* path) override;
    bool WritePiece(const std::uint8_t* bytes, std::size_t count, std::uint32_t& error) override;
    bool FinishFile(std::uint32_t& error) override;
    bool PlaceFile() override;

    // The path of the file open for writing, if any; its contents reach files when it is
    // placed, as the launcher writes a file under another name and then moves it onto its own.
    const std::optional<WidePath>& open() const { return open_; }

  private:
    void Log(const char* what, const WideChar* path);

    std::optional<WidePath> open_;
    std::vector<std::uint8_t> pending_;
};

} // namespace pyxaro::test
