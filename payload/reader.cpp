#include "payload/reader.h"

#include <cstdlib>
#include <cstring>

#include <zstd.h>

#include "launcher/report.h"
#include "payload/format.h"

namespace {

// The one reader of the process. The input fields are zstd's own in-buffer.
ZSTD_inBuffer Input{};
std::uint8_t* DecodeWindow = nullptr;
std::uint64_t WindowFill = 0;
std::uint64_t WindowCursor = 0;
ZSTD_DCtx* Decoder = nullptr;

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
}

void ReadPayload(void* destination, std::uint64_t count) {
    auto* out = static_cast<std::uint8_t*>(destination);
    // Set when a refill of this call filled the whole window: the decoder may then hold more
    // output even though it has consumed all of its input.
    bool windowFilled = false;
    while (count > 0) {
        std::uint64_t available = WindowFill - WindowCursor;
        if (available > 0) {
            std::uint64_t n = count < available ? count : available;
            std::memcpy(out, DecodeWindow + WindowCursor, n);
            WindowCursor += n;
            out += n;
            count -= n;
            continue;
        }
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
        WindowFill = window.pos;
        WindowCursor = 0;
    }
}

void ClosePayloadReader() {
    ZSTD_freeDCtx(Decoder);
    Decoder = nullptr;
    std::free(DecodeWindow);
    DecodeWindow = nullptr;
}
