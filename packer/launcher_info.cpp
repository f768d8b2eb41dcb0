// The settings that a launcher carries, read back from its executable: the subsystem from the
// PE header, and the build settings from the resource that the build writes for them. Every
// offset comes from the file, so every read is checked against its size.
#include "packer/launcher_info.h"

#include "packer/pe_image.h"
#include "packer/utf8.h"

namespace pyxaro::packer {

std::optional<LauncherInfo> ReadLauncherInfo(std::span<const std::uint8_t> file) {
    std::optional<PeImage> image = PeImage::Read(file);
    if (!image) {
        return std::nullopt;
    }
    LauncherInfo info;
    info.subsystem = image->Subsystem();
    std::span<const std::uint8_t> data =
        image->Resource(ResourceTypeRcData, LauncherSettingsResourceId);
    // UTF-16LE lines KEY=value.
    std::u16string text;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        text += static_cast<char16_t>(data[i] | data[i + 1] << 8);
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
