// Archive names: UTF-8 folder paths become backslash-separated UTF-16 names, and a name that
// Windows could not create, or would confuse with another, is refused before anything is
// written.
#include "packer/names.h"

#include "packer/quote.h"

#include <array>

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "payload/format.h"

namespace pyxaro::packer {

std::optional<std::u16string> ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        char32_t cp = 0;
        std::size_t length = DecodeUtf8(utf8, cp);
        if (length == 0) {
            return std::nullopt;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        utf8.remove_prefix(length);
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

} // namespace

std::optional<std::string> EntryNameProblem(std::u16string_view name) {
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
            return "the name has a " + Quoted(component) + " component";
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
                return "the name contains " + Quoted(std::u16string_view(&c, 1)) +
                       ", which Windows forbids in file names";
            }
        }
        if (IsReservedDeviceName(component)) {
            return "its component " + Quoted(component) + " is a device name on Windows";
        }
        if (component.back() == u'.' || component.back() == u' ') {
            return "its component " + Quoted(component) + " ends in a " +
                   (component.back() == u'.' ? "dot" : "space") + ", which Windows drops";
        }
        if (end == std::u16string_view::npos) {
            return std::nullopt;
        }
        start = end + 1;
    }
}

std::u16string CollisionKey(std::u16string_view name) {
    std::u16string key;
    key.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        UChar32 cp = static_cast<UChar32>(NextCodePoint(name, i));
        UChar32 upper = u_toupper(cp);
        if (U_IS_SUPPLEMENTARY(upper)) {
            key += static_cast<char16_t>(U16_LEAD(upper));
            key += static_cast<char16_t>(U16_TRAIL(upper));
        } else {
            key += static_cast<char16_t>(upper);
        }
    }
    return key;
}

} // namespace pyxaro::packer
