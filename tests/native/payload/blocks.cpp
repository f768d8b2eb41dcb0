/*
 * Test helpers for building and reading payloads independently of the packer. They generate
 * deterministic byte patterns, encode archives record by record, compress them into zstd frames
 * and wrap a frame into a block. They also check a block's layout and read it back through the
 * launcher's reader and walk, collecting every record with CollectingSink. ScratchDir, WriteFile
 * and ReadFile give the tests a temporary folder to work in.
 */
#include "tests/native/payload/blocks.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include <gtest/gtest.h>

#define ZSTD_STATIC_LINKING_ONLY // ZSTD_getFrameHeader
#include <zstd.h>

#include "payload/archive.h"
#include "payload/format.h"
#include "payload/reader.h"
#include "tests/support/archive.h"
#include "unpack/entry_index.h"
#include "unpack/extraction.h"

namespace pyxaro::test {

Bytes ToBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Each byte is the top 8 bits of a shift-and-xor state updated once per byte, so the same size and
// seed always give the same bytes.
Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
    Bytes bytes(size);
    // The multiply-and-add turns the seed into the starting state.
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

// Byte i copies byte i % period of a random unit, so with period 4093 byte 5000 equals byte 907;
// period must not be zero.
Bytes RepeatingBytes(std::size_t size, std::size_t period, std::uint32_t seed) {
    Bytes unit = RandomBytes(period, seed);
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = unit[i % period];
    }
    return bytes;
}

std::uint32_t Crc32(const Bytes& bytes) {
    return Crc32(bytes.data(), bytes.size());
}

std::uint32_t ExpectedStoredChecksum(const Bytes& contents) {
    return StoredChecksum(contents.data(), contents.size());
}

// Records are appended in the given order, each with its entry's optional checksum, then the
// two-byte end marker unless endMarker is false.
Bytes EncodeArchive(const std::vector<RawEntry>& entries, bool endMarker) {
    Bytes out;
    for (const RawEntry& entry : entries) {
        AppendRecord(out, entry.name, entry.contents.data(), entry.contents.size(), entry.checksum);
    }
    if (endMarker) {
        AppendEndMarker(out);
    }
    return out;
}

Bytes CompressFrame(const Bytes& content, const FrameOptions& options) {
    std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, options.level);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, options.checksum ? 1 : 0);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_contentSizeFlag, options.contentSize ? 1 : 0);
    // A windowLog of zero leaves the window to the compression level.
    if (options.windowLog != 0) {
        ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, options.windowLog);
    }
    // ZSTD_compressBound is the worst case for the one-shot call; the 64 bytes are extra slack for
    // the streamed path.
    Bytes frame(ZSTD_compressBound(content.size()) + 64);
    std::size_t size = 0;
    // The flush emits all content as finished blocks; the ZSTD_e_end calls with no input then
    // close the frame with its last block and checksum. The loop repeats while zstd still reports
    // bytes to write.
    if (options.lastBlockApart) {
        if (options.contentSize) {
            // A streamed frame carries its content size in the header only when the size is
            // pledged beforehand.
            ZSTD_CCtx_setPledgedSrcSize(context.get(), content.size());
        }
        ZSTD_inBuffer input{content.data(), content.size(), 0};
        ZSTD_outBuffer output{frame.data(), frame.size(), 0};
        std::size_t left = ZSTD_compressStream2(context.get(), &output, &input, ZSTD_e_flush);
        ZSTD_inBuffer none{nullptr, 0, 0};
        while (!ZSTD_isError(left) &&
               (left = ZSTD_compressStream2(context.get(), &output, &none, ZSTD_e_end)) > 0) {
        }
        // An error code is kept in size so that the one check below covers both paths.
        size = ZSTD_isError(left) ? left : output.pos;
    } else {
        size = ZSTD_compress2(context.get(), frame.data(), frame.size(), content.data(),
                              content.size());
    }
    // A failure is a non-fatal test failure and gives an empty frame.
    if (ZSTD_isError(size)) {
        ADD_FAILURE() << "compression failed: " << ZSTD_getErrorName(size);
        return {};
    }
    frame.resize(size);
    return frame;
}

