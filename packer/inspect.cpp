// Walking a Payload block the way the launcher reads it: its layout, then its archive record by
// record through zstd's streaming decoder, with the launcher's decoder limits.
#include "packer/inspect.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#define ZSTD_STATIC_LINKING_ONLY // ZSTD_getFrameHeader
#include <zstd.h>

#include "packer/error.h"
#include "packer/names.h"
#include "packer/quote.h"
#include "payload/archive.h"
#include "payload/format.h"
#include "unpack/crc32.h"

namespace pyxaro::packer {

namespace {

bool StartsWithMagic(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 4 && LoadLittleEndian(bytes.data(), 4) == ZSTD_MAGICNUMBER;
}

bool StartsWithSkippableMagic(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 4 && (LoadLittleEndian(bytes.data(), 4) & ZSTD_MAGIC_SKIPPABLE_MASK) ==
                                    ZSTD_MAGIC_SKIPPABLE_START;
}

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

struct DecoderFree {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// The frame's decoded content, read in exact lengths. A short read means the content ended
// (Finished) or could not be decoded (Error).
class ContentReader {
  public:
    explicit ContentReader(std::span<const std::uint8_t> frame)
        : decoder_(ZSTD_createDCtx()), input_{frame.data(), frame.size(), 0},
          window_(DecodeWindowSize) {
        if (!decoder_) {
            throw PackError("cannot create the zstd decoder: out of memory");
        }
    }

    std::size_t Read(std::uint8_t* destination, std::size_t count) {
        std::size_t done = 0;
        while (done < count) {
            if (cursor_ == fill_ && !Refill()) {
                break;
            }
            std::size_t n = std::min(count - done, fill_ - cursor_);
            std::memcpy(destination + done, window_.data() + cursor_, n);
            cursor_ += n;
            done += n;
        }
        decoded_ += done;
        return done;
    }

    // Whatever the frame holds after the current position; decodes the rest of the frame.
    std::uint64_t Drain() {
        std::uint64_t rest = fill_ - cursor_;
        cursor_ = fill_;
        while (Refill()) {
            rest += fill_;
            cursor_ = fill_;
        }
        return rest;
    }

    std::uint64_t Decoded() const { return decoded_; }
    const std::string& Error() const { return error_; }

  private:
    // False once the frame has ended or failed; the error is kept.
    bool Refill() {
        while (error_.empty() && !finished_) {
            if (input_.pos == input_.size && !lastFilled_) {
                error_ = "the frame ends before its content is complete";
                return false;
            }
            ZSTD_outBuffer output{window_.data(), window_.size(), 0};
            std::size_t result = ZSTD_decompressStream(decoder_.get(), &output, &input_);
            if (ZSTD_isError(result)) {
                error_ = std::string("the frame cannot be decoded: ") + ZSTD_getErrorName(result);
                return false;
            }
            lastFilled_ = output.pos == output.size;
            finished_ = result == 0;
            fill_ = output.pos;
            cursor_ = 0;
            if (fill_ > 0) {
                return true;
            }
        }
        return false;
    }

    std::unique_ptr<ZSTD_DCtx, DecoderFree> decoder_;
    ZSTD_inBuffer input_;
    std::vector<std::uint8_t> window_;
    std::size_t fill_ = 0;
    std::size_t cursor_ = 0;
    bool lastFilled_ = false;
    bool finished_ = false;
    std::uint64_t decoded_ = 0;
    std::string error_;
};

// Walks the archive with the launcher's own walk (payload/archive.h), record by record in the
// order the launcher reads it, keeping no more than the limits allow. The walk reads from the
// decoder through the limit on the archive's bytes and hands every record's contents here,
// where they are checksummed and shown to the visitor.
class ArchiveWalk final : private ArchiveSource, private ArchiveSink {
  public:
    ArchiveWalk(std::span<const std::uint8_t> frame, BlockReport& report, ArchiveVisitor* visitor,
                const InspectLimits& limits)
        : reader_(frame), report_(report), visitor_(visitor), limits_(limits) {}

