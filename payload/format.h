// The Payload block: the header "QJY", one zstd frame holding the archive, zero padding to a
// multiple of 8, and a 64-bit little-endian trailer with the count of the bytes before it.
// The archive is a sequence of records (UTF-16LE name and its 0 unit, 64-bit size, 32-bit
// CRC-32, contents) ended by a single 0 code unit.
#pragma once

#include <array>
#include <cstdint>

inline constexpr std::array<std::uint8_t, 3> PayloadHeader = {0x51, 0x4A, 0x59};
inline constexpr std::uint64_t PayloadHeaderSize = PayloadHeader.size();
inline constexpr std::uint64_t PayloadTrailerSize = 8;
inline constexpr std::uint64_t PayloadAlignment = 8;
// The largest frame window the launcher's decoder accepts with its default parameters.
inline constexpr unsigned MaxWindowLog = 27;
// The reader's decode window, and with it the largest piece in which contents are handed on.
inline constexpr std::uint64_t DecodeWindowSize = 131072;
// Name length limit in code units, without the terminating 0 unit.
inline constexpr std::uint64_t MaxEntryNameUnits = 1023;

// The block's trailer and the archive's fields are little-endian integers of 2, 4 or 8 bytes.
inline std::uint64_t LoadLittleEndian(const std::uint8_t* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = value << 8 | bytes[i];
    }
    return value;
}

// Appends value as count little-endian bytes to out (a byte vector or a string).
template <typename Bytes> void AppendLittleEndian(Bytes& out, std::uint64_t value, int count) {
    for (int i = 0; i < count; ++i) {
        out.push_back(static_cast<typename Bytes::value_type>((value >> (8 * i)) & 0xFF));
    }
}

// True when the block starts with the three header bytes.
bool CheckPayloadHeader(const std::uint8_t* block, std::uint64_t length);
