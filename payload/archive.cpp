#include "payload/archive.h"

#include <cstring>

#include "base/assert.h"

std::uint64_t MemorySource::Read(std::uint8_t* destination, std::uint64_t count) {
    std::uint64_t n = count < length_ - position_ ? count : length_ - position_;
    if (n > 0) {
        std::memcpy(destination, bytes_ + position_, n);
    }
    position_ += n;
    return n;
}

std::uint64_t MemorySource::Skip(std::uint64_t count) {
    std::uint64_t n = count < length_ - position_ ? count : length_ - position_;
    position_ += n;
    return n;
}

const std::uint8_t* MemorySource::ReadInPlace(std::uint64_t count) {
    if (count > length_ - position_) {
        return nullptr;
    }
    const std::uint8_t* bytes = bytes_ + position_;
    position_ += count;
    return bytes;
}

namespace {

// Reads a record's name into name, one code unit at a time, up to and including its 0 unit,
// and sets length; false, with end set, when no whole name comes. A name that fills the buffer
// is found too long when one more unit arrives, whatever it is: the buffer then holds the
// first MaxEntryNameUnits units and a 0.
bool ReadName(ArchiveSource& source, EntryNameBuffer& name, std::size_t& length, WalkEnd& end) {
    for (length = 0;; ++length) {
        std::uint8_t unit[2];
        if (source.Read(unit, sizeof unit) < sizeof unit) {
            name[length < name.size() ? length : name.size() - 1] = 0;
            end = length == 0 ? WalkEnd::EndedBeforeMarker : WalkEnd::EndedInName;
            return false;
        }
        if (length == name.size()) {
            name.back() = 0;
            end = WalkEnd::NameTooLong;
            return false;
        }
        name[length] = static_cast<WideChar>(LoadLittleEndian(unit, 2));
        if (name[length] == 0) {
            return true;
        }
    }
}

// Hands the contents to the sink in pieces, each in place where the source holds it together.
bool DeliverContents(ArchiveSource& source, ArchiveSink& sink, ArchivePiece& piece,
                     std::uint64_t size) {
    for (std::uint64_t left = size; left > 0;) {
        const std::uint64_t want = left < piece.size() ? left : piece.size();
        const std::uint8_t* bytes = source.ReadInPlace(want);
        std::uint64_t got = want;
        if (bytes == nullptr) {
            got = source.Read(piece.data(), want);
            bytes = piece.data();
        }
        PYXARO_ASSERT(got <= want);
        if (got > 0) {
            sink.Contents(bytes, static_cast<std::size_t>(got));
        }
        if (got < want) {
            return false;
        }
        left -= want;
    }
    return true;
}

// The walk; piece is null for records without contents.
WalkEnd Walk(ArchiveSource& source, ArchiveSink& sink, EntryNameBuffer& name, ArchivePiece* piece) {
    for (;;) {
        std::size_t length = 0;
        WalkEnd end = WalkEnd::EndMarker;
        if (!ReadName(source, name, length, end)) {
            return end;
        }
        if (length == 0) {
            return WalkEnd::EndMarker;
        }
        std::uint8_t bytes[RecordFieldsSize];
        if (source.Read(bytes, sizeof bytes) < sizeof bytes) {
            return WalkEnd::EndedInFields;
        }
        RecordFields fields;
        fields.size = LoadLittleEndian(bytes, 8);
        fields.checksum = static_cast<std::uint32_t>(LoadLittleEndian(bytes + 8, 4));
        RecordAction action = sink.BeginRecord(name.data(), length, fields);
        if (action == RecordAction::Stop) {
            return WalkEnd::Stopped;
        }
        if (piece != nullptr) {
            bool whole = action == RecordAction::Deliver
                             ? DeliverContents(source, sink, *piece, fields.size)
                             : source.Skip(fields.size) == fields.size;
            if (!whole) {
                return WalkEnd::EndedInContents;
            }
        }
        if (!sink.EndRecord()) {
            return WalkEnd::Stopped;
        }
    }
}

} // namespace

WalkEnd WalkArchive(ArchiveSource& source, ArchiveSink& sink, EntryNameBuffer& name,
                    ArchivePiece& piece) {
    return Walk(source, sink, name, &piece);
}

WalkEnd WalkRecordFields(ArchiveSource& source, ArchiveSink& sink, EntryNameBuffer& name) {
    return Walk(source, sink, name, nullptr);
}
