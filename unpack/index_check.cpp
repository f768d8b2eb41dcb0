#include "base/buffers.h"
#include "unpack/entry_index.h"
#include "unpack/unpack.h"

// The same steps as extraction for each record, without the contents: the name and path rules
// with their limits and reports, the first entry's path as the LaunchTarget, and the decision
// whether the file must be written. Extraction would write nothing for a record that passes,
// so a walk that reaches the end marker leaves the cache exactly as extraction would.
bool CacheMatchesIndex(const std::uint8_t* index, std::uint64_t indexLength,
                       const std::uint8_t* block, std::uint64_t blockLength) {
    if (!OpenEntryIndex(index, indexLength, block, blockLength)) {
        return false;
    }
    EntryRecord record;
    for (;;) {
        switch (NextIndexRecord(record)) {
        case IndexStep::End:
            return true;
        case IndexStep::Broken:
            return false;
        case IndexStep::Entry:
            break;
        }
        MakeEntryPath();
        if (LaunchTarget[0] == 0) {
            LaunchTarget = EntryPath;
        }
        if (EntryNeedsWriting(record.size, record.checksum)) {
            return false;
        }
    }
}
