#include "unpack/entry_index.h"

#include <cstring>

#include "payload/format.h"

namespace {

const std::uint8_t* Index = nullptr;
std::uint64_t IndexLength = 0;
std::uint64_t IndexCursor = 0;
bool IndexOverrun = false;

// Exact-length reads over the index. A read past its end delivers zeros and marks the index
// broken; the zeros end the record reading at once (a 0 unit ends a name).
void ReadIndex(void* destination, std::uint64_t count) {
    if (IndexOverrun || count > IndexLength - IndexCursor) {
        IndexOverrun = true;
        std::memset(destination, 0, count);
        return;
    }
    std::memcpy(destination, Index + IndexCursor, count);
    IndexCursor += count;
}

} // namespace

bool OpenEntryIndex(const std::uint8_t* index, std::uint64_t indexLength, const std::uint8_t* block,
                    std::uint64_t blockLength) {
    Index = nullptr;
    IndexLength = 0;
    IndexCursor = 0;
    IndexOverrun = false;
    if (indexLength < EntryIndexHeaderSize ||
        std::memcmp(index, EntryIndexMagic.data(), EntryIndexMagic.size()) != 0 ||
        LoadLittleEndian(index + 4, 4) != EntryIndexVersion ||
        LoadLittleEndian(index + 8, 8) != blockLength) {
        return false;
    }
    for (std::uint64_t i = 0; i < EntryIndexBlockPrefix; ++i) {
        std::uint8_t expected = i < blockLength ? block[i] : 0;
        if (index[16 + i] != expected) {
            return false;
        }
    }
    Index = index;
    IndexLength = indexLength;
    IndexCursor = EntryIndexHeaderSize;
    return true;
}

IndexStep NextIndexRecord(EntryRecord& record) {
    if (Index == nullptr) {
        return IndexStep::Broken;
    }
    bool entry = ReadEntryRecordFrom(ReadIndex, record);
    if (IndexOverrun) {
        return IndexStep::Broken;
    }
    return entry ? IndexStep::Entry : IndexStep::End;
}
