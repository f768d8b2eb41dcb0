/*
 * Builds test payloads for the launcher and patches them into a built launcher. EncodeArchive and
 * ContentsOffset lay out entries as archive records. RawFrame, CutFrame and SpoilRawBlock wrap
 * those bytes in a frame of stored raw blocks, whole, broken off or damaged. WrapBlock adds the
 * Payload block's prefix and trailer, and EntryIndexOf makes a matching index.
 * PatchLauncherPayload uses FindLayout to locate the built block and index in the exe, then
 * overwrites them in place, so each new part must fit the room the built one had.
 */
#include "block_writer.h"

#include <cstring>
#include <memory>
#include <stdexcept>

#include "payload/archive.h"
#include "payload/format.h"
#include "test_process.h"
#include "unpack/entry_index.h"
#include "tests/support/archive.h"

namespace pyxaro::test {
namespace {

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
    // The 3 bytes pack size<<3 | type<<1 | last; for example, a last raw block of 10 bytes gives
    // 81. RawFrame uses type 0 for data and type 3 for the closing block after a break.
    AppendLittleEndian(out, size << 3 | static_cast<std::uint64_t>(type) << 1 | (last ? 1 : 0), 3);
}

} // namespace

std::uint32_t Crc32(const std::string& bytes) {
    return Crc32(bytes.data(), bytes.size());
}

std::string EncodeArchive(const std::vector<Entry>& entries) {
    std::vector<std::uint8_t> out;
    for (const Entry& e : entries) {
        AppendRecord(out, std::u16string(e.name.begin(), e.name.end()), e.contents.data(),
                     e.contents.size());
    }
    AppendEndMarker(out);
    return std::string(out.begin(), out.end());
}

