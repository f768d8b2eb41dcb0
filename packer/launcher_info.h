// What a launcher executable says about itself: its subsystem from the PE header and the build
// settings from the resource in which the build writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace pyxaro::packer {

// The RCDATA resource in which a launcher carries its build settings, as UTF-16LE lines
// KEY=value (COMPANY, PRODUCT, VERSION, FILE_VERSION, PRODUCT_VERSION, TARGET_SPEC and, when
// given, COPYRIGHT and DESCRIPTION).
inline constexpr std::uint32_t LauncherSettingsResourceId = 7301;

struct LauncherInfo {
    int subsystem = 0;                                         // 2: windowed (GUI), 3: console
    std::vector<std::pair<std::string, std::string>> settings; // in their order; none if absent
};

// The subsystem and the settings of a launcher executable; nothing for a file that is not a PE
// image. Reads only within the file, whatever its offsets say.
std::optional<LauncherInfo> ReadLauncherInfo(std::span<const std::uint8_t> file);

} // namespace pyxaro::packer
