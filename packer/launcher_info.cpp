// The settings that a launcher carries, read back from its executable: the subsystem from the
// PE header, and the build settings from the resource that the build writes for them. Every
// offset comes from the file, so every read is checked against its size.
#include "packer/launcher_info.h"

#include <algorithm>

#include "packer/utf8.h"
#include "payload/format.h"

namespace pyxaro::packer {

namespace {

class Image {
  public:
    explicit Image(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // The little-endian value of size bytes at offset, or nothing beyond the end.
    std::optional<std::uint32_t> At(std::uint64_t offset, int size) const {
        if (offset > bytes_.size() || bytes_.size() - offset < static_cast<std::uint64_t>(size)) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(LoadLittleEndian(bytes_.data() + offset, size));
    }
    std::span<const std::uint8_t> bytes() const { return bytes_; }

  private:
    std::span<const std::uint8_t> bytes_;
};

struct Section {
    std::uint32_t virtualAddress = 0;
    std::uint32_t virtualSize = 0;
    std::uint32_t rawOffset = 0;
    std::uint32_t rawSize = 0;
};

// The file offset of a relative virtual address, or nothing when no section holds it.
std::optional<std::uint64_t> FileOffset(const std::vector<Section>& sections, std::uint32_t rva) {
    for (const Section& section : sections) {
        std::uint32_t size = std::max(section.virtualSize, section.rawSize);
        if (rva >= section.virtualAddress && rva - section.virtualAddress < size &&
            rva - section.virtualAddress < section.rawSize) {
            return std::uint64_t{section.rawOffset} + (rva - section.virtualAddress);
        }
    }
    return std::nullopt;
}

// In a resource directory at offset (relative to the resource section), the entry with the
// given numeric id, or the first entry when id is nothing: its offset field.
std::optional<std::uint32_t> ResourceEntry(const Image& image, std::uint64_t root,
                                           std::uint32_t directory,
                                           std::optional<std::uint32_t> id) {
    auto named = image.At(root + directory + 12, 2);
    auto numbered = image.At(root + directory + 14, 2);
    if (!named || !numbered) {
        return std::nullopt;
    }
    for (std::uint32_t i = 0; i < *named + *numbered; ++i) {
        std::uint64_t entry = root + directory + 16 + 8 * std::uint64_t{i};
        auto name = image.At(entry, 4);
        auto offset = image.At(entry + 4, 4);
        if (!name || !offset) {
            return std::nullopt;
        }
        if (!id || (i >= *named && *name == *id)) {
            return offset;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<LauncherInfo> ReadLauncherInfo(std::span<const std::uint8_t> file) {
    Image image(file);
    if (file.size() < 0x40 || file[0] != 'M' || file[1] != 'Z') {
        return std::nullopt;
    }
    std::uint64_t pe = *image.At(0x3c, 4);
    if (image.At(pe, 4) != 0x00004550u) {
        return std::nullopt;
    }
    auto sectionCount = image.At(pe + 6, 2);
    auto optionalSize = image.At(pe + 20, 2);
    std::uint64_t optional = pe + 24;
    auto magic = image.At(optional, 2);
    auto subsystem = image.At(optional + 68, 2);
    if (!sectionCount || !optionalSize || !magic || !subsystem ||
        (*magic != 0x10b && *magic != 0x20b)) {
        return std::nullopt;
    }
    LauncherInfo info;
    info.subsystem = static_cast<int>(*subsystem);
    std::vector<Section> sections;
    for (std::uint32_t i = 0; i < *sectionCount; ++i) {
        std::uint64_t header = optional + *optionalSize + 40 * std::uint64_t{i};
        auto virtualSize = image.At(header + 8, 4);
        auto virtualAddress = image.At(header + 12, 4);
        auto rawSize = image.At(header + 16, 4);
        auto rawOffset = image.At(header + 20, 4);
        if (!virtualSize || !virtualAddress || !rawSize || !rawOffset) {
            return info;
        }
        sections.push_back({*virtualAddress, *virtualSize, *rawOffset, *rawSize});
    }
    // The resource table is the third data directory.
    std::uint64_t directories = optional + (*magic == 0x20b ? 112 : 96);
    auto resourceRva = image.At(directories + 2 * 8, 4);
    std::optional<std::uint64_t> root =
        resourceRva && *resourceRva != 0 ? FileOffset(sections, *resourceRva) : std::nullopt;
    if (!root) {
        return info;
    }
    // Type RCDATA, the settings' id, the first language; each level a subdirectory.
    auto type = ResourceEntry(image, *root, 0, 10);
    if (!type || (*type & 0x80000000u) == 0) {
        return info;
    }
    auto name = ResourceEntry(image, *root, *type & 0x7fffffffu, LauncherSettingsResourceId);
    if (!name || (*name & 0x80000000u) == 0) {
        return info;
    }
    auto language = ResourceEntry(image, *root, *name & 0x7fffffffu, std::nullopt);
    if (!language || (*language & 0x80000000u) != 0) {
        return info;
    }
    auto dataRva = image.At(*root + *language, 4);
    auto dataSize = image.At(*root + *language + 4, 4);
    std::optional<std::uint64_t> data = dataRva ? FileOffset(sections, *dataRva) : std::nullopt;
    if (!data || !dataSize || *data > file.size() || file.size() - *data < *dataSize) {
        return info;
    }
    // UTF-16LE lines KEY=value.
    std::u16string text;
    for (std::uint32_t i = 0; i + 1 < *dataSize; i += 2) {
        text += static_cast<char16_t>(file[*data + i] | file[*data + i + 1] << 8);
    }
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(u'\n', start);
        std::string line =
            ToUtf8(text.substr(start, end == std::u16string::npos ? end : end - start));
        std::size_t eq = line.find('=');
        if (eq != std::string::npos && line.find('\0') == std::string::npos) {
            info.settings.emplace_back(line.substr(0, eq), line.substr(eq + 1));
        }
        start = end == std::u16string::npos ? text.size() : end + 1;
    }
    return info;
}

} // namespace pyxaro::packer
