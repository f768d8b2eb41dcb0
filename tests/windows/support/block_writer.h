// A test-side writer of Payload blocks, independent of the packer: it writes archives the
// packer refuses (names of 1024 units and more, paths too long for the cache) and frames that
// end or break at an exact byte of the archive. The frames hold raw (stored) blocks only, so an
// archive offset maps to a known frame offset.
//
// Blocks go into a copy of a built launcher: the copy's block is overwritten in place and the
// PayloadLength constant that follows it (see cmake/payload.S.in) is set to the new length, and
// so, when one is given, are the entry index and its length. Neither may be longer than the
// one that was built in; reliability_big (tests/windows/reliability) carries room for both.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pyxaro::test {

struct Entry {
    std::wstring name;
    std::string contents;
};

std::uint32_t Crc32(const std::string& bytes);

// Records (name units, 0 unit, size, CRC-32, contents) and the end marker.
std::string EncodeArchive(const std::vector<Entry>& entries);
// Where an entry's contents start in the archive that EncodeArchive writes.
std::uint64_t ContentsOffset(const std::vector<Entry>& entries, std::size_t index);

// One zstd frame of raw blocks holding the archive. With breakAt, the frame holds the archive's
// bytes before that offset and then a block of the reserved type, which the decoder rejects.
std::string RawFrame(const std::string& archive, std::optional<std::uint64_t> breakAt = {});
// The frame cut so that it holds exactly the archive's first `keep` bytes and then ends.
std::string CutFrame(const std::string& archive, std::uint64_t keep);

// The block (of one RawFrame) with the header of its raw block number `which` (from 0) given
// the reserved type, which the decoder rejects: of the same length and with the same first
// bytes, so that an entry index made for the intact block still counts for it.
std::string SpoilRawBlock(std::string block, std::size_t which);

// Header, frame, and (when complete) zero padding to a multiple of 8 and the trailer.
std::string WrapBlock(const std::string& frame, bool complete = true);

// The entry index of the block holding these entries, made as `pyxaro-pack index` makes it.
std::string EntryIndexOf(const std::string& block, const std::vector<Entry>& entries);

// Replaces the block inside the launcher executable at exe and sets its PayloadLength. The
// entry index built in beside it stays, made for another block: the launcher does not take it.
void PatchLauncherPayload(const std::filesystem::path& exe, const std::string& block);
// The same, and replaces the entry index by the given one, or by none when it is empty.
void PatchLauncherPayload(const std::filesystem::path& exe, const std::string& block,
                          const std::string& index);

} // namespace pyxaro::test
