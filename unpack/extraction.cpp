/*
 * Makes the per-entry decisions for a walk over either the archive or the entry index. For each
 * record, BeginRecord builds the entry's path, keeps the first path as the launch target and asks
 * EntryNeedsWriting whether the file must be written. In the Check pass the first such file stops
 * the walk. In the Extract pass it opens the file, and Contents and EndRecord then write, finish
 * and place it. ExtractEntries and CacheMatchesIndex each clear the launch target, run one sink
 * over a walk and let ReachedEndMarker judge how the walk ended.
 */
#include "unpack/extraction.h"

#include "base/assert.h"
#include "base/report.h"
#include "unpack/entry_index.h"
#include "unpack/entry_path.h"

bool EntryNeedsWriting(EntryFiles& files, const WideChar* path, const RecordFields& fields) {
    const FileOnDisk found = files.Examine(path);
    if (!found.reachable) {
        return true;
    }
    // A nonzero stored checksum alone decides; a stored 0x1234 against 0x1234 on disk means no
    // write.
    if (fields.checksum != 0) {
        return fields.checksum != found.checksum;
    }
    // With a stored checksum of 0 but a size of 5, the condition is false, so the entry is always
    // written.
    return !(fields.size == 0 && found.checksum == 0 && files.IsEmptyFile(path));
}

RecordAction ExtractionSink::BeginRecord(const WideChar* name, std::size_t length,
                                         const RecordFields& fields) {
    PYXARO_ASSERT(name == state_.entryName.data() && name[length] == 0);
    MakeEntryPath(state_.targetDirectory, state_.entryName, state_.entryPath);
    if (first_) {
        state_.launchTarget = state_.entryPath;
        first_ = false;
    }
    const bool needsWriting = EntryNeedsWriting(files_, state_.entryPath.data(), fields);
    if (pass_ == Pass::Check) {
        // Stop ends the walk before the end marker, so CacheMatchesIndex returns false; Skip moves
        // on to the next record.
        return needsWriting ? RecordAction::Stop : RecordAction::Skip;
    }
    // The contents of a file that is not written are decoded and passed over.
    if (!needsWriting) {
        return RecordAction::Skip;
    }
    if (!files_.BeginFile(state_.entryPath.data())) {
        ReportOpenFailure(state_.entryPath.data());
    }
    // Only records opened here set writing_, so EndRecord finishes and places nothing for skipped
    // records.
    writing_ = true;
    return RecordAction::Deliver;
}

void ExtractionSink::Contents(const std::uint8_t* bytes, std::size_t count) {
    PYXARO_ASSERT(writing_);
    std::uint32_t error = 0;
    if (!files_.WritePiece(bytes, count, error)) {
        ReportFatalWithSystemError(MessageUnpackFailed, error);
    }
}

bool ExtractionSink::EndRecord() {
    if (writing_) {
        writing_ = false;
        std::uint32_t error = 0;
        if (!files_.FinishFile(error)) {
            ReportFatalWithSystemError(MessageUnpackFailed, error);
        }
        if (!files_.PlaceFile()) {
            ReportOpenFailure(state_.entryPath.data());
        }
    }
    return true;
}

bool ReachedEndMarker(WalkEnd end, const EntryNameBuffer& name) {
    if (end == WalkEnd::NameTooLong) {
        ReportInternalLimit("an entry name is longer than 1023 characters", name.data());
    }
    return end == WalkEnd::EndMarker;
}

void ExtractEntries(ArchiveSource& payload, LaunchState& state, EntryFiles& files,
                    ArchivePiece& piece) {
    // Only the first record sets the target, so clearing it leaves it empty when the archive has
    // no entries.
    state.launchTarget[0] = 0;
    ExtractionSink sink(ExtractionSink::Pass::Extract, state, files);
    const bool ended =
        ReachedEndMarker(WalkArchive(payload, sink, state.entryName, piece), state.entryName);
    // The payload never comes back short, and this sink never stops the walk.
    PYXARO_ASSERT(ended);
    static_cast<void>(ended);
}

bool CacheMatchesIndex(const std::uint8_t* index, std::uint64_t indexLength,
                       const std::uint8_t* block, std::uint64_t blockLength, LaunchState& state,
                       EntryFiles& files) {
    state.launchTarget[0] = 0;
    MemorySource records;
    if (!OpenEntryIndex(index, indexLength, block, blockLength, records)) {
        return false;
    }
    ExtractionSink sink(ExtractionSink::Pass::Check, state, files);
    return ReachedEndMarker(WalkRecordFields(records, sink, state.entryName), state.entryName);
}
