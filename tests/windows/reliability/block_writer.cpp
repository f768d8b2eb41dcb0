/*
 * Builds the Payload blocks that the fault tests patch into a built launcher. EncodeArchive lays
 * entries out as records plus an end marker. RawFrame stores that archive uncompressed as raw
 * blocks, optionally broken at one byte, and CutFrame truncates such a frame. WrapBlock adds the
 * "QJY" prefix and, for a complete block, padding and a length trailer. PatchLauncherPayload then
 * writes the block over the built one and updates the PayloadLength after it.
 */
#include "block_writer.h"

#include <cstring>
#include <stdexcept>

#include "payload/format.h"
#include "test_process.h"
#include "tests/support/archive.h"

namespace pyxtest {
namespace {

// Raw blocks are cut at this size, which the 2^17-byte window in FrameHeader allows.
constexpr std::uint64_t MaxRawBlock = 128 * 1024;

std::uint64_t Get(const std::string& in, std::size_t at) {
    return LoadLittleEndian(reinterpret_cast<const std::uint8_t*>(in.data()) + at, 8);
}

// Magic, a descriptor with no content size, no checksum and no dictionary, and a window of
// 2^17 bytes, which raw blocks of 128 KiB need.
std::string FrameHeader() {
    return std::string("\x28\xB5\x2F\xFD\x00\x38", 6);
}

void PutBlockHeader(std::string& out, std::uint64_t size, int type, bool last) {
    // Three little-endian bytes: the size from bit 3 up, the type in bits 1 and 2, and the last
    // flag in bit 0. For example, a last raw block of 131072 bytes gives 0x100001.
    AppendLittleEndian(out, size << 3 | static_cast<std::uint64_t>(type) << 1 | (last ? 1 : 0), 3);
}

} // namespace

std::uint32_t Crc32(const std::string& bytes) {
    return pyxtest::Crc32(bytes.data(), bytes.size());
}

std::string EncodeArchive(const std::vector<Entry>& entries) {
    std::vector<std::uint8_t> out;
    for (const Entry& e : entries) {
        pyxtest::AppendRecord(out, std::u16string(e.name.begin(), e.name.end()), e.contents.data(),
                              e.contents.size());
    }
    pyxtest::AppendEndMarker(out);
    return std::string(out.begin(), out.end());
}

std::uint64_t ContentsOffset(const std::vector<Entry>& entries, std::size_t index) {
    std::uint64_t offset = 0;
    // Adds each record header up to index and the contents of every earlier entry. index must be
    // below entries.size(), since the loop has no other end.
    for (std::size_t i = 0;; ++i) {
        offset += pyxtest::RecordHeaderSize(entries[i].name.size());
        if (i == index) {
            return offset;
        }
        offset += entries[i].contents.size();
    }
}

std::string RawFrame(const std::string& archive, std::optional<std::uint64_t> breakAt) {
    std::uint64_t end = breakAt ? *breakAt : archive.size();
    std::string frame = FrameHeader();
    std::uint64_t at = 0;
    // A do-while, so an empty archive still gets one empty last block.
    do {
        std::uint64_t size = std::min(MaxRawBlock, end - at);
        // With breakAt set, no raw block is marked last; the type-3 block added below ends the
        // frame instead, so decoding fails at breakAt.
        bool last = !breakAt && at + size == end;
        PutBlockHeader(frame, size, 0, last);
        frame.append(archive, at, size);
        at += size;
    } while (at < end);
    if (breakAt) {
        PutBlockHeader(frame, 0, 3, true);
    }
    return frame;
}

std::string CutFrame(const std::string& archive, std::uint64_t keep) {
    std::string frame = RawFrame(archive);
    // Each block of up to 128 KiB has a 3-byte header before its bytes.
    std::uint64_t headers = keep / MaxRawBlock + 1;
    frame.resize(FrameHeader().size() + 3 * headers + keep);
    return frame;
}

std::string WrapBlock(const std::string& frame, bool complete) {
    std::string block = "QJY" + frame;
    if (complete) {
        // Pads to a multiple of 8, then appends the padded size as the trailer that
        // PatchLauncherPayload looks for.
        while (block.size() % 8 != 0) {
            block += '\0';
        }
        AppendLittleEndian(block, block.size(), 8);
    }
    return block;
}

void PatchLauncherPayload(const std::filesystem::path& exe, const std::string& block) {
    std::string image = pyxtest::ReadFileBytes(exe);
    std::size_t start = image.find(std::string("QJY\x28\xB5\x2F\xFD", 7));
    if (start == std::string::npos) {
        throw std::runtime_error("no Payload block in " + exe.string());
    }
    // The built block ends with its trailer (the count of the bytes before it) and is followed
    // at once by PayloadLength, the block's length.
    std::size_t length = 16;
    // Steps by 8 from 16, looking for a trailer equal to length - 8 directly followed by a
    // PayloadLength equal to length.
    for (; start + length + 8 <= image.size(); length += 8) {
        if (Get(image, start + length) == length && Get(image, start + length - 8) == length - 8) {
            break;
        }
    }
    if (start + length + 8 > image.size()) {
        throw std::runtime_error("no PayloadLength after the block in " + exe.string());
    }
    if (block.size() > length) {
        throw std::runtime_error("the new block (" + std::to_string(block.size()) +
                                 " bytes) is longer than the built one (" + std::to_string(length) +
                                 ")");
    }
    // Only the new block's bytes are overwritten and the rest of the old block stays;
    // PayloadLength then gives the new size.
    image.replace(start, block.size(), block);
    std::string newLength;
    AppendLittleEndian(newLength, block.size(), 8);
    image.replace(start + length, 8, newLength);
    pyxtest::WriteFileBytes(exe, image);
}

} // namespace pyxtest
