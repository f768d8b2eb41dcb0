// The PayloadReader: exact-length reads of the archive inside the Payload's zstd frame. One
// reader per process; every failure is reported through ReportFatal and ends the process.
#pragma once

#include <cstdint>

inline constexpr std::uint64_t DecodeWindowSize = 131072;

// Checks the header, allocates the DecodeWindow and creates the decoder.
void OpenPayloadReader(const std::uint8_t* block, std::uint64_t length);
// Copies exactly count bytes of the archive into destination.
void ReadPayload(void* destination, std::uint64_t count);
// Frees the decoder and the DecodeWindow.
void ClosePayloadReader();
