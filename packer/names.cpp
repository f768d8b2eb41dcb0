// Archive names: UTF-8 folder paths become backslash-separated UTF-16 names, and a name that
// Windows could not create, or would confuse with another, is refused before anything is
// written.
#include "packer/packer.h"
#include "packer/quote.h"

#include <array>

#include "payload/format.h"

namespace pyxaro::packer {

std::optional<std::u16string> ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        auto lead = static_cast<unsigned char>(utf8[i]);
        char32_t cp = 0;
        std::size_t length = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            cp = lead;
            length = 1;
        } else if ((lead & 0xE0) == 0xC0) {
            cp = lead & 0x1F;
            length = 2;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            cp = lead & 0x0F;
            length = 3;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            cp = lead & 0x07;
            length = 4;
            minimum = 0x10000;
        } else {
            return std::nullopt;
        }
        if (utf8.size() - i < length) {
            return std::nullopt;
        }
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80) {
                return std::nullopt;
            }
            cp = (cp << 6) | (next & 0x3F);
        }
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return std::nullopt;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += length;
    }
    return out;
}

std::string ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::optional<std::u16string> ArchiveName(const std::filesystem::path& relative) {
    std::u16string name;
    for (const auto& component : relative) {
        auto converted = ToUtf16(component.native());
        if (!converted) {
            return std::nullopt;
        }
        if (!name.empty()) {
            name += u'\\';
        }
        name += *converted;
    }
    return name;
}

namespace {

char16_t AsciiUpper(char16_t c) {
    return c >= u'a' && c <= u'z' ? c - 0x20 : c;
}

// Device names that Windows opens instead of a file, in any directory and with any extension.
bool IsReservedDeviceName(std::u16string_view component) {
    std::u16string_view base = component.substr(0, component.find(u'.'));
    while (!base.empty() && base.back() == u' ') {
        base.remove_suffix(1);
    }
    std::u16string upper;
    for (char16_t c : base) {
        upper += AsciiUpper(c);
    }
    if (upper == u"CON" || upper == u"PRN" || upper == u"AUX" || upper == u"NUL") {
        return true;
    }
    if (upper.size() == 4 && (upper.starts_with(u"COM") || upper.starts_with(u"LPT"))) {
        // The superscript digits count as well on Windows.
        char16_t digit = upper[3];
        return (digit >= u'1' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' ||
               digit == u'\u00B3';
    }
    return false;
}

std::string QuotedName(std::u16string_view text) {
    return Quoted(ToUtf8(text));
}

} // namespace

std::optional<std::string> CheckEntryName(std::u16string_view name) {
    if (name.empty()) {
        return "the name is empty";
    }
    if (name.size() > MaxEntryNameUnits) {
        return "the name is " + std::to_string(name.size()) +
               " UTF-16 code units long, more than " + std::to_string(MaxEntryNameUnits);
    }
    if (name.front() == u'\\') {
        return "the name starts with a backslash";
    }
    std::size_t start = 0;
    while (true) {
        std::size_t end = name.find(u'\\', start);
        std::u16string_view component =
            name.substr(start, end == std::u16string_view::npos ? end : end - start);
        if (component.empty()) {
            return "the name has an empty component";
        }
        if (component == u"." || component == u"..") {
            return "the name has a " + QuotedName(component) + " component";
        }
        for (char16_t c : component) {
            if (c < 0x20) {
                return "the name contains the control character " + std::to_string(c) +
                       ", which Windows forbids in file names";
            }
            if (c == u':') {
                return "the name contains ':', which Windows reads as a drive or a stream";
            }
            if (std::u16string_view(u"<>\"/|?*").find(c) != std::u16string_view::npos) {
                return "the name contains " + QuotedName(std::u16string(1, c)) +
                       ", which Windows forbids in file names";
            }
        }
        if (IsReservedDeviceName(component)) {
            return "its component " + QuotedName(component) + " is a device name on Windows";
        }
        if (component.back() == u'.' || component.back() == u' ') {
            return "its component " + QuotedName(component) + " ends in a " +
                   (component.back() == u'.' ? "dot" : "space") + ", which Windows drops";
        }
        if (end == std::u16string_view::npos) {
            return std::nullopt;
        }
        start = end + 1;
    }
}

namespace {

char16_t FoldUnit(char16_t c) {
    if (c < 0x80) {
        return AsciiUpper(c);
    }
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) { // Latin-1 letters
        return c - 0x20;
    }
    if (c == 0xFF) {
        return 0x178;
    }
    // Latin Extended-A: pairs with the capital first, except for the ranges that start with
    // an odd capital; dotless i, kra, n preceded by apostrophe and long s stand alone.
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) {
        return c & ~char16_t{1};
    }
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) {
        return (c & 1) ? c : c - 1;
    }
    if (c == 0x3C2) { // final sigma
        return 0x3A3;
    }
    if (c >= 0x3B1 && c <= 0x3C9) { // Greek
        return c - 0x20;
    }
    if (c >= 0x430 && c <= 0x44F) { // Cyrillic
        return c - 0x20;
    }
    if (c >= 0x450 && c <= 0x45F) {
        return c - 0x50;
    }
    return c;
}

} // namespace

std::u16string CollisionKey(std::u16string_view name) {
    std::u16string key(name);
    for (char16_t& c : key) {
        c = FoldUnit(c);
    }
    return key;
}

std::uint32_t StoredChecksum(std::uint32_t crc, std::uint64_t size) {
    return crc == 0 && size > 0 ? 1 : crc;
}

} // namespace pyxaro::packer