// The block is three header bytes, the frame, then zeros up to a multiple of 8, then an 8-byte
// little-endian count of everything before the trailer. For a 20-byte frame, 23 bytes pad to 24,
// the trailer holds 24, and the block is 32 bytes.
Bytes WrapFrame(const Bytes& frame) {
    Bytes block = {0x51, 0x4A, 0x59};
    block.insert(block.end(), frame.begin(), frame.end());
    while (block.size() % 8 != 0) {
        block.push_back(0);
    }
    AppendLittleEndian(block, block.size(), 8);
    return block;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

void ExpectWellFormedBlock(const Bytes& block) {
    ASSERT_GE(block.size(), 3u + 8u);
    EXPECT_EQ(block[0], 0x51);
    EXPECT_EQ(block[1], 0x4A);
    EXPECT_EQ(block[2], 0x59);
    // The first frame's end is found from its own encoding, so whatever follows it counts as
    // padding and trailer.
    std::size_t frame = ZSTD_findFrameCompressedSize(block.data() + 3, block.size() - 3);
    ASSERT_FALSE(ZSTD_isError(frame)) << ZSTD_getErrorName(frame);
    ASSERT_GE(block.size(), 3 + frame + 8);
    std::size_t padding = block.size() - 8 - 3 - frame;
    // Fewer than 8 padding bytes means the padding only rounds up to the next multiple of 8.
    EXPECT_LT(padding, 8u);
    for (std::size_t i = 0; i < padding; ++i) {
        EXPECT_EQ(block[3 + frame + i], 0) << "padding byte " << i;
    }
    EXPECT_EQ(block.size() % 8, 0u);
    EXPECT_EQ(LoadLittleEndian(block.data() + block.size() - 8, 8), block.size() - 8);
    ZSTD_frameHeader header{};
    ASSERT_EQ(ZSTD_getFrameHeader(&header, block.data() + 3, frame), 0u);
    // The frame's window may be at most 1 << 27 bytes, and no dictionary may be used.
    EXPECT_LE(header.windowSize, std::uint64_t{1} << 27);
    EXPECT_EQ(header.dictID, 0u);
}

namespace {

// Keeps every record and its contents.
class CollectingSink final : public ArchiveSink {
  public:
    explicit CollectingSink(std::vector<ReadEntry>& entries) : entries_(entries) {}
    RecordAction BeginRecord(const WideChar* name, std::size_t length,
                             const RecordFields& fields) override {
        entries_.push_back({std::u16string(name, length), fields.size, fields.checksum, {}});
        return RecordAction::Deliver;
    }
    // Contents always follow a BeginRecord that pushed an entry, so back() is that record.
    void Contents(const std::uint8_t* bytes, std::size_t count) override {
        Bytes& contents = entries_.back().contents;
        contents.insert(contents.end(), bytes, bytes + count);
    }
    bool EndRecord() override { return true; }

  private:
    std::vector<ReadEntry>& entries_;
};

} // namespace

// The walk must reach the end marker; FinishFrame then reads the rest of the frame as the launcher
// does. ScopedReader closes the reader even when a fatal report leaves early.
std::vector<ReadEntry> ReadArchiveLikeLauncher(const Bytes& block) {
    std::vector<ReadEntry> entries;
    ScopedReader scoped;
    scoped.reader.Open(block.data(), block.size());
    auto name = std::make_unique<EntryNameBuffer>();
    auto piece = std::make_unique<ArchivePiece>();
    CollectingSink sink(entries);
    EXPECT_TRUE(ReachedEndMarker(WalkArchive(scoped.reader, sink, *name, *piece), *name));
    scoped.reader.FinishFrame();
    return entries;
}

WalkedIndex WalkIndexLikeLauncher(const Bytes& index, const Bytes& block) {
    WalkedIndex walked;
    MemorySource records;
    // When the index is not taken, the result keeps no entries and the default EndedBeforeMarker.
    walked.taken = OpenEntryIndex(index.data(), index.size(), block.data(), block.size(), records);
    if (walked.taken) {
        auto name = std::make_unique<EntryNameBuffer>();
        CollectingSink sink(walked.entries);
        walked.end = WalkRecordFields(records, sink, *name);
    }
    return walked;
}

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pyxaro-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the string itself, so the changed pattern becomes the path.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a scratch directory");
    }
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::filesystem::path& path, const Bytes& contents) {
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(contents.data()),
              static_cast<std::streamsize>(contents.size()));
    // A failed open or write leaves the stream failed and is turned into an exception.
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

Bytes ReadFile(const std::filesystem::path& path) {
    // A file that cannot be opened reads as no bytes.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace pyxaro::test
