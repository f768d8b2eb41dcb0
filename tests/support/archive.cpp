/*
 * Builds archive records for tests with the launcher's own CRC routine, stored-checksum rule and
 * record header writer, so that test archives match what the launcher reads.
 */
#include "tests/support/archive.h"

#include "payload/archive.h"
#include "unpack/crc32.h"

namespace pyxaro::test {

std::uint32_t Crc32(const void* data, std::size_t size) {
    return ContinueCrc32(0, static_cast<const std::uint8_t*>(data), size);
}

std::uint32_t StoredChecksum(const void* data, std::size_t size) {
    return ::StoredChecksum(Crc32(data, size), size);
}

void AppendRecord(std::vector<std::uint8_t>& archive, std::u16string_view name, const void* data,
                  std::size_t size, std::optional<std::uint32_t> checksum) {
    // A checksum passed in is written unchanged, so a test can store a wrong one; otherwise the
    // contents' stored checksum is used.
    AppendRecordHeader(archive, name.data(), name.size(),
                       {size, checksum.value_or(StoredChecksum(data, size))});
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    archive.insert(archive.end(), bytes, bytes + size);
}

} // namespace pyxaro::test
