/*
 * Checks an entry index against its Payload block and, on a match, gives a source over the records
 * that follow its header.
 */
#include "unpack/entry_index.h"

#include <cstring>

bool OpenEntryIndex(const std::uint8_t* index, std::uint64_t indexLength, const std::uint8_t* block,
                    std::uint64_t blockLength, MemorySource& records) {
    // The size check comes first, so the magic, version, length and prefix reads stay inside the
    // 48-byte header.
    if (indexLength < EntryIndexHeaderSize ||
        std::memcmp(index, EntryIndexMagic.data(), EntryIndexMagic.size()) != 0 ||
        LoadLittleEndian(index + 4, 4) != EntryIndexVersion ||
        LoadLittleEndian(index + 8, 8) != blockLength) {
        return false;
    }
    // With a 10-byte block, the index matches only when its bytes 26 through 47 are zero.
    for (std::uint64_t i = 0; i < EntryIndexBlockPrefix; ++i) {
        std::uint8_t expected = i < blockLength ? block[i] : 0;
        if (index[16 + i] != expected) {
            return false;
        }
    }
    records = MemorySource(index + EntryIndexHeaderSize, indexLength - EntryIndexHeaderSize);
    return true;
}
