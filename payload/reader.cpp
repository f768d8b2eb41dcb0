#include "payload/reader.h"

#include <cstdlib>
#include <cstring>

#include <zstd.h>

#include "base/report.h"
#include "payload/format.h"

namespace {

// The one reader of the process. The input fields are zstd's own in-buffer.
ZSTD_inBuffer Input{};
std::uint8_t* DecodeWindow = nullptr;
std::uint64_t WindowFill = 0;
std::uint64_t WindowCursor = 0;
ZSTD_DCtx* Decoder = nullptr;
// The decoder's last result: 0 once the frame has ended, its epilogue checked.
std::size_t FrameRemaining = 1;

} // namespace

void OpenPayloadReader(const std::uint8_t* block, std::uint64_t length) {
    if (!CheckPayloadHeader(block, length)) {
        ReportFatal(MessageNoHeader);
    }
    DecodeWindow = static_cast<std::uint8_t*>(std::malloc(DecodeWindowSize));
    if (DecodeWindow == nullptr) {
        ReportFatal(MessageNoMemory);
    }
    Decoder = ZSTD_createDCtx();
    if (Decoder == nullptr) {
        ReportFatal(MessageNoMemory);
    }
    Input.src = block + PayloadHeaderSize;
    Input.size = length - PayloadHeaderSize;
    Input.pos = 0;
    WindowFill = 0;
    WindowCursor = 0;
    FrameRemaining = 1;
}

namespace {

// One refill of the empty window. windowFilled belongs to the calling read: it is set when a
// refill of that read filled the whole window, since the decoder may then hold more output
// even though it has consumed all of its input.
void RefillWindow(bool& windowFilled) {
    if (Input.pos >= Input.size && !windowFilled) {
        // The input ended inside the frame.
        ReportFatal(MessageDecodeFailed);
    }
    ZSTD_outBuffer window{DecodeWindow, DecodeWindowSize, 0};
    std::size_t result = ZSTD_decompressStream(Decoder, &window, &Input);
    windowFilled = window.pos == DecodeWindowSize;
    if (ZSTD_isError(result)) {
        ReportFatal(MessageDecodeFailed);
    }
    FrameRemaining = result;
    WindowFill = window.pos;
    WindowCursor = 0;
}

// Hands out the next count bytes of the archive: copies them to out, or only passes over them
// when out is null.
void ConsumePayload(std::uint8_t* out, std::uint64_t count) {
    bool windowFilled = false;
    while (count > 0) {
        std::uint64_t available = WindowFill - WindowCursor;
        if (available == 0) {
            RefillWindow(windowFilled);
            continue;
        }
        std::uint64_t n = count < available ? count : available;
        if (out != nullptr) {
            std::memcpy(out, DecodeWindow + WindowCursor, n);
            out += n;
        }
        WindowCursor += n;
        count -= n;
    }
}

} // namespace

void ReadPayload(void* destination, std::uint64_t count) {
    ConsumePayload(static_cast<std::uint8_t*>(destination), count);
}

void SkipPayload(std::uint64_t count) {
    ConsumePayload(nullptr, count);
}

const std::uint8_t* ReadPayloadInPlace(std::uint64_t count) {
    // An empty window is refilled as a read would refill it. When a refill here fills the
    // window, any count up to its size is then served in place, so a read that follows a null
    // result never needs to know about a refill made here.
    bool windowFilled = false;
    while (count > 0 && WindowCursor == WindowFill) {
        RefillWindow(windowFilled);
    }
    if (WindowFill - WindowCursor < count) {
        return nullptr;
    }
    const std::uint8_t* bytes = DecodeWindow + WindowCursor;
    WindowCursor += count;
    return bytes;
}

void FinishPayloadFrame() {
    // The archive's end marker may come before the frame's last block and its content
    // checksum: decode the rest, discarding it, so that the decoder compares the checksum.
    bool windowFilled = false;
    while (FrameRemaining != 0) {
        RefillWindow(windowFilled);
    }
    WindowFill = 0;
    WindowCursor = 0;
}

void ClosePayloadReader() {
    ZSTD_freeDCtx(Decoder);
    Decoder = nullptr;
    std::free(DecodeWindow);
    DecodeWindow = nullptr;
}
