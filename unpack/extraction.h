// Extraction and the warm start's index check: the per-entry decisions of the launcher, as a
// sink for the archive walk (payload/archive.h) over a file layer (unpack/entry_files.h).
// For each record: the entry's path from its name (with the name and path rules and their
// reports), the first entry's path as the launch target, whether the file must be written,
// and writing it. No Win32 here: the launcher runs this with its Win32 file layer, the native
// tests and the reader's fuzzer with a recording one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "payload/archive.h"
#include "unpack/entry_files.h"
#include "unpack/launch_state.h"

// Whether an entry must be written, from what stands at its path. Only the checksum decides,
// with one exception: the file layer reports "no usable file" as 0, so an entry stored with 0
// (empty contents) would compare equal to a missing file and never be created. It is written
// unless an empty file already stands there.
bool EntryNeedsWriting(EntryFiles& files, const WideChar* path, const RecordFields& fields);

// The per-entry steps of a walk over the archive (Extract) or over the entry index (Check).
// Reads state.targetDirectory and state.entryName (the walk's name buffer); writes
// state.entryPath for each record, and state.launchTarget at the first.
class ExtractionSink final : public ArchiveSink {
  public:
    enum class Pass {
        Extract, // write every file that needs it, its contents delivered
        Check,   // stop at the first file that needs writing; write nothing
    };
    ExtractionSink(Pass pass, LaunchState& state, EntryFiles& files)
        : pass_(pass), state_(state), files_(files) {}
    RecordAction BeginRecord(const WideChar* name, std::size_t length,
                             const RecordFields& fields) override;
    void Contents(const std::uint8_t* bytes, std::size_t count) override;
    bool EndRecord() override;

  private:
    Pass pass_;
    LaunchState& state_;
    EntryFiles& files_;
    bool first_ = true;
    bool writing_ = false;
};

// How a walk of the launcher's own ended, with the report that the end calls for: true at the
// end marker, the internal limit for a name too long for its buffer, false otherwise.
bool ReachedEndMarker(WalkEnd end, const EntryNameBuffer& name);

// Writes every entry of the archive in payload that is missing or differs, through files.
// Reads state.targetDirectory; writes state.entryName, state.entryPath and state.launchTarget
// (the first entry's path, or empty for an archive without entries). The payload reports
// every failure to read itself, so the walk ends at the end marker or not at all.
void ExtractEntries(ArchiveSource& payload, LaunchState& state, EntryFiles& files,
                    ArchivePiece& piece);

// Walks the entry index that was made for this block (unpack/entry_index.h) as extraction
// walks the archive, and returns true when every file is on disk with its stored checksum,
// state.launchTarget then holding the first entry's path. Stops at the first file that must
// be written and returns false, as it does for a missing, foreign or truncated index; nothing
// is written or created either way. Reads and writes state as ExtractEntries does.
bool CacheMatchesIndex(const std::uint8_t* index, std::uint64_t indexLength,
                       const std::uint8_t* block, std::uint64_t blockLength, LaunchState& state,
                       EntryFiles& files);