// Adds each earlier entry's header and contents, then the entry's own header. For index 1 that is
// header0 + contents0 + header1. index must be below entries.size(), since the loop has no other
// exit.
std::uint64_t ContentsOffset(const std::vector<Entry>& entries, std::size_t index) {
    std::uint64_t offset = 0;
    for (std::size_t i = 0;; ++i) {
        offset += RecordHeaderSize(entries[i].name.size());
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
    // The do-while writes at least one block, so an empty archive still gets one zero-size block
    // marked last. A 300 KiB archive gives blocks of 128, 128 and 44 KiB, and only the 44 KiB one
    // is marked last.
    do {
        std::uint64_t size = std::min(MaxRawBlock, end - at);
        // With a break, no data block is marked last; the type-3 block after the loop ends the
        // frame instead.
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
    // keep = 200 KiB needs 2 headers and cuts inside the second block. keep = exactly 128 KiB also
    // counts 2, so the second block's header is kept with none of its bytes.
    frame.resize(FrameHeader().size() + 3 * headers + keep);
    return frame;
}

std::string SpoilRawBlock(std::string block, std::size_t which) {
    // Skips the 3-byte prefix that WrapBlock adds and the frame header. This assumes every block
    // before `which` is a full 128 KiB one, as RawFrame makes them.
    const std::size_t at = 3 + FrameHeader().size() + which * (3 + MaxRawBlock);
    if (at + 3 > block.size()) {
        throw std::runtime_error("the block has no raw block " + std::to_string(which));
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(block.data());
    std::string header;
    // Keeps the block's size but sets type 3 and clears the last flag.
    PutBlockHeader(header, LoadLittleEndian(bytes + at, 3) >> 3, 3, false);
    block.replace(at, 3, header);
    return block;
}

std::string WrapBlock(const std::string& frame, bool complete) {
    std::string block = "QJY" + frame;
    if (complete) {
        // Pads with zeros to a multiple of 8, then appends the padded length as the trailer. A
        // 21-byte frame becomes 24 bytes, followed by the value 24, 32 bytes in all.
        while (block.size() % 8 != 0) {
            block += '\0';
        }
        AppendLittleEndian(block, block.size(), 8);
    }
    return block;
}

std::string EntryIndexOf(const std::string& block, const std::vector<Entry>& entries) {
    std::string index;
    AppendEntryIndexHeader(index, reinterpret_cast<const std::uint8_t*>(block.data()),
                           block.size());
    for (const Entry& e : entries) {
        // The index holds only record headers, each with the entry's size and stored checksum; no
        // contents follow them.
        AppendRecordHeader(
            index, e.name.data(), e.name.size(),
            {e.contents.size(), StoredChecksum(e.contents.data(), e.contents.size())});
    }
    AppendEndMarker(index);
    return index;
}

namespace {

// Adds up the length of the records that an index walk passes.
class IndexLength final : public ArchiveSink {
  public:
    std::uint64_t bytes = 0;
    RecordAction BeginRecord(const WideChar*, std::size_t length, const RecordFields&) override {
        bytes += RecordHeaderSize(length);
        return RecordAction::Skip;
    }
    void Contents(const std::uint8_t*, std::size_t) override {}
    bool EndRecord() override { return true; }
};

struct Layout {
    std::size_t block = 0;     // where the block starts
    std::size_t blockRoom = 0; // the built block's length
    std::size_t index = 0;     // where the index starts, after PayloadLength
    std::size_t indexRoom = 0; // the built index's length, rounded up to 8
};

Layout FindLayout(const std::string& image, const std::filesystem::path& exe) {
    Layout layout;
    layout.block = image.find(std::string("QJY\x28\xB5\x2F\xFD", 7));
    if (layout.block == std::string::npos) {
        throw std::runtime_error("no Payload block in " + exe.string());
    }
    // The built block ends with its trailer (the count of the bytes before it) and is followed
    // at once by PayloadLength, the block's length.
    std::size_t length = 16;
    for (; layout.block + length + 8 <= image.size(); length += 8) {
        // Matches WrapBlock's layout: for a 32-byte block, the trailer at +24 holds 24 and
        // PayloadLength at +32 holds 32. Both checks together make a chance match in the payload
        // unlikely.
        if (Get(image, layout.block + length) == length &&
            Get(image, layout.block + length - 8) == length - 8) {
            break;
        }
    }
    if (layout.block + length + 8 > image.size()) {
        throw std::runtime_error("no PayloadLength after the block in " + exe.string());
    }
    layout.blockRoom = length;
    layout.index = layout.block + length + 8;
    // The index, when there is one, is walked to its end marker; IndexLength follows it at the
    // next multiple of 8.
    if (image.compare(layout.index, 4, "QJYI") == 0) {
        const auto* records = reinterpret_cast<const std::uint8_t*>(image.data()) + layout.index +
                              EntryIndexHeaderSize;
        MemorySource source(records, image.size() - layout.index - EntryIndexHeaderSize);
        IndexLength sink;
        auto name = std::make_unique<EntryNameBuffer>();
        if (WalkRecordFields(source, sink, *name) == WalkEnd::EndMarker) {
            std::uint64_t built = EntryIndexHeaderSize + sink.bytes + 2;
            std::size_t room = static_cast<std::size_t>((built + 7) / 8 * 8);
            // The index counts only if its stored length sits at the next multiple of 8 and
            // matches. Otherwise indexRoom stays 0, and Patch rejects any non-empty index.
            if (Get(image, layout.index + room) == built) {
                layout.indexRoom = room;
            }
        }
    }
    return layout;
}

void Patch(const std::filesystem::path& exe, const std::string& block, const std::string* index) {
    std::string image = ReadFileBytes(exe);
    const Layout layout = FindLayout(image, exe);
    if (block.size() > layout.blockRoom) {
        throw std::runtime_error("the new block (" + std::to_string(block.size()) +
                                 " bytes) is longer than the built one (" +
                                 std::to_string(layout.blockRoom) + ")");
    }
    // Only the new block's bytes are replaced; any bytes of a longer built block after them stay
    // in the image.
    image.replace(layout.block, block.size(), block);
    std::string newLength;
    AppendLittleEndian(newLength, block.size(), 8);
    // The length goes in the built PayloadLength slot, so nothing after it moves.
    image.replace(layout.block + layout.blockRoom, 8, newLength);
    if (index != nullptr) {
        if (index->size() > layout.indexRoom) {
            throw std::runtime_error("the new index (" + std::to_string(index->size()) +
                                     " bytes) does not fit the built one's " +
                                     std::to_string(layout.indexRoom));
        }
        image.replace(layout.index, index->size(), *index);
        std::string indexLength;
        AppendLittleEndian(indexLength, index->size(), 8);
        image.replace(layout.index + layout.indexRoom, 8, indexLength);
    }
    WriteFileBytes(exe, image);
}

} // namespace

void PatchLauncherPayload(const std::filesystem::path& exe, const std::string& block) {
    Patch(exe, block, nullptr);
}

void PatchLauncherPayload(const std::filesystem::path& exe, const std::string& block,
                          const std::string& index) {
    Patch(exe, block, &index);
}

} // namespace pyxaro::test
