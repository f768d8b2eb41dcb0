#include "payload/reader.h"

#include <cstdlib>
#include <cstring>

#include <zstd.h>

#include "base/assert.h"
#include "base/report.h"

void PayloadReader::Open(const std::uint8_t* block, std::uint64_t length) {
    if (!CheckPayloadHeader(block, length)) {
        ReportFatal(MessageNoHeader);
    }
    window_ = static_cast<std::uint8_t*>(std::malloc(DecodeWindowSize));
    if (window_ == nullptr) {
        ReportFatal(MessageNoMemory);
    }
    decoder_ = ZSTD_createDCtx();
    if (decoder_ == nullptr) {
        ReportFatal(MessageNoMemory);
    }
    input_ = block + PayloadHeaderSize;
    inputSize_ = length - PayloadHeaderSize;
    inputPosition_ = 0;
    windowFill_ = 0;
    windowCursor_ = 0;
    frameRemaining_ = 1;
}

// One refill of the empty window. windowFilled belongs to the calling read: it is set when a
// refill of that read filled the whole window, since the decoder may then hold more output
// even though it has consumed all of its input.
void PayloadReader::Refill(bool& windowFilled) {
    PYXARO_ASSERT(windowCursor_ == windowFill_);
    if (inputPosition_ >= inputSize_ && !windowFilled) {
        // The input ended inside the frame.
        ReportFatal(MessageDecodeFailed);
    }
    ZSTD_inBuffer input{input_, inputSize_, inputPosition_};
    ZSTD_outBuffer window{window_, DecodeWindowSize, 0};
    std::size_t result = ZSTD_decompressStream(decoder_, &window, &input);
    inputPosition_ = input.pos;
    windowFilled = window.pos == DecodeWindowSize;
    if (ZSTD_isError(result)) {
        ReportFatal(MessageDecodeFailed);
    }
    frameRemaining_ = result;
    windowFill_ = window.pos;
    windowCursor_ = 0;
}

// Hands out the next count bytes of the archive: copies them to out, or only passes over them
// when out is null.
void PayloadReader::Consume(std::uint8_t* out, std::uint64_t count) {
    bool windowFilled = false;
    while (count > 0) {
        std::uint64_t available = windowFill_ - windowCursor_;
        if (available == 0) {
            Refill(windowFilled);
            continue;
        }
        std::uint64_t n = count < available ? count : available;
        if (out != nullptr) {
            std::memcpy(out, window_ + windowCursor_, n);
            out += n;
        }
        windowCursor_ += n;
        count -= n;
    }
}

std::uint64_t PayloadReader::Read(std::uint8_t* destination, std::uint64_t count) {
    Consume(destination, count);
    return count;
}

std::uint64_t PayloadReader::Skip(std::uint64_t count) {
    Consume(nullptr, count);
    return count;
}

const std::uint8_t* PayloadReader::ReadInPlace(std::uint64_t count) {
    PYXARO_ASSERT(count <= DecodeWindowSize);
    // An empty window is refilled as a read would refill it. When a refill here fills the
    // window, any count up to its size is then served in place, so a read that follows a null
    // result never needs to know about a refill made here.
    bool windowFilled = false;
    while (count > 0 && windowCursor_ == windowFill_) {
        Refill(windowFilled);
    }
    if (windowFill_ - windowCursor_ < count) {
        return nullptr;
    }
    const std::uint8_t* bytes = window_ + windowCursor_;
    windowCursor_ += count;
    return bytes;
}

void PayloadReader::FinishFrame() {
    // The archive's end marker may come before the frame's last block and its content
    // checksum: decode the rest, discarding it, so that the decoder compares the checksum.
    bool windowFilled = false;
    while (frameRemaining_ != 0) {
        windowCursor_ = windowFill_;
        Refill(windowFilled);
    }
    windowFill_ = 0;
    windowCursor_ = 0;
}

void PayloadReader::Close() {
    ZSTD_freeDCtx(decoder_);
    decoder_ = nullptr;
    std::free(window_);
    window_ = nullptr;
}
