// What a Windows program says about itself, for the build's defaults: its subsystem, the texts
// and versions of its version resource and its icon group. The program is any file the user
// points at, so the reading is bounded and never leaves the file's bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pyxaro::packer {

struct ProgramInfo {
    std::uint16_t subsystem = 0; // 2: windowed (GUI), 3: console
    // The version resource's texts (StringFileInfo, its first table), as UTF-8; empty where the
    // program has none.
    std::string company;     // CompanyName
    std::string product;     // ProductName
    std::string description; // FileDescription
    std::string copyright;   // LegalCopyright
    std::string fileVersionText;
    std::string productVersionText;
    // The fixed part's versions, when it has a valid fixed part.
    std::optional<std::array<std::uint16_t, 4>> fileVersion;
    std::optional<std::array<std::uint16_t, 4>> productVersion;
    // Its first icon group as the bytes of an .ico file, empty when it has none or an image
    // of the group is missing.
    std::vector<std::uint8_t> icon;
};

// The most an .ico file may hold, in bytes and in images: a full set of sizes up to 256x256 is
// well below 2 MiB.
inline constexpr std::size_t MaxIconFileBytes = 16 << 20;
inline constexpr std::size_t MaxIconImages = 256;

// Why the bytes are not an .ico file that a launcher may carry, or nothing: an icon directory
// (reserved 0, type 1, a count of 1 to MaxIconImages) followed by one 16-byte entry per image,
// each naming the size and offset of its image; every image must lie after the directory and
// within the file, no two images may overlap (the resource compiler copies each entry's bytes,
// so one image named many times would multiply the launcher), and the file is at most
// MaxIconFileBytes. The reason is a phrase that follows "the icon ... is not a complete .ico
// file: ".
std::optional<std::string> IconFileProblem(std::span<const std::uint8_t> bytes);

// Nothing for a file that is not a PE image.
std::optional<ProgramInfo> ReadProgramInfo(std::span<const std::uint8_t> file);

} // namespace pyxaro::packer
