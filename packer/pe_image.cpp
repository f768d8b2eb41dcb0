// A PE image's headers and resources, read with every offset checked against the file.
#include "packer/pe_image.h"

#include <algorithm>

#include "payload/format.h"

namespace pyxaro::packer {

namespace {

// More sections than this is no image the linker made; a resource directory with more entries
// than this is no directory either. Both keep the work bounded whatever the file says.
constexpr std::uint32_t MaxSections = 96;
constexpr std::uint32_t MaxDirectoryEntries = 4096;

} // namespace

std::optional<std::uint32_t> PeImage::At(std::uint64_t offset, int size) const {
    if (offset > bytes_.size() || bytes_.size() - offset < static_cast<std::uint64_t>(size)) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(LoadLittleEndian(bytes_.data() + offset, size));
}

std::optional<PeImage> PeImage::Read(std::span<const std::uint8_t> bytes) {
    PeImage image(bytes);
    if (bytes.size() < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z') {
        return std::nullopt;
    }
    std::uint64_t pe = *image.At(0x3c, 4);
    if (image.At(pe, 4) != 0x00004550u) {
        return std::nullopt;
    }
    auto machine = image.At(pe + 4, 2);
    auto sectionCount = image.At(pe + 6, 2);
    auto optionalSize = image.At(pe + 20, 2);
    auto characteristics = image.At(pe + 22, 2);
    image.optional_ = pe + 24;
    auto magic = image.At(image.optional_, 2);
    auto subsystem = image.At(image.optional_ + 68, 2);
    if (!machine || !sectionCount || !optionalSize || !characteristics || !magic || !subsystem ||
        (*magic != 0x10b && *magic != 0x20b)) {
        return std::nullopt;
    }
    image.machine_ = static_cast<std::uint16_t>(*machine);
    image.characteristics_ = static_cast<std::uint16_t>(*characteristics);
    image.subsystem_ = static_cast<std::uint16_t>(*subsystem);
    // The number of data directories precedes them; only those within the optional header
    // count.
    const std::uint64_t countOffset = image.optional_ + (*magic == 0x20b ? 108 : 92);
    image.directories_ = countOffset + 4;
    if (auto count = image.At(countOffset, 4);
        count && image.directories_ <= image.optional_ + *optionalSize) {
        std::uint64_t room = (image.optional_ + *optionalSize - image.directories_) / 8;
        image.directoryCount_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(*count, room));
    }
    for (std::uint32_t i = 0; i < std::min(*sectionCount, MaxSections); ++i) {
        std::uint64_t header = image.optional_ + *optionalSize + 40 * std::uint64_t{i};
        auto virtualSize = image.At(header + 8, 4);
        auto virtualAddress = image.At(header + 12, 4);
        auto rawSize = image.At(header + 16, 4);
        auto rawOffset = image.At(header + 20, 4);
        if (!virtualSize || !virtualAddress || !rawSize || !rawOffset) {
            break;
        }
        image.sections_.push_back({*virtualAddress, *virtualSize, *rawOffset, *rawSize});
    }
    // The resource table is the third data directory.
    if (auto rva = image.DataDirectory(2, 0); rva && *rva != 0) {
        image.resources_ = image.FileOffset(*rva);
    }
    return image;
}

std::optional<std::uint32_t> PeImage::DataDirectory(int index, int field) const {
    if (static_cast<std::uint32_t>(index) >= directoryCount_) {
        return std::nullopt;
    }
    return At(directories_ + 8 * static_cast<std::uint64_t>(index) + 4 * field, 4);
}

std::uint64_t PeImage::CertificateOffset() const {
    // The security directory holds a file offset, not a virtual address.
    return DataDirectory(4, 0).value_or(0);
}

std::uint64_t PeImage::CertificateSize() const {
    return DataDirectory(4, 1).value_or(0);
}

std::optional<std::uint64_t> PeImage::FileOffset(std::uint32_t rva) const {
    for (const Section& section : sections_) {
        if (rva >= section.virtualAddress &&
            rva - section.virtualAddress < std::max(section.virtualSize, section.rawSize) &&
            rva - section.virtualAddress < section.rawSize) {
            return std::uint64_t{section.rawOffset} + (rva - section.virtualAddress);
        }
    }
    return std::nullopt;
}

// In a resource directory at the given offset from the resource section's root, the offset
// field of the entry with the numeric id, or of the first entry when there is no id.
std::optional<std::uint32_t> PeImage::DirectoryEntry(std::uint32_t directory,
                                                     std::optional<std::uint32_t> id) const {
    const std::uint64_t at = *resources_ + directory;
    auto named = At(at + 12, 2);
    auto numbered = At(at + 14, 2);
    if (!named || !numbered) {
        return std::nullopt;
    }
    for (std::uint32_t i = 0; i < std::min(*named + *numbered, MaxDirectoryEntries); ++i) {
        std::uint64_t entry = at + 16 + 8 * std::uint64_t{i};
        auto name = At(entry, 4);
        auto offset = At(entry + 4, 4);
        if (!name || !offset) {
            return std::nullopt;
        }
        if (!id || (i >= *named && *name == *id)) {
            return offset;
        }
    }
    return std::nullopt;
}

std::span<const std::uint8_t> PeImage::Resource(std::uint32_t type,
                                                std::optional<std::uint32_t> id) const {
    if (!resources_) {
        return {};
    }
    // Type, name, language: the first two levels are subdirectories (the high bit set), the
    // third a data entry. Each level is looked up once, so a directory that points back at
    // itself ends the lookup instead of looping.
    auto typeEntry = DirectoryEntry(0, type);
    if (!typeEntry || (*typeEntry & 0x80000000u) == 0) {
        return {};
    }
    auto nameEntry = DirectoryEntry(*typeEntry & 0x7fffffffu, id);
    if (!nameEntry || (*nameEntry & 0x80000000u) == 0) {
        return {};
    }
    auto language = DirectoryEntry(*nameEntry & 0x7fffffffu, std::nullopt);
    if (!language || (*language & 0x80000000u) != 0) {
        return {};
    }
    auto dataRva = At(*resources_ + *language, 4);
    auto dataSize = At(*resources_ + *language + 4, 4);
    std::optional<std::uint64_t> data = dataRva ? FileOffset(*dataRva) : std::nullopt;
    if (!data || !dataSize || *data > bytes_.size() || bytes_.size() - *data < *dataSize) {
        return {};
    }
    return bytes_.subspan(*data, *dataSize);
}

std::uint32_t ImageChecksum(std::span<const std::uint8_t> file, std::uint64_t checksumOffset) {
    std::uint64_t sum = 0;
    for (std::uint64_t at = 0; at < file.size(); at += 2) {
        if (at == checksumOffset || at == checksumOffset + 2) {
            continue;
        }
        std::uint32_t word = file[at] | (at + 1 < file.size() ? file[at + 1] << 8 : 0);
        sum += word;
        sum = (sum & 0xffff) + (sum >> 16);
    }
    sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint32_t>(sum + file.size());
}

} // namespace pyxaro::packer
