/*
 * Checks an entry name one backslash-separated component at a time and stops at the first fault.
 * For each component the checks run in this order: empty, "." or "..", each unit for control,
 * colon and other forbidden characters, device names, then a trailing dot or space. The verdict
 * records the current component before any check, so a fault points at it. A name that passes
 * returns a fresh verdict with zero positions.
 */
#include "payload/entry_name.h"

#include "payload/format.h"

namespace {

WideChar AsciiUpper(WideChar c) {
    // Only ASCII a-z are folded, so every other unit, accented letters included, compares as
    // itself.
    return c >= 'a' && c <= 'z' ? static_cast<WideChar>(c - 'a' + 'A') : c;
}

// Whether the units of text are the ASCII letters of word, in any case.
bool EqualsUpper(const WideChar* text, std::size_t length, const char* word) {
    std::size_t i = 0;
    for (; i < length && word[i] != 0; ++i) {
        if (AsciiUpper(text[i]) != static_cast<WideChar>(word[i])) {
            return false;
        }
    }
    // Both must end together, so "CONX" or "CO" does not match "CON". The word must be given in
    // upper case.
    return i == length && word[i] == 0;
}

bool IsForbidden(WideChar c) {
    for (const char* p = "<>\"/|?*"; *p != 0; ++p) {
        if (c == static_cast<WideChar>(*p)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool IsDeviceName(const WideChar* component, std::size_t length) {
    // Windows looks at the part before the first dot, without the spaces before that dot.
    std::size_t base = 0;
    while (base < length && component[base] != '.') {
        ++base;
    }
    // Example: "con .txt" stops at the dot with base 4, then drops the space to base 3 and matches
    // "CON".
    while (base > 0 && component[base - 1] == ' ') {
        --base;
    }
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (EqualsUpper(component, base, device)) {
            return true;
        }
    }
    // Base 4 means exactly three letters and one digit, so "COM1.log" matches and "COM10" does
    // not.
    if (base == 4 && (EqualsUpper(component, 3, "COM") || EqualsUpper(component, 3, "LPT"))) {
        // The superscript digits count as well on Windows.
        const WideChar digit = component[3];
        return (digit >= '0' && digit <= '9') || digit == 0x00B9 || digit == 0x00B2 ||
               digit == 0x00B3;
    }
    return false;
}

EntryNameVerdict CheckEntryName(const WideChar* name, std::size_t length) {
    EntryNameVerdict verdict;
    if (length == 0) {
        verdict.fault = EntryNameFault::Empty;
        return verdict;
    }
    if (length > MaxEntryNameUnits) {
        verdict.fault = EntryNameFault::TooLong;
        return verdict;
    }
    if (name[0] == '\\') {
        verdict.fault = EntryNameFault::LeadingBackslash;
        return verdict;
    }
    // Runs while start <= length, so a trailing backslash gives a final empty component. For "a\",
    // "a" passes, then units is 0 and the result is EmptyComponent.
    for (std::size_t start = 0; start <= length;) {
        std::size_t end = start;
        while (end < length && name[end] != '\\') {
            ++end;
        }
        const WideChar* component = name + start;
        const std::size_t units = end - start;
        verdict.componentStart = start;
        verdict.componentLength = units;
        auto fault = [&verdict](EntryNameFault f, WideChar unit = 0) {
            verdict.fault = f;
            verdict.unit = unit;
            return verdict;
        };
        if (units == 0) {
            return fault(EntryNameFault::EmptyComponent);
        }
        if (component[0] == '.' && (units == 1 || (units == 2 && component[1] == '.'))) {
            return fault(EntryNameFault::DotComponent);
        }
        for (std::size_t i = 0; i < units; ++i) {
            const WideChar c = component[i];
            if (c < 0x20) {
                return fault(EntryNameFault::ControlCharacter, c);
            }
            if (c == ':') {
                return fault(EntryNameFault::Colon, c);
            }
            if (IsForbidden(c)) {
                return fault(EntryNameFault::ForbiddenCharacter, c);
            }
        }
        if (IsDeviceName(component, units)) {
            return fault(EntryNameFault::DeviceName);
        }
        // units is at least 1 here. "..." passes the dot-component test above and is caught by
        // this one.
        if (component[units - 1] == '.' || component[units - 1] == ' ') {
            return fault(EntryNameFault::TrailingDotOrSpace, component[units - 1]);
        }
        start = end + 1;
    }
    return EntryNameVerdict{};
}
