// The PayloadReader: exact-length reads of the archive inside the Payload's zstd frame, as a
// source for the archive walk (payload/archive.h). Every failure is reported through
// ReportFatal and ends the process, so a read never comes back short.
#pragma once

#include <cstddef>
#include <cstdint>

#include "payload/archive.h"
#include "payload/format.h" // DecodeWindowSize

struct ZSTD_DCtx_s;

class PayloadReader final : public ArchiveSource {
  public:
    // Checks the header, allocates the DecodeWindow and creates the decoder.
    void Open(const std::uint8_t* block, std::uint64_t length);
    // Copies exactly count bytes of the archive into destination and returns count.
    std::uint64_t Read(std::uint8_t* destination, std::uint64_t count) override;
    // Passes over exactly count bytes of the archive, decoding them but copying nothing.
    std::uint64_t Skip(std::uint64_t count) override;
    // The next count bytes of the archive (count at most DecodeWindowSize) where they lie in
    // the DecodeWindow, valid until the next call; null, with nothing consumed, when the window
    // holds fewer than count of them (after a refill if it was empty). Spares a copy of the
    // bytes that a read would have made.
    const std::uint8_t* ReadInPlace(std::uint64_t count) override;
    // Decodes the frame to its end after the archive's end marker, discarding what follows
    // it, so that a content checksum in the frame is compared: a mismatch (a launcher damaged
    // after the build) or a frame cut short is reported as a decoding failure before any child
    // starts.
    void FinishFrame();
    // Frees the decoder and the DecodeWindow.
    void Close();

  private:
    void Refill(bool& windowFilled);
    void Consume(std::uint8_t* out, std::uint64_t count);

    // The frame's bytes, as the decoder's input buffer takes them.
    const std::uint8_t* input_ = nullptr;
    std::size_t inputSize_ = 0;
    std::size_t inputPosition_ = 0;
    std::uint8_t* window_ = nullptr;
    std::uint64_t windowFill_ = 0;
    std::uint64_t windowCursor_ = 0;
    ZSTD_DCtx_s* decoder_ = nullptr;
    // The decoder's last result: 0 once the frame has ended, its epilogue checked.
    std::size_t frameRemaining_ = 1;
};
