// The archive's records and the rules for their names, in one place for everything that reads
// them: extraction, the warm start's walk over the entry index, the tool that makes the index,
// the native tests and the reader's fuzzer. No Win32 here.
//
// Reading a record and checking its name are two steps: the record comes from the
// PayloadReader during extraction but from the entry index during a warm start, while the
// name and path rules are the same for both.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/wide.h"
#include "payload/reader.h"

struct EntryRecord {
    std::uint64_t size = 0;
    std::uint32_t checksum = 0; // as stored
};

// Stores unit at the given position of EntryName. A name that does not fit the buffer with its
// terminator is an internal limit, reported before anything is written past it. Returns true
// when the unit ends the name.
bool PutEntryNameUnit(std::size_t position, WideChar unit);

// Reads one record's name (into EntryName, one code unit at a time, up to and including its 0
// unit), size and stored checksum from read(destination, count), which delivers exactly count
// bytes or does not return. The contents are left unread. Returns false at the end marker.
template <typename Read> bool ReadEntryRecordFrom(Read&& read, EntryRecord& record) {
    for (std::size_t i = 0;; ++i) {
        WideChar unit = 0;
        read(&unit, sizeof unit);
        if (PutEntryNameUnit(i, unit)) {
            if (i == 0) {
                return false;
            }
            break;
        }
    }
    read(&record.size, sizeof record.size);
    read(&record.checksum, sizeof record.checksum);
    return true;
}

// The next record of the archive, read through the PayloadReader.
inline bool ReadEntryRecord(EntryRecord& record) {
    return ReadEntryRecordFrom(ReadPayload, record);
}

// Whether a name would place its file anywhere but below the TargetDirectory: a leading
// separator (absolute, or a network path), a ':' (a drive, or a stream of another file), or a
// component made of dots and spaces only ("." and ".." among them; Windows drops trailing dots
// and spaces from names, so ".. " can mean ".."). Windows takes '/' as a separator too.
bool IsUnsafeEntryName(const WideChar* name);

// Refuses an unsafe EntryName with its report, then builds EntryPath: the TargetDirectory, one
// backslash and the EntryName. A path that does not fit is an internal limit.
void MakeEntryPath();
