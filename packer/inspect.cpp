// Reading a Payload block back: finding it in a file, checking its layout, and walking its
// archive the way the launcher does, with the launcher's decoder limits.
#include "packer/packer.h"
#include "packer/quote.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>

#define ZSTD_STATIC_LINKING_ONLY // ZSTD_getFrameHeader
#include <zlib.h>
#include <zstd.h>

#include "payload/format.h"
#include "payload/reader.h"

namespace fs = std::filesystem;

namespace pyxaro::packer {

namespace {

constexpr std::array<std::uint8_t, 4> FrameMagic = {0x28, 0xB5, 0x2F, 0xFD};
// A name longer than this cannot come from a sound archive (the launcher stops at 1023 units);
// reading stops there instead of swallowing the rest of a damaged archive.
constexpr std::size_t NameReadLimit = 32768;

std::uint64_t LoadLittleEndian(const std::uint8_t* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

bool StartsWithMagic(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= FrameMagic.size() &&
           std::equal(FrameMagic.begin(), FrameMagic.end(), bytes.begin());
}

bool StartsWithSkippableMagic(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 4 && (LoadLittleEndian(bytes.data(), 4) & ZSTD_MAGIC_SKIPPABLE_MASK) ==
                                    ZSTD_MAGIC_SKIPPABLE_START;
}

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

std::string ShowName(std::u16string_view name) {
    return Quoted(ToUtf8(name));
}

struct DecoderFree {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// The frame's decoded content, read in exact lengths. A short read means the content ended
// (Finished) or could not be decoded (Error).
class ContentReader {
  public:
    explicit ContentReader(std::span<const std::uint8_t> frame)
        : decoder_(ZSTD_createDCtx()), input_{frame.data(), frame.size(), 0},
          window_(DecodeWindowSize) {
        if (!decoder_) {
            throw PackError("cannot create the zstd decoder: out of memory");
        }
    }

    std::size_t Read(std::uint8_t* destination, std::size_t count) {
        std::size_t done = 0;
        while (done < count) {
            if (cursor_ == fill_ && !Refill()) {
                break;
            }
            std::size_t n = std::min(count - done, fill_ - cursor_);
            std::memcpy(destination + done, window_.data() + cursor_, n);
            cursor_ += n;
            done += n;
        }
        decoded_ += done;
        return done;
    }

    // Whatever the frame holds after the current position; decodes the rest of the frame.
    std::uint64_t Drain() {
        std::uint64_t rest = fill_ - cursor_;
        cursor_ = fill_;
        while (Refill()) {
            rest += fill_;
            cursor_ = fill_;
        }
        return rest;
    }

    std::uint64_t Decoded() const { return decoded_; }
    const std::string& Error() const { return error_; }

  private:
    // False once the frame has ended or failed; the error is kept.
    bool Refill() {
        while (error_.empty() && !finished_) {
            if (input_.pos == input_.size && !lastFilled_) {
                error_ = "the frame ends before its content is complete";
                return false;
            }
            ZSTD_outBuffer output{window_.data(), window_.size(), 0};
            std::size_t result = ZSTD_decompressStream(decoder_.get(), &output, &input_);
            if (ZSTD_isError(result)) {
                error_ = std::string("the frame cannot be decoded: ") + ZSTD_getErrorName(result);
                return false;
            }
            lastFilled_ = output.pos == output.size;
            finished_ = result == 0;
            fill_ = output.pos;
            cursor_ = 0;
            if (fill_ > 0) {
                return true;
            }
        }
        return false;
    }

    std::unique_ptr<ZSTD_DCtx, DecoderFree> decoder_;
    ZSTD_inBuffer input_;
    std::vector<std::uint8_t> window_;
    std::size_t fill_ = 0;
    std::size_t cursor_ = 0;
    bool lastFilled_ = false;
    bool finished_ = false;
    std::uint64_t decoded_ = 0;
    std::string error_;
};

// Decodes the archive record by record, in the order the launcher reads it.
void WalkArchive(std::span<const std::uint8_t> frame, BlockReport& report,
                 ArchiveVisitor* visitor) {
    ContentReader reader(frame);
    auto ended = [&](const std::string& where) {
        report.problems.push_back(reader.Error().empty() ? "the archive ends " + where
                                                         : reader.Error() + " (" + where + ")");
    };
    std::map<std::u16string, std::size_t> keys;
    std::vector<std::uint8_t> chunk(DecodeWindowSize);
    while (true) {
        std::uint8_t unit[2];
        if (reader.Read(unit, 2) < 2) {
            ended("before its end marker");
            return;
        }
        if (unit[0] == 0 && unit[1] == 0) {
            report.complete = true;
            break;
        }
        ArchiveEntry entry;
        do {
            entry.name += static_cast<char16_t>(unit[0] | (unit[1] << 8));
            if (entry.name.size() > NameReadLimit) {
                report.problems.push_back("entry " + std::to_string(report.entries.size() + 1) +
                                          " has a name longer than " +
                                          std::to_string(NameReadLimit) +
                                          " code units: the archive is damaged");
                return;
            }
            if (reader.Read(unit, 2) < 2) {
                ended("inside the name of entry " + std::to_string(report.entries.size() + 1));
                return;
            }
        } while (unit[0] != 0 || unit[1] != 0);
        std::uint8_t fields[12];
        if (reader.Read(fields, sizeof fields) < sizeof fields) {
            ended("inside the record of " + ShowName(entry.name));
            return;
        }
        entry.size = LoadLittleEndian(fields, 8);
        entry.storedChecksum = static_cast<std::uint32_t>(LoadLittleEndian(fields + 8, 4));
        if (visitor) {
            visitor->Begin(entry);
        }
        uLong crc = 0;
        for (std::uint64_t left = entry.size; left > 0;) {
            std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
            std::size_t got = reader.Read(chunk.data(), want);
            crc = crc32_z(crc, chunk.data(), got);
            if (visitor && got > 0) {
                visitor->Contents({chunk.data(), got});
            }
            if (got < want) {
                ended("inside the contents of " + ShowName(entry.name));
                return;
            }
            left -= got;
        }
        entry.crc = static_cast<std::uint32_t>(crc);
        if (visitor) {
            visitor->End(entry);
        }

        if (auto reason = CheckEntryName(entry.name)) {
            report.problems.push_back("entry " + ShowName(entry.name) + ": " + *reason);
        }
        std::uint32_t expected = StoredChecksum(entry.crc, entry.size);
        if (entry.storedChecksum != expected) {
            report.problems.push_back("entry " + ShowName(entry.name) + ": the stored CRC-32 is " +
                                      Hex(entry.storedChecksum) + " but the contents give " +
                                      Hex(expected));
        }
        auto [at, added] = keys.emplace(CollisionKey(entry.name), report.entries.size());
        if (!added) {
            report.problems.push_back("entries " + ShowName(report.entries[at->second].name) +
                                      " and " + ShowName(entry.name) +
                                      " have the same name on Windows, where case is ignored");
        }
        report.entries.push_back(std::move(entry));
    }
    report.archiveBytes = reader.Decoded();
    std::uint64_t after = reader.Drain();
    if (after > 0) {
        report.problems.push_back(std::to_string(after) +
                                  " bytes follow the end marker inside the frame");
    }
    if (!reader.Error().empty()) {
        report.problems.push_back(reader.Error() + " (after the end marker)");
    }
    if (report.entries.empty()) {
        report.problems.push_back("the archive has no entries: there is no program to start");
    }
}

} // namespace

std::vector<std::uint8_t> ReadWholeFile(const fs::path& path) {
    std::error_code error;
    if (fs::is_directory(path, error)) {
        throw PackError("cannot read '" + path.string() + "': it is a directory");
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) {
        throw PackError("cannot open '" + path.string() + "': " + std::strerror(errno));
    }
    std::vector<std::uint8_t> bytes;
    std::array<std::uint8_t, 1 << 16> buffer;
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) {
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + got);
    }
    if (std::ferror(file.get())) {
        throw PackError("cannot read '" + path.string() + "': " + std::strerror(errno));
    }
    return bytes;
}

std::optional<BlockLocation> LocateBlock(std::span<const std::uint8_t> file) {
    if (CheckPayloadHeader(file.data(), file.size())) {
        return BlockLocation{0, file.size()};
    }
    std::array<std::uint8_t, 7> marker{};
    std::copy(PayloadHeader.begin(), PayloadHeader.end(), marker.begin());
    std::copy(FrameMagic.begin(), FrameMagic.end(), marker.begin() + PayloadHeaderSize);
    std::vector<std::uint64_t> candidates;
    for (auto at = std::search(file.begin(), file.end(), marker.begin(), marker.end());
         at != file.end(); at = std::search(at + 1, file.end(), marker.begin(), marker.end())) {
        candidates.push_back(static_cast<std::uint64_t>(at - file.begin()));
    }
    auto trailerAt = [&](std::uint64_t start, std::uint64_t before) {
        return start + before + PayloadTrailerSize <= file.size() &&
               LoadLittleEndian(file.data() + start + before, PayloadTrailerSize) == before;
    };
    // First where the frame's own end leads to the trailer...
    for (std::uint64_t start : candidates) {
        std::size_t frame = ZSTD_findFrameCompressedSize(file.data() + start + PayloadHeaderSize,
                                                         file.size() - start - PayloadHeaderSize);
        if (ZSTD_isError(frame)) {
            continue;
        }
        std::uint64_t before = PayloadHeaderSize + frame;
        before += (PayloadAlignment - before % PayloadAlignment) % PayloadAlignment;
        if (trailerAt(start, before)) {
            return BlockLocation{start, before + PayloadTrailerSize};
        }
    }
    // ...then, for a block whose frame is damaged, the first 8-aligned trailer.
    for (std::uint64_t start : candidates) {
        for (std::uint64_t before = PayloadAlignment;
             start + before + PayloadTrailerSize <= file.size(); before += PayloadAlignment) {
            if (trailerAt(start, before)) {
                return BlockLocation{start, before + PayloadTrailerSize};
            }
        }
    }
    return std::nullopt;
}

BlockReport InspectBlock(std::span<const std::uint8_t> block, ArchiveVisitor* visitor) {
    BlockReport report;
    if (!CheckPayloadHeader(block.data(), block.size())) {
        report.problems.push_back("the block does not start with the header 51 4A 59");
        return report;
    }
    std::span<const std::uint8_t> rest = block.subspan(PayloadHeaderSize);
    if (!StartsWithMagic(rest)) {
        report.problems.push_back("the header is not followed by a zstd frame");
        return report;
    }
    ZSTD_frameHeader header{};
    if (ZSTD_getFrameHeader(&header, rest.data(), rest.size()) != 0) {
        report.problems.push_back("the frame header is damaged or cut short");
        return report;
    }
    report.windowSize = header.windowSize;
    report.contentChecksum = header.checksumFlag != 0;
    if (header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN) {
        report.contentSize = header.frameContentSize;
    }
    if (header.windowSize > (std::uint64_t{1} << MaxWindowLog)) {
        report.problems.push_back("the frame's window is " + std::to_string(header.windowSize) +
                                  " bytes, more than the 2^" + std::to_string(MaxWindowLog) +
                                  " that the launcher's decoder accepts");
    }
    if (header.dictID != 0) {
        report.problems.push_back("the frame needs dictionary " + std::to_string(header.dictID) +
                                  ", and the launcher loads none");
    }

    std::size_t frame = ZSTD_findFrameCompressedSize(rest.data(), rest.size());
    if (ZSTD_isError(frame)) {
        report.problems.push_back(std::string("the frame is damaged or cut short (") +
                                  ZSTD_getErrorName(frame) + ")");
        // Still read what can be read, as the launcher would.
        WalkArchive(rest, report, visitor);
        return report;
    }
    report.frameBytes = frame;
    std::uint64_t frameEnd = PayloadHeaderSize + frame;
    if (block.size() < frameEnd + PayloadTrailerSize) {
        report.problems.push_back("there is no room for the trailer after the frame (" +
                                  std::to_string(block.size() - frameEnd) + " bytes follow it)");
    } else {
        std::uint64_t trailerOffset = block.size() - PayloadTrailerSize;
        std::span<const std::uint8_t> padding = block.subspan(frameEnd, trailerOffset - frameEnd);
        report.paddingBytes = padding.size();
        if (StartsWithMagic(padding) || StartsWithSkippableMagic(padding)) {
            report.problems.push_back("a second frame follows the first at offset " +
                                      std::to_string(frameEnd) + ": the launcher never reads it");
        } else if (padding.size() >= PayloadAlignment) {
            report.problems.push_back(std::to_string(padding.size()) +
                                      " bytes lie between the frame and the trailer, where "
                                      "only 0 to 7 bytes of zero padding belong");
        } else if (std::any_of(padding.begin(), padding.end(), [](auto b) { return b != 0; })) {
            report.problems.push_back("the padding after the frame is not zero");
        }
        if (trailerOffset % PayloadAlignment != 0) {
            report.problems.push_back("the trailer is not at a multiple of 8 bytes");
        }
        std::uint64_t trailer = LoadLittleEndian(block.data() + trailerOffset, PayloadTrailerSize);
        if (trailer != trailerOffset) {
            report.problems.push_back("the trailer says " + std::to_string(trailer) + ", but " +
                                      std::to_string(trailerOffset) + " bytes precede it");
        }
    }
    WalkArchive(rest.first(frame), report, visitor);
    return report;
}

namespace {

// Compares each entry, as it is decoded, with the folder's file of the same name.
struct FolderComparison : ArchiveVisitor {
    std::map<std::u16string, fs::path> files;
    std::map<std::u16string, bool> seen;
    std::vector<std::string> problems;
    std::ifstream current;
    bool open = false;
    bool differs = false;
    std::vector<char> buffer;

