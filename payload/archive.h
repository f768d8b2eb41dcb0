// The archive inside the Payload's frame, in one place for everything that writes or reads it:
// the packer, the launcher's extraction and its entry index check, `pyxaro-pack index` and
// `list`/`verify`, the tests and the fuzzers. No Win32, no exceptions, no heap.
//
// A record is the entry's name as UTF-16LE code units and a 0 unit, its size (8 bytes), its
// stored checksum (4 bytes), then its contents. A 0 unit where a name would start is the end
// marker. Integers are little-endian.
//
// Reading is one walk over the records (WalkArchive), which reads from a source and hands each
// record to a sink: the sink says whether it wants the record's contents, which then arrive in
// pieces, or whether they are passed over. Sources and sinks are small interfaces, so that the
// launcher's reader, the entry index, the tools' inspection and the tests' recorders all go
// through the same code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/wide.h"
#include "payload/format.h"

// The name of the record being read: at most MaxEntryNameUnits units and a terminating 0.
using EntryNameBuffer = std::array<WideChar, MaxEntryNameUnits + 1>;

// Contents reach a sink in pieces of at most this many bytes.
inline constexpr std::size_t ArchivePieceSize = 32768;
using ArchivePiece = std::array<std::uint8_t, ArchivePieceSize>;
static_assert(ArchivePieceSize <= DecodeWindowSize, "a piece fits the reader's window");

// A record's fields after its name.
struct RecordFields {
    std::uint64_t size = 0;
    std::uint32_t checksum = 0; // as stored
};
inline constexpr std::uint64_t RecordFieldsSize = 8 + 4;
// The end marker: one 0 code unit.
inline constexpr std::uint64_t EndMarkerSize = 2;

// ---- Writing --------------------------------------------------------------------------------

// The bytes of a record before its contents, for a name of nameUnits code units.
constexpr std::uint64_t RecordHeaderSize(std::uint64_t nameUnits) {
    return 2 * (nameUnits + 1) + RecordFieldsSize;
}

// Appends a record's name, its 0 unit and its fields to out (a byte vector or a string); the
// contents go after them. The name holds no 0 unit. Char is any 16-bit code unit type.
template <typename Bytes, typename Char>
void AppendRecordHeader(Bytes& out, const Char* name, std::size_t units,
                        const RecordFields& fields) {
    static_assert(sizeof(Char) == 2, "names are UTF-16 code units");
    for (std::size_t i = 0; i < units; ++i) {
        AppendLittleEndian(out, static_cast<std::uint16_t>(name[i]), 2);
    }
    AppendLittleEndian(out, 0, 2);
    AppendLittleEndian(out, fields.size, 8);
    AppendLittleEndian(out, fields.checksum, 4);
}

// Appends the end marker.
template <typename Bytes> void AppendEndMarker(Bytes& out) {
    AppendLittleEndian(out, 0, static_cast<int>(EndMarkerSize));
}

// ---- Reading --------------------------------------------------------------------------------

// Where a walk reads the archive from.
class ArchiveSource {
  public:
    // Copies the next count bytes to destination and returns how many it copied: fewer than
    // count only where the source ended or failed.
    virtual std::uint64_t Read(std::uint8_t* destination, std::uint64_t count) = 0;
    // Passes over the next count bytes and returns how many: fewer only where the source ended.
    virtual std::uint64_t Skip(std::uint64_t count) = 0;
    // The next count bytes (at most ArchivePieceSize) where they already lie in memory, valid
    // until the next call; null, with nothing consumed, when they do not lie together there.
    virtual const std::uint8_t* ReadInPlace(std::uint64_t count) = 0;

  protected:
    ~ArchiveSource() = default;
};

// A source over bytes in memory, which ends where they end.
class MemorySource final : public ArchiveSource {
  public:
    MemorySource() = default;
    MemorySource(const std::uint8_t* bytes, std::uint64_t length)
        : bytes_(bytes), length_(length) {}
    std::uint64_t Read(std::uint8_t* destination, std::uint64_t count) override;
    std::uint64_t Skip(std::uint64_t count) override;
    const std::uint8_t* ReadInPlace(std::uint64_t count) override;

  private:
    const std::uint8_t* bytes_ = nullptr;
    std::uint64_t length_ = 0;
    std::uint64_t position_ = 0;
};

// What a sink wants done with the record it was just given.
enum class RecordAction {
    Deliver, // its contents, in pieces, to Contents
    Skip,    // pass over its contents
    Stop,    // end the walk here
};

// What a walk does with each record.
class ArchiveSink {
  public:
    // A record's name (NUL-terminated, length units, in the walk's name buffer) and fields,
    // before its contents.
    virtual RecordAction BeginRecord(const WideChar* name, std::size_t length,
                                     const RecordFields& fields) = 0;
    // The next piece of the contents of a record that asked for them: in order, never empty,
    // at most ArchivePieceSize bytes, valid during the call only. Together the pieces are the
    // whole contents, unless the source ends inside them.
    virtual void Contents(const std::uint8_t* bytes, std::size_t count) = 0;
    // After the contents were delivered or passed over in full; false ends the walk here.
    virtual bool EndRecord() = 0;

  protected:
    ~ArchiveSink() = default;
};

// How a walk ended.
enum class WalkEnd {
    EndMarker,         // at the end marker
    NameTooLong,       // a name of more than MaxEntryNameUnits units: the name buffer holds
                       // its first MaxEntryNameUnits
    Stopped,           // the sink ended it
    EndedBeforeMarker, // the source ended where a record or the end marker starts
    EndedInName,       // ... inside a record's name
    EndedInFields,     // ... inside its size or checksum
    EndedInContents,   // ... inside its contents
};

// Walks the records of the archive in source, in order, with the name of each in name.
// Contents that the sink asks for come out of the source in place where it holds them
// together, else through piece.
WalkEnd WalkArchive(ArchiveSource& source, ArchiveSink& sink, EntryNameBuffer& name,
                    ArchivePiece& piece);

// The same walk over records that carry no contents (the entry index): after each record's
// fields comes the next record; the sink's Deliver and Skip both go on.
WalkEnd WalkRecordFields(ArchiveSource& source, ArchiveSink& sink, EntryNameBuffer& name);