    void Run() {
        auto name = std::make_unique<EntryNameBuffer>();
        auto piece = std::make_unique<ArchivePiece>();
        switch (::WalkArchive(*this, *this, *name, *piece)) {
        case WalkEnd::EndMarker:
            report_.complete = true;
            break;
        case WalkEnd::EndedBeforeMarker:
            Ended("before its end marker");
            break;
        case WalkEnd::EndedInName:
            Ended("inside the name of entry " + Ordinal());
            break;
        case WalkEnd::EndedInFields:
            Ended("inside the record of " + Quoted(std::u16string(name->data())));
            break;
        case WalkEnd::EndedInContents:
            Ended("inside the contents of " + Quoted(entry_.name));
            break;
        case WalkEnd::NameTooLong:
            // The launcher stops at a name that does not fit its buffer, and so does the walk.
            Problem("entry " + Ordinal() + " has a name longer than " +
                    std::to_string(MaxEntryNameUnits) + " code units: the launcher stops there");
            break;
        case WalkEnd::Stopped:
            break; // the limit that ended it has said so
        }
        CheckShortAliases();
        if (!report_.complete) {
            return;
        }
        report_.archiveBytes = reader_.Decoded();
        std::uint64_t after = reader_.Drain();
        if (after > 0) {
            Problem(Counted(after, "byte follows", "bytes follow") +
                    " the end marker inside the frame");
        }
        if (!reader_.Error().empty()) {
            Problem(reader_.Error() + " (after the end marker)");
        }
        if (report_.entries.empty()) {
            Problem("the archive has no entries: there is no program to start");
        }
        if (notesLeft_ > 0) {
            report_.notes.push_back(std::to_string(notesLeft_) + " more note" +
                                    (notesLeft_ == 1 ? "" : "s") + " of the same kind");
        }
    }

  private:
    // ---- the source: the decoded frame, up to the limit on the archive's bytes ----

    std::uint64_t Read(std::uint8_t* destination, std::uint64_t count) override {
        std::uint64_t room =
            limits_.maxArchiveBytes - std::min(limits_.maxArchiveBytes, reader_.Decoded());
        std::size_t got =
            reader_.Read(destination, static_cast<std::size_t>(std::min(count, room)));
        if (got < count && room < count && !report_.stopped) {
            Stop("after " + std::to_string(limits_.maxArchiveBytes) +
                 " bytes of the archive, the most it decodes");
        }
        return got;
    }

    // Inspection asks for every record's contents, so the walk never passes any over; were it
    // to, the bytes would still be decoded and counted against the limit.
    std::uint64_t Skip(std::uint64_t count) override {
        std::uint64_t done = 0;
        while (done < count) {
            std::uint64_t want = std::min<std::uint64_t>(count - done, scratch_.size());
            std::uint64_t got = Read(scratch_.data(), want);
            done += got;
            if (got < want) {
                break;
            }
        }
        return done;
    }

    const std::uint8_t* ReadInPlace(std::uint64_t) override { return nullptr; }

    // ---- the sink: each record checked and kept ----

    RecordAction BeginRecord(const WideChar* name, std::size_t length,
                             const RecordFields& fields) override {
        entry_ = ArchiveEntry{std::u16string(name, name + length), fields.size, fields.checksum};
        crc_ = 0;
        if (visitor_) {
            visitor_->Begin(entry_);
        }
        return RecordAction::Deliver;
    }

    void Contents(const std::uint8_t* bytes, std::size_t count) override {
        crc_ = ContinueCrc32(crc_, bytes, count);
        if (visitor_) {
            visitor_->Contents({bytes, count});
        }
    }

    bool EndRecord() override {
        entry_.crc = crc_;
        if (visitor_) {
            visitor_->End(entry_);
        }
        Check(entry_);
        Keep(std::move(entry_));
        entry_ = {};
        return !report_.stopped;
    }

