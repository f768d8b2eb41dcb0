/*
 * Makes names printable: each code point is decoded, from UTF-8 by DecodeUtf8 or from UTF-16 by
 * NextCodePoint, then appended as UTF-8 unless NeedsEscape picks it out, in which case
 * AppendEscape writes a hex escape sized to its value. A UTF-8 byte that does not decode is
 * escaped on its own. Quoted only wraps the result of Escaped in single quotes.
 */
#include "packer/quote.h"

#include <cstdio>

#include <unicode/uchar.h>

#include "packer/utf8.h"

namespace pyxaro::packer {

namespace {

// Characters that change what a terminal shows rather than showing themselves.
bool NeedsEscape(char32_t cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) {
        return true; // only a lone surrogate gets here
    }
    // ICU's general category decides: controls such as ESC or a newline, format characters such as
    // U+202E, and the two Unicode separators are escaped.
    switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
        return true;
    default:
        return false;
    }
}

void AppendEscape(std::string& out, char32_t value) {
    char text[16];
    if (value < 0x100) {
        std::snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned>(value));
    } else if (value < 0x10000) {
        std::snprintf(text, sizeof text, "\\u%04X", static_cast<unsigned>(value));
    } else {
        std::snprintf(text, sizeof text, "\\U%08X", static_cast<unsigned>(value));
    }
    out += text;
}

void AppendShown(std::string& out, char32_t cp) {
    if (NeedsEscape(cp)) {
        AppendEscape(out, cp);
    } else {
        AppendUtf8(out, cp);
    }
}

} // namespace

std::string Escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t cp = 0;
        std::size_t length = DecodeUtf8(text, cp);
        // A zero length is taken as a byte that starts no valid sequence: only that byte is
        // escaped and consumed, so decoding resumes at the next byte.
        if (length == 0) {
            AppendEscape(out, static_cast<unsigned char>(text[0]));
            length = 1;
        } else {
            AppendShown(out, cp);
        }
        text.remove_prefix(length);
    }
    return out;
}

std::string Escaped(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // The loop has no increment of its own: it relies on NextCodePoint moving i past what it
        // read.
        AppendShown(out, NextCodePoint(text, i));
    }
    return out;
}

// Built by appending: GCC 12 warns falsely (-Wrestrict) about "'" + std::string at -O2.
std::string Quoted(std::string_view text) {
    std::string quoted = "'";
    quoted += Escaped(text);
    quoted += '\'';
    return quoted;
}

std::string Quoted(std::u16string_view text) {
    std::string quoted = "'";
    quoted += Escaped(text);
    quoted += '\'';
    return quoted;
}

} // namespace pyxaro::packer
