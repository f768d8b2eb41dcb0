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

// Nothing for a file that is not a PE image.
std::optional<ProgramInfo> ReadProgramInfo(std::span<const std::uint8_t> file);

} // namespace pyxaro::packer
