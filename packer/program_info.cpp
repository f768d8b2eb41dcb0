// A program's version resource and icon group, read from its bytes. Each block of the version
// resource states its own length: every length is checked against the block that holds it,
// the nesting is walked to a fixed depth, and the texts are bounded.
#include "packer/program_info.h"

#include <algorithm>

#include "packer/pe_image.h"
#include "packer/utf8.h"
#include "payload/format.h"

namespace pyxaro::packer {

namespace {

// Texts longer than this are not taken: no version resource text is, and the build's own
// version resource could not hold it.
constexpr std::size_t MaxTextUnits = 4096;

std::uint32_t Load(std::span<const std::uint8_t> bytes, std::size_t at, int size) {
    return static_cast<std::uint32_t>(LoadLittleEndian(bytes.data() + at, size));
}

// One block of a version resource: wLength, wValueLength, wType, a NUL-terminated UTF-16 key,
// padding to 4 bytes, the value, padding, then the children up to wLength.
struct VersionBlock {
    std::u16string key;
    std::span<const std::uint8_t> value;    // as wValueLength says (bytes, or units for text)
    std::span<const std::uint8_t> children; // the child blocks, one after the other
    std::size_t length = 0;                 // the block's whole length, padded to 4
};

std::size_t Align4(std::size_t n) {
    return (n + 3) & ~std::size_t{3};
}

// The block at the start of bytes; nothing when its fields do not fit in bytes.
std::optional<VersionBlock> ReadBlock(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 6) {
        return std::nullopt;
    }
    std::size_t length = Load(bytes, 0, 2);
    std::size_t valueLength = Load(bytes, 2, 2);
    bool text = Load(bytes, 4, 2) == 1;
    if (length < 6 || length > bytes.size()) {
        return std::nullopt;
    }
    VersionBlock block;
    std::size_t at = 6;
    for (;; at += 2) {
        if (at + 2 > length) {
            return std::nullopt;
        }
        char16_t unit = static_cast<char16_t>(Load(bytes, at, 2));
        if (unit == 0) {
            at += 2;
            break;
        }
        block.key += unit;
    }
    at = Align4(at);
    std::size_t valueBytes = text ? 2 * valueLength : valueLength;
    if (at > length || valueBytes > length - at) {
        valueBytes = 0; // some writers count text values wrongly; the children still count
        at = std::min(at, length);
    }
    block.value = bytes.subspan(at, valueBytes);
    std::size_t childrenStart = std::min(Align4(at + valueBytes), length);
    block.children = bytes.subspan(childrenStart, length - childrenStart);
    block.length = std::min(Align4(length), bytes.size());
    return block;
}

// Calls use(block) for each child block in children.
template <typename Use> void ForEachChild(std::span<const std::uint8_t> children, Use use) {
    while (!children.empty()) {
        std::optional<VersionBlock> child = ReadBlock(children);
        if (!child) {
            return;
        }
        use(*child);
        children = children.subspan(child->length);
    }
}

// A text value: UTF-16 units up to the first 0, at most MaxTextUnits of them.
std::string Text(std::span<const std::uint8_t> value) {
    std::u16string units;
    for (std::size_t i = 0; i + 1 < value.size() && units.size() <= MaxTextUnits; i += 2) {
        char16_t unit = static_cast<char16_t>(Load(value, i, 2));
        if (unit == 0) {
            break;
        }
        units += unit;
    }
    return units.size() > MaxTextUnits ? std::string() : ToUtf8(units);
}

std::array<std::uint16_t, 4> FixedVersion(std::span<const std::uint8_t> value, std::size_t at) {
    std::uint32_t high = Load(value, at, 4);
    std::uint32_t low = Load(value, at + 4, 4);
    return {static_cast<std::uint16_t>(high >> 16), static_cast<std::uint16_t>(high),
            static_cast<std::uint16_t>(low >> 16), static_cast<std::uint16_t>(low)};
}

void ReadVersionResource(std::span<const std::uint8_t> resource, ProgramInfo& info) {
    std::optional<VersionBlock> root = ReadBlock(resource);
    if (!root || root->key != u"VS_VERSION_INFO") {
        return;
    }
    // VS_FIXEDFILEINFO: its signature, the structure's version, then the file and product
    // versions as two 32-bit halves each.
    if (root->value.size() >= 52 && Load(root->value, 0, 4) == 0xFEEF04BDu) {
        info.fileVersion = FixedVersion(root->value, 8);
        info.productVersion = FixedVersion(root->value, 16);
    }
    bool tableRead = false;
    ForEachChild(root->children, [&](const VersionBlock& fileInfo) {
        if (fileInfo.key != u"StringFileInfo") {
            return;
        }
        // The first string table (one per language and code page) is the one taken.
        ForEachChild(fileInfo.children, [&](const VersionBlock& table) {
            if (tableRead) {
                return;
            }
            tableRead = true;
            ForEachChild(table.children, [&](const VersionBlock& string) {
                const std::pair<const char16_t*, std::string*> keys[] = {
                    {u"CompanyName", &info.company},
                    {u"ProductName", &info.product},
                    {u"FileDescription", &info.description},
                    {u"LegalCopyright", &info.copyright},
                    {u"FileVersion", &info.fileVersionText},
                    {u"ProductVersion", &info.productVersionText}};
                for (const auto& [key, text] : keys) {
                    if (string.key == key) {
                        *text = Text(string.value);
                    }
                }
            });
        });
    });
}

// An icon group (GRPICONDIR: reserved, type 1, count, then 14-byte entries that name an
// RT_ICON resource each) becomes an .ico file: the same header, 16-byte entries with the
// images' offsets, then the images.
std::vector<std::uint8_t> IconFile(const PeImage& image) {
    std::span<const std::uint8_t> group = image.Resource(ResourceTypeGroupIcon, std::nullopt);
    if (group.size() < 6 || Load(group, 0, 2) != 0 || Load(group, 2, 2) != 1) {
        return {};
    }
    std::uint32_t count = Load(group, 4, 2);
    if (count == 0 || count > MaxIconImages || group.size() < 6 + 14 * std::size_t{count}) {
        return {};
    }
    // A group that names one image twice would carry it twice.
    std::vector<std::uint32_t> ids;
    for (std::uint32_t i = 0; i < count; ++i) {
        ids.push_back(Load(group, 6 + 14 * std::size_t{i} + 12, 2));
    }
    std::sort(ids.begin(), ids.end());
    if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) {
        return {};
    }
    std::vector<std::uint8_t> icon(group.begin(), group.begin() + 6);
    std::vector<std::span<const std::uint8_t>> images;
    std::size_t offset = 6 + 16 * std::size_t{count};
    for (std::uint32_t i = 0; i < count; ++i) {
        std::span<const std::uint8_t> entry = group.subspan(6 + 14 * std::size_t{i}, 14);
        std::span<const std::uint8_t> data = image.Resource(ResourceTypeIcon, Load(entry, 12, 2));
        if (data.empty() || offset + data.size() > MaxIconFileBytes) {
            return {};
        }
        icon.insert(icon.end(), entry.begin(), entry.begin() + 8);
        AppendLittleEndian(icon, data.size(), 4);
        AppendLittleEndian(icon, offset, 4);
        offset += data.size();
        images.push_back(data);
    }
    for (std::span<const std::uint8_t> data : images) {
        icon.insert(icon.end(), data.begin(), data.end());
    }
    return IconFileProblem(icon) ? std::vector<std::uint8_t>() : icon;
}

} // namespace

