// The archive's records as a test writes them, through the archive's own record writer
// (payload/archive.h), for the native tests, the Windows tests and the fuzzers' seeds alike
// (no GoogleTest, no Win32).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace pyxaro::test {

std::uint32_t Crc32(const void* data, std::size_t size);
// The checksum a writer stores: the CRC-32, except 1 for non-empty contents whose CRC-32 is 0,
// since the launcher reserves 0 for a missing or empty file.
std::uint32_t StoredChecksum(const void* data, std::size_t size);

// Appends one record: its fields (the checksum is the stored checksum of the contents unless
// one is given), then the contents.
void AppendRecord(std::vector<std::uint8_t>& archive, std::u16string_view name, const void* data,
                  std::size_t size, std::optional<std::uint32_t> checksum = {});

} // namespace pyxaro::test
