// Reading a Payload block back, for list and verify: finding it in a file, checking its layout,
// walking its archive the way the launcher does (with the launcher's decoder limits), and
// comparing the archive with a folder. Problems are collected in a report, not thrown.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pyxaro::packer {

struct BlockLocation {
    std::uint64_t offset = 0;
    std::uint64_t length = 0; // PayloadLength
};

// Where the block is: the whole file when it starts with the header, otherwise a place in it
// (an executable) where the header and the frame magic are followed, at an 8-aligned
// distance, by a trailer that counts the bytes before it: among the first few such places the
// first whose frame ends just before its trailer, else the first place with its nearest
// trailer. Time linear in the file's size.
std::optional<BlockLocation> LocateBlock(std::span<const std::uint8_t> file);

struct ArchiveEntry {
    std::u16string name;
    std::uint64_t size = 0;
    std::uint32_t storedChecksum = 0;
    std::uint32_t crc = 0; // of the contents as decoded; valid after the contents were read
};

// Sees the archive's contents as InspectBlock decodes them.
struct ArchiveVisitor {
    virtual ~ArchiveVisitor() = default;
    virtual void Begin(const ArchiveEntry&) {}
    virtual void Contents(std::span<const std::uint8_t>) {}
    virtual void End(const ArchiveEntry&) {}
};

struct BlockReport {
    std::uint64_t frameBytes = 0; // 0 when the frame's end could not be found
    std::uint64_t paddingBytes = 0;
    std::uint64_t windowSize = 0;
    std::optional<std::uint64_t> contentSize; // as the frame header declares it
    bool contentChecksum = false;
    std::vector<ArchiveEntry> entries;
    std::uint64_t archiveBytes = 0;    // decoded up to and including the end marker
    bool complete = false;             // the archive was read up to its end marker
    bool stopped = false;              // a limit was reached; the last problem says which
    std::vector<std::string> problems; // empty for a block the launcher reads as intended
    std::vector<std::string> notes;    // allowed by the format, but worth knowing
};

// What one inspection keeps and decodes at most, so that a small hostile block cannot take
// the memory or the time of the machine. When a limit is reached the inspection stops, adds a
// problem that says so, and sets stopped.
struct InspectLimits {
    std::size_t maxEntries = 200000;
    std::uint64_t maxNameUnits = std::uint64_t{1} << 23; // all kept names together (16 MiB)
    std::size_t maxProblems = 1000;                      // and as many notes, then only a count
    std::uint64_t maxArchiveBytes = UINT64_MAX;          // decoded archive bytes
};

// The one routine that walks a block: checks its layout (header, exactly one frame that the
// launcher's decoder accepts, 0-7 zero bytes of padding, the trailer), decodes the archive,
// checks every name and every checksum, the end marker and that nothing follows it.
// Problems are collected, not thrown. A name longer than the launcher's 1023 code units ends
// the walk, as it ends the launcher's.
BlockReport InspectBlock(std::span<const std::uint8_t> block, ArchiveVisitor* visitor = nullptr,
                         const InspectLimits& limits = {});

// Inspects the block and compares its entries with the files of folder, byte for byte. Adds a
// problem for each file that differs, is missing from the folder or is not in the archive, up
// to limits.maxProblems of them and then one line with the count of the others.
BlockReport CompareBlockWithFolder(std::span<const std::uint8_t> block,
                                   const std::filesystem::path& folder,
                                   const InspectLimits& limits = {});

} // namespace pyxaro::packer