    void Check(const ArchiveEntry& entry) {
        if (auto reason = EntryNameProblem(entry.name)) {
            Problem("entry " + Quoted(entry.name) + ": " + *reason);
        }
        // The launcher never finds 0 on disk for a readable file, so it rewrites such an entry
        // at every start: wasteful, but what it unpacks is right.
        if (entry.storedChecksum == 0 && entry.size > 0) {
            Note("entry " + Quoted(entry.name) +
                 ": the stored CRC-32 is 0 for non-empty contents, so the launcher rewrites "
                 "it at every start");
        } else if (std::uint32_t expected = StoredChecksum(entry.crc, entry.size);
                   entry.storedChecksum != expected) {
            Problem("entry " + Quoted(entry.name) + ": the stored CRC-32 is " +
                    Hex(entry.storedChecksum) + " but the contents give " + Hex(expected));
        }
        if (std::optional<NameClash> clash = names_.Add(entry.name)) {
            Problem("entries " + Quoted(NameAt(clash->first, entry)) + " and " +
                    Quoted(NameAt(clash->second, entry)) + " " + clash->reason);
        }
    }

    // The name of an entry kept, or of the one being checked (not kept yet).
    const std::u16string& NameAt(std::size_t index, const ArchiveEntry& current) const {
        return index < report_.entries.size() ? report_.entries[index].name : current.name;
    }

    // The short aliases, once every name is in; the other clashes were found one by one.
    void CheckShortAliases() {
        NameClashes clashes = names_.ShortAliasClashes(limits_.maxProblems);
        for (const NameClash& clash : clashes.found) {
            Problem("entries " + Quoted(report_.entries[clash.first].name) + " and " +
                    Quoted(report_.entries[clash.second].name) + " " + clash.reason);
        }
        if (clashes.total > clashes.found.size()) {
            Problem(std::to_string(clashes.total - clashes.found.size()) +
                    " more names could be short (8.3) names of others");
        }
    }

    void Keep(ArchiveEntry&& entry) {
        nameUnits_ += entry.name.size();
        report_.entries.push_back(std::move(entry));
        if (report_.entries.size() >= limits_.maxEntries || nameUnits_ >= limits_.maxNameUnits) {
            Stop("after " + std::to_string(report_.entries.size()) + " entries (" +
                 std::to_string(nameUnits_) + " code units of names), the most it keeps");
        }
    }

    void Ended(const std::string& where) {
        if (report_.stopped) {
            return;
        }
        Problem(reader_.Error().empty() ? "the archive ends " + where
                                        : reader_.Error() + " (" + where + ")");
    }

    void Problem(std::string problem) {
        // Once the end marker is reached the walk is over and nothing is left unchecked: the
        // few problems found after it are kept up to one beyond the limit, without a stop.
        if (report_.stopped ||
            (report_.complete && report_.problems.size() > limits_.maxProblems)) {
            return;
        }
        report_.problems.push_back(std::move(problem));
        if (!report_.complete && report_.problems.size() >= limits_.maxProblems) {
            Stop("after " + std::to_string(report_.problems.size()) +
                 " problems, the most it keeps");
        }
    }

    void Note(std::string note) {
        if (report_.notes.size() < limits_.maxProblems) {
            report_.notes.push_back(std::move(note));
        } else {
            ++notesLeft_;
        }
    }

    void Stop(const std::string& when) {
        if (report_.stopped) {
            return;
        }
        report_.stopped = true;
        report_.problems.push_back("the inspection stopped " + when +
                                   "; the rest of the archive is not checked");
    }

    std::string Ordinal() const { return std::to_string(report_.entries.size() + 1); }

