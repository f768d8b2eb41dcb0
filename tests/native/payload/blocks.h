// Test helpers shared by the payload, unpack and packer tests: an archive encoder and block
// wrapper written independently of the packer, the launcher's way of reading an archive
// through the PayloadReader, and scratch folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "payload/archive.h"
#include "payload/reader.h"

namespace pyxaro::test {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(std::string_view text);
// Deterministic bytes that zstd cannot shrink.
Bytes RandomBytes(std::size_t size, std::uint32_t seed);
// Deterministic bytes that compress well, with repeats at the given distance.
Bytes RepeatingBytes(std::size_t size, std::size_t period, std::uint32_t seed);
std::uint32_t Crc32(const Bytes& bytes);
// The checksum a writer stores: the CRC-32, except 1 for non-empty contents whose CRC-32 is 0.
std::uint32_t ExpectedStoredChecksum(const Bytes& contents);

struct RawEntry {
    std::u16string name;
    Bytes contents;
    std::optional<std::uint32_t> checksum; // nothing: the expected stored checksum
};

// The archive as records followed by the end marker (left out when endMarker is false).
Bytes EncodeArchive(const std::vector<RawEntry>& entries, bool endMarker = true);

struct FrameOptions {
    int level = 3;
    bool checksum = false;
    bool contentSize = true;
    int windowLog = 0; // 0: the level's own
    // The content flushed as blocks of its own, then an empty last block and the checksum:
    // a reader has all of the content before the frame's end is checked.
    bool lastBlockApart = false;
};
Bytes CompressFrame(const Bytes& content, const FrameOptions& options = {});

// Header, the given bytes (normally one frame), zero padding to a multiple of 8, trailer.
Bytes WrapFrame(const Bytes& frame);
Bytes Concat(std::initializer_list<Bytes> parts);

// The header check, one frame, 0-7 zero bytes of padding and a trailer that counts the bytes
// before it; the frame's window within the launcher's limit.
void ExpectWellFormedBlock(const Bytes& block);

struct ReadEntry {
    std::u16string name;
    std::uint64_t size = 0;
    std::uint32_t checksum = 0;
    Bytes contents;
};

// Reads the block's archive with the launcher's own reader and walk (every record's name with
// its limit, size, checksum and contents) up to the end marker, then the rest of the frame as
// the launcher does. The names are not checked against the path rules. The reader's fatal
// reports, and the name limit's, arrive as FatalReport; the reader is closed in every case.
std::vector<ReadEntry> ReadArchiveLikeLauncher(const Bytes& block);

struct WalkedIndex {
    bool taken = false; // the launcher takes the index for this block
    WalkEnd end = WalkEnd::EndedBeforeMarker;
    std::vector<ReadEntry> entries; // without contents
};

// The records of an entry index as the launcher's walk reads them.
WalkedIndex WalkIndexLikeLauncher(const Bytes& index, const Bytes& block);

// A PayloadReader that is closed when it goes out of scope.
struct ScopedReader {
    PayloadReader reader;
    ScopedReader() = default;
    ScopedReader(const ScopedReader&) = delete;
    ScopedReader& operator=(const ScopedReader&) = delete;
    ~ScopedReader() { reader.Close(); }
};

// A fresh directory below the system's temporary folder, removed with everything in it.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const {
        return path_ / relative;
    }

  private:
    std::filesystem::path path_;
};

// Writes the file, creating the directories above it.
void WriteFile(const std::filesystem::path& path, const Bytes& contents);
Bytes ReadFile(const std::filesystem::path& path);

} // namespace pyxaro::test
