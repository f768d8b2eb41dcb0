// Archive names: UTF-8 folder paths become backslash-separated UTF-16 names, and a name that
// Windows could not create, or would confuse with another, is refused before anything is
// written.
#include "packer/names.h"

#include "packer/quote.h"

#include <array>

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "payload/entry_name.h"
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

std::optional<std::string> EntryNameProblem(std::u16string_view name) {
    const EntryNameVerdict verdict = CheckEntryName(name.data(), name.size());
    const std::u16string_view component =
        name.substr(verdict.componentStart, verdict.componentLength);
    const char16_t unit = verdict.unit;
    switch (verdict.fault) {
    case EntryNameFault::None:
        return std::nullopt;
    case EntryNameFault::Empty:
        return "the name is empty";
    case EntryNameFault::TooLong:
        return "the name is " + std::to_string(name.size()) +
               " UTF-16 code units long, more than " + std::to_string(MaxEntryNameUnits);
    case EntryNameFault::LeadingBackslash:
        return "the name starts with a backslash";
    case EntryNameFault::EmptyComponent:
        return "the name has an empty component";
    case EntryNameFault::DotComponent:
        return "the name has a " + Quoted(component) + " component";
    case EntryNameFault::ControlCharacter:
        return "the name contains the control character " + std::to_string(unit) +
               ", which Windows forbids in file names";
    case EntryNameFault::Colon:
        return "the name contains ':', which Windows reads as a drive or a stream";
    case EntryNameFault::ForbiddenCharacter:
        return "the name contains " + Quoted(std::u16string_view(&unit, 1)) +
               ", which Windows forbids in file names";
    case EntryNameFault::DeviceName:
        return "its component " + Quoted(component) + " is a device name on Windows";
    case EntryNameFault::TrailingDotOrSpace:
        return "its component " + Quoted(component) + " ends in a " +
               (unit == u'.' ? "dot" : "space") + ", which Windows drops";
    }
    return "the name cannot be unpacked on Windows";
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
