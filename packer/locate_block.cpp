// Finding a Payload block inside a file: a block file is taken whole; in an executable the
// block is found by its header, the frame magic and the trailer that counts the bytes before it.
#include "packer/inspect.h"

#include <algorithm>
#include <array>
#include <vector>

#include <zstd.h>

#include "payload/format.h"

namespace pyxaro::packer {

namespace {

// Candidates whose frame is walked to see whether it ends at their trailer; each walk may cover
// the rest of the file, so their number bounds the search's time to a few passes.
constexpr std::size_t FrameWalkCandidates = 4;

} // namespace

std::optional<BlockLocation> LocateBlock(std::span<const std::uint8_t> file) {
    if (CheckPayloadHeader(file.data(), file.size())) {
        return BlockLocation{0, file.size()};
    }
    // The header and the frame magic that follows it.
    std::array<std::uint8_t, PayloadHeaderSize + 4> marker{};
    std::copy(PayloadHeader.begin(), PayloadHeader.end(), marker.begin());
    for (std::size_t i = 0; i < 4; ++i) {
        marker[PayloadHeaderSize + i] = static_cast<std::uint8_t>(ZSTD_MAGICNUMBER >> (8 * i));
    }
    auto markerAt = [&](std::uint64_t start) {
        return start + marker.size() <= file.size() &&
               std::equal(marker.begin(), marker.end(), file.begin() + start);
    };
    // One pass over the trailer positions: the eight bytes at each say where their block would
    // start, so each position names at most one candidate.
    std::vector<std::uint64_t> starts;
    std::optional<BlockLocation> first;
    for (std::uint64_t at = 0; at + PayloadTrailerSize <= file.size(); ++at) {
        std::uint64_t before = LoadLittleEndian(file.data() + at, PayloadTrailerSize);
        if (before < PayloadAlignment || before % PayloadAlignment != 0 || before > at ||
            !markerAt(at - before)) {
            continue;
        }
        std::uint64_t start = at - before;
        starts.push_back(start);
        if (!first || start < first->offset) {
            first = BlockLocation{start, before + PayloadTrailerSize};
        }
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    // First where the frame's own end leads to the trailer...
    for (std::size_t i = 0; i < starts.size() && i < FrameWalkCandidates; ++i) {
        std::uint64_t start = starts[i];
        std::size_t frame = ZSTD_findFrameCompressedSize(file.data() + start + PayloadHeaderSize,
                                                         file.size() - start - PayloadHeaderSize);
        if (ZSTD_isError(frame)) {
            continue;
        }
        std::uint64_t before = PayloadHeaderSize + frame;
        before += (PayloadAlignment - before % PayloadAlignment) % PayloadAlignment;
        if (start + before + PayloadTrailerSize <= file.size() &&
            LoadLittleEndian(file.data() + start + before, PayloadTrailerSize) == before) {
            return BlockLocation{start, before + PayloadTrailerSize};
        }
    }
    // ...then, for a block whose frame is damaged, the first candidate's nearest trailer.
    return first;
}

} // namespace pyxaro::packer
