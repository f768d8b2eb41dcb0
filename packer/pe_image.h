// A PE image read from its bytes, for the tools: its header fields and its resources. The
// bytes come from a file that anyone may have made, so every offset is checked against the
// file's size, every count is bounded, and nothing is read outside the bytes given.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pyxaro::packer {

// Resource types by number.
inline constexpr std::uint32_t ResourceTypeIcon = 3;
inline constexpr std::uint32_t ResourceTypeRcData = 10;
inline constexpr std::uint32_t ResourceTypeGroupIcon = 14;
inline constexpr std::uint32_t ResourceTypeVersion = 16;

class PeImage {
  public:
    // The image's headers; nothing for bytes that are not a PE image (MZ, the PE signature, a
    // PE32 or PE32+ optional header).
    static std::optional<PeImage> Read(std::span<const std::uint8_t> bytes);

    std::uint16_t Machine() const { return machine_; }
    std::uint16_t Characteristics() const { return characteristics_; }
    std::uint16_t Subsystem() const { return subsystem_; }
    // The file offset of the optional header's CheckSum field.
    std::uint64_t ChecksumOffset() const { return optional_ + 64; }
    // The file offset and size of the certificate table (an Authenticode signature), both 0
    // when it has none.
    std::uint64_t CertificateOffset() const;
    std::uint64_t CertificateSize() const;

    // The data of a resource: of the given type, with the given numeric id or (without one)
    // the first of its type, in its first language. Empty when there is none or it does not
    // lie within the file.
    std::span<const std::uint8_t> Resource(std::uint32_t type,
                                           std::optional<std::uint32_t> id) const;

  private:
    struct Section {
        std::uint32_t virtualAddress = 0;
        std::uint32_t virtualSize = 0;
        std::uint32_t rawOffset = 0;
        std::uint32_t rawSize = 0;
    };

    explicit PeImage(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::optional<std::uint32_t> At(std::uint64_t offset, int size) const;
    std::optional<std::uint64_t> FileOffset(std::uint32_t rva) const;
    std::optional<std::uint32_t> DirectoryEntry(std::uint32_t directory,
                                                std::optional<std::uint32_t> id) const;
    std::optional<std::uint32_t> DataDirectory(int index, int field) const;

    std::span<const std::uint8_t> bytes_;
    std::uint16_t machine_ = 0;
    std::uint16_t characteristics_ = 0;
    std::uint16_t subsystem_ = 0;
    std::uint64_t optional_ = 0;    // file offset of the optional header
    std::uint64_t directories_ = 0; // of its data directories
    std::uint32_t directoryCount_ = 0;
    std::vector<Section> sections_;
    std::optional<std::uint64_t> resources_; // file offset of the resource section's root
};

// The value that belongs in the optional header's CheckSum field: the 16-bit one's complement
// sum of the file (the field itself counted as 0) plus the file's length, as the system's
// image checksum is defined. An Authenticode signature does not cover the field, so it is
// written after signing.
std::uint32_t ImageChecksum(std::span<const std::uint8_t> file, std::uint64_t checksumOffset);

} // namespace pyxaro::packer