    ContentReader reader_;
    BlockReport& report_;
    ArchiveVisitor* visitor_;
    const InspectLimits& limits_;
    ArchiveEntry entry_;    // the record being read
    std::uint32_t crc_ = 0; // of its contents so far
    std::vector<std::uint8_t> scratch_ = std::vector<std::uint8_t>(ArchivePieceSize);
    NameSet names_;
    std::uint64_t nameUnits_ = 0;
    std::uint64_t notesLeft_ = 0;
};

void InspectArchive(std::span<const std::uint8_t> frame, BlockReport& report,
                    ArchiveVisitor* visitor, const InspectLimits& limits) {
    ArchiveWalk(frame, report, visitor, limits).Run();
}

} // namespace

BlockReport InspectBlock(std::span<const std::uint8_t> block, ArchiveVisitor* visitor,
                         const InspectLimits& limits) {
    BlockReport report;
    if (!CheckPayloadHeader(block.data(), block.size())) {
        report.problems.push_back("the block does not start with the header 51 4A 59");
        return report;
    }
    std::span<const std::uint8_t> rest = block.subspan(PayloadHeaderSize);
    if (!StartsWithMagic(rest)) {
        report.problems.push_back("the header is not followed by a zstd frame");
        return report;
    }
    ZSTD_frameHeader header{};
    if (ZSTD_getFrameHeader(&header, rest.data(), rest.size()) != 0) {
        report.problems.push_back("the frame header is damaged or cut short");
        return report;
    }
    report.windowSize = header.windowSize;
    report.contentChecksum = header.checksumFlag != 0;
    if (header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN) {
        report.contentSize = header.frameContentSize;
    }
    if (header.windowSize > (std::uint64_t{1} << MaxWindowLog)) {
        report.problems.push_back("the frame's window is " + std::to_string(header.windowSize) +
                                  " bytes, more than the 2^" + std::to_string(MaxWindowLog) +
                                  " that the launcher's decoder accepts");
    }
    if (header.dictID != 0) {
        report.problems.push_back("the frame needs dictionary " + std::to_string(header.dictID) +
                                  ", and the launcher loads none");
    }

    std::size_t frame = ZSTD_findFrameCompressedSize(rest.data(), rest.size());
    if (ZSTD_isError(frame)) {
        report.problems.push_back(std::string("the frame is damaged or cut short (") +
                                  ZSTD_getErrorName(frame) + ")");
        // Still read what can be read, as the launcher would.
        InspectArchive(rest, report, visitor, limits);
        return report;
    }
    report.frameBytes = frame;
    std::uint64_t frameEnd = PayloadHeaderSize + frame;
    if (block.size() < frameEnd + PayloadTrailerSize) {
        report.problems.push_back("there is no room for the trailer after the frame (" +
                                  Counted(block.size() - frameEnd, "byte follows", "bytes follow") +
                                  " it)");
    } else {
        std::uint64_t trailerOffset = block.size() - PayloadTrailerSize;
        std::span<const std::uint8_t> padding = block.subspan(frameEnd, trailerOffset - frameEnd);
        report.paddingBytes = padding.size();
        if (StartsWithMagic(padding) || StartsWithSkippableMagic(padding)) {
            report.problems.push_back("a second frame follows the first at offset " +
                                      std::to_string(frameEnd) + ": the launcher never reads it");
        } else if (padding.size() >= PayloadAlignment) {
            report.problems.push_back(std::to_string(padding.size()) +
                                      " bytes lie between the frame and the trailer, where "
                                      "only 0 to 7 bytes of zero padding belong");
        } else if (std::any_of(padding.begin(), padding.end(), [](auto b) { return b != 0; })) {
            report.problems.push_back("the padding after the frame is not zero");
        }
        if (trailerOffset % PayloadAlignment != 0) {
            report.problems.push_back("the trailer is not at a multiple of 8 bytes");
        }
        std::uint64_t trailer = LoadLittleEndian(block.data() + trailerOffset, PayloadTrailerSize);
        if (trailer != trailerOffset) {
            report.problems.push_back("the trailer says " + std::to_string(trailer) + ", but " +
                                      std::to_string(trailerOffset) + " bytes precede it");
        }
    }
    InspectArchive(rest.first(frame), report, visitor, limits);
    return report;
}

} // namespace pyxaro::packer