    void Begin(const ArchiveEntry& entry) override {
        auto file = files.find(entry.name);
        open = false;
        differs = false;
        if (file == files.end()) {
            problems.push_back(ShowName(entry.name) +
                               " is in the archive but missing from the folder");
            return;
        }
        seen[entry.name] = true;
        current = std::ifstream(file->second, std::ios::binary);
        if (!current) {
            throw PackError("cannot open " + Quoted(file->second.string()));
        }
        open = true;
    }

    void Contents(std::span<const std::uint8_t> bytes) override {
        if (!open || differs) {
            return;
        }
        buffer.resize(bytes.size());
        current.read(buffer.data(), static_cast<std::streamsize>(bytes.size()));
        differs = static_cast<std::size_t>(current.gcount()) != bytes.size() ||
                  std::memcmp(buffer.data(), bytes.data(), bytes.size()) != 0;
    }

    void End(const ArchiveEntry& entry) override {
        if (!open) {
            return;
        }
        if (!differs && current.peek() != std::ifstream::traits_type::eof()) {
            differs = true;
        }
        if (differs) {
            problems.push_back(ShowName(entry.name) + " differs from the file in the folder");
        }
        current.close();
        open = false;
    }
};

} // namespace

BlockReport CompareBlockWithFolder(std::span<const std::uint8_t> block, const fs::path& folder) {
    FolderScan scan = ScanFolder(folder);
    FolderComparison comparison;
    std::vector<std::string> unnamed;
    for (const FolderFile& file : scan.files) {
        // A backslash inside a Linux name would pose as a separator.
        auto name = ArchiveName(file.relative);
        if (name && file.relative.native().find('\\') == std::string::npos) {
            comparison.files.emplace(*name, file.source);
        } else {
            unnamed.push_back(Quoted(file.relative.string()) +
                              " is in the folder but not in the archive");
        }
    }
    BlockReport report = InspectBlock(block, &comparison);
    for (std::string& problem : comparison.problems) {
        report.problems.push_back(std::move(problem));
    }
    for (const auto& [name, source] : comparison.files) {
        if (!comparison.seen.contains(name)) {
            report.problems.push_back(ShowName(name) + " is in the folder but not in the archive");
        }
    }
    for (std::string& problem : unnamed) {
        report.problems.push_back(std::move(problem));
    }
    return report;
}

} // namespace pyxaro::packer
