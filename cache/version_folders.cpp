#include "cache/version_folders.h"

namespace {

constexpr std::size_t RemovalMarkerLength = sizeof RemovalMarker - 1;
// The longest version is 4 parts of 5 digits and 3 dots; the tag has at most 8 digits.
static_assert(23 + RemovalMarkerLength + 8 + 1 <= RemovalNameCapacity);

bool IsHexDigit(WideChar c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

} // namespace

bool MakeRemovalName(const WideChar* version, std::uint32_t tag, WideChar* name) {
    name[0] = 0;
    if (!IsFourPartVersion(version)) {
        return false;
    }
    std::size_t n = 0;
    for (; version[n] != 0; ++n) {
        name[n] = version[n];
    }
    for (std::size_t i = 0; i < RemovalMarkerLength; ++i) {
        name[n++] = static_cast<WideChar>(RemovalMarker[i]);
    }
    int shift = 28;
    while (shift > 0 && ((tag >> shift) & 0xF) == 0) {
        shift -= 4;
    }
    for (; shift >= 0; shift -= 4) {
        name[n++] = static_cast<WideChar>("0123456789abcdef"[(tag >> shift) & 0xF]);
    }
    name[n] = 0;
    return true;
}

bool IsRemovalName(const WideChar* name) {
    // The version part is at most 23 characters and ".removing" 9 more; copy them out to check
    // the version with the same rule.
    WideChar version[33];
    std::size_t n = 0;
    for (; name[n] != 0 && name[n] != '-'; ++n) {
        if (n + 1 >= sizeof version / sizeof version[0]) {
            return false;
        }
        version[n] = name[n];
    }
    // What precedes the hyphen must end in the marker without its hyphen, ".removing".
    constexpr std::size_t DotPartLength = RemovalMarkerLength - 1;
    if (name[n] != '-' || n <= DotPartLength) {
        return false;
    }
    std::size_t versionLength = n - DotPartLength;
    for (std::size_t i = 0; i < DotPartLength; ++i) {
        if (version[versionLength + i] != static_cast<WideChar>(RemovalMarker[i])) {
            return false;
        }
    }
    version[versionLength] = 0;
    if (!IsFourPartVersion(version)) {
        return false;
    }
    const WideChar* tag = name + n + 1;
    std::size_t digits = 0;
    for (; tag[digits] != 0; ++digits) {
        if (digits == 8 || !IsHexDigit(tag[digits])) {
            return false;
        }
    }
    return digits > 0;
}
