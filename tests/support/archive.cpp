#include "tests/support/archive.h"

#include "payload/format.h"
#include "unpack/crc32.h"

namespace pyxtest {
namespace {} // namespace

std::uint32_t Crc32(const void* data, std::size_t size) {
    return ContinueCrc32(0, static_cast<const std::uint8_t*>(data), size);
}

std::uint32_t StoredChecksum(const void* data, std::size_t size) {
    return ::StoredChecksum(Crc32(data, size), size);
}

void AppendRecord(std::vector<std::uint8_t>& archive, std::u16string_view name, const void* data,
                  std::size_t size, std::optional<std::uint32_t> checksum) {
    for (char16_t unit : name) {
        AppendLittleEndian(archive, unit, 2);
    }
    AppendLittleEndian(archive, 0, 2);
    AppendLittleEndian(archive, size, 8);
    AppendLittleEndian(archive, checksum.value_or(StoredChecksum(data, size)), 4);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    archive.insert(archive.end(), bytes, bytes + size);
}

void AppendEndMarker(std::vector<std::uint8_t>& archive) {
    AppendLittleEndian(archive, 0, 2);
}

std::size_t RecordHeaderSize(std::size_t nameUnits) {
    return 2 * (nameUnits + 1) + 8 + 4;
}

} // namespace pyxtest
