// The PayloadReader: exact-length reads of the archive inside the Payload's zstd frame. One
// reader per process; every failure is reported through ReportFatal and ends the process.
#pragma once

#include <cstdint>

#include "payload/format.h" // DecodeWindowSize

// Checks the header, allocates the DecodeWindow and creates the decoder.
void OpenPayloadReader(const std::uint8_t* block, std::uint64_t length);
// Copies exactly count bytes of the archive into destination.
void ReadPayload(void* destination, std::uint64_t count);
// Passes over exactly count bytes of the archive, decoding them but copying nothing.
void SkipPayload(std::uint64_t count);
// The next count bytes of the archive (count at most DecodeWindowSize) where they lie in the
// DecodeWindow, valid until the next call; null, with nothing consumed, when the window holds
// fewer than count of them (after a refill if it was empty). Spares a copy of the bytes that a
// read would have made.
const std::uint8_t* ReadPayloadInPlace(std::uint64_t count);
// Decodes the frame to its end after the archive's end marker, discarding what follows it, so
// that a content checksum in the frame is compared: a mismatch (a launcher damaged after the
// build) or a frame cut short is reported as a decoding failure before any child starts.
void FinishPayloadFrame();
// Frees the decoder and the DecodeWindow.
void ClosePayloadReader();