std::optional<std::string> IconFileProblem(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > MaxIconFileBytes) {
        return "it is larger than " + std::to_string(MaxIconFileBytes >> 20) + " MiB";
    }
    if (bytes.size() < 6 || Load(bytes, 0, 2) != 0 || Load(bytes, 2, 2) != 1) {
        return "it does not begin with an icon directory";
    }
    const std::size_t count = Load(bytes, 4, 2);
    if (count == 0) {
        return "its icon directory lists no image";
    }
    if (count > MaxIconImages) {
        return "its icon directory lists " + std::to_string(count) + " images, more than " +
               std::to_string(MaxIconImages);
    }
    const std::size_t imagesStart = 6 + 16 * count;
    if (bytes.size() < imagesStart) {
        return "its icon directory lists " + std::to_string(count) +
               " images but the file ends inside the list";
    }
    struct Image {
        std::uint64_t offset, size;
        std::size_t number;
    };
    std::vector<Image> images;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = 6 + 16 * i;
        const std::uint64_t size = Load(bytes, entry + 8, 4);
        const std::uint64_t offset = Load(bytes, entry + 12, 4);
        const std::string image = "image " + std::to_string(i + 1) + " of " +
                                  std::to_string(count) + " (" + std::to_string(size) +
                                  " bytes at offset " + std::to_string(offset) + ")";
        if (size == 0 || offset + size > bytes.size()) {
            return image + " does not lie within the file's " + std::to_string(bytes.size()) +
                   " bytes";
        }
        if (offset < imagesStart) {
            return image + " overlaps the icon directory, which ends at offset " +
                   std::to_string(imagesStart);
        }
        images.push_back({offset, size, i + 1});
    }
    std::sort(images.begin(), images.end(), [](const Image& a, const Image& b) {
        return a.offset != b.offset ? a.offset < b.offset : a.number < b.number;
    });
    for (std::size_t i = 1; i < images.size(); ++i) {
        const Image& before = images[i - 1];
        if (images[i].offset < before.offset + before.size) {
            const auto [first, second] = std::minmax(before.number, images[i].number);
            return "images " + std::to_string(first) + " and " + std::to_string(second) + " of " +
                   std::to_string(count) + " overlap (an image named twice would be carried twice)";
        }
    }
    return std::nullopt;
}

std::optional<ProgramInfo> ReadProgramInfo(std::span<const std::uint8_t> file) {
    std::optional<PeImage> image = PeImage::Read(file);
    if (!image) {
        return std::nullopt;
    }
    ProgramInfo info;
    info.subsystem = image->Subsystem();
    ReadVersionResource(image->Resource(ResourceTypeVersion, std::nullopt), info);
    info.icon = IconFile(*image);
    return info;
}

} // namespace pyxaro::packer
