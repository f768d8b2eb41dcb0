// Which folders beside a TargetDirectory are versions of the same application, and the names
// they take while they are being removed. No Win32 here: the launcher, the build command's
// checks and the native tests all use these same functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/wide.h"

// A four-part version as the settings accept it: four dot-separated parts of 1 to 5 decimal
// digits, each from 0 to 65535 ("1.6.0.0", "10.0.19041.1"). Templated on the character type so
// that the build command checks its narrow settings with the same rule.
template <class Char> bool IsFourPartVersion(const Char* text) {
    int parts = 0;
    const Char* at = text;
    for (;;) {
        std::uint32_t value = 0;
        int digits = 0;
        while (*at >= Char('0') && *at <= Char('9')) {
            if (++digits > 5) {
                return false;
            }
            value = value * 10 + static_cast<std::uint32_t>(*at - Char('0'));
            ++at;
        }
        if (digits == 0 || value > 65535) {
            return false;
        }
        ++parts;
        if (*at == 0) {
            return parts == 4;
        }
        if (*at != Char('.') || parts == 4) {
            return false;
        }
        ++at;
    }
}

// Whether a target spec ends in a path component that is exactly the {VERSION} variable
// (its name without regard to case), so that the folders beside the TargetDirectory are the
// other versions of the same application.
template <class Char> bool TargetSpecEndsInVersion(const Char* spec) {
    constexpr char Tail[] = "\\{VERSION}";
    constexpr std::size_t TailLength = sizeof Tail - 1;
    std::size_t length = 0;
    while (spec[length] != 0) {
        ++length;
    }
    if (length < TailLength) {
        return false;
    }
    const Char* end = spec + (length - TailLength);
    for (std::size_t i = 0; i < TailLength; ++i) {
        Char c = end[i];
        if (c >= Char('a') && c <= Char('z')) {
            c = static_cast<Char>(c - Char('a') + Char('A'));
        }
        if (c != static_cast<Char>(Tail[i])) {
            return false;
        }
    }
    return true;
}

// The name a version folder takes just before it is removed: "<version>.removing-<tag>", tag
// in hexadecimal. It is not a version, so a folder that could only be removed in part is never
// taken for an installed version, and the next start finds it by this form and removes it.
inline constexpr std::size_t RemovalNameCapacity = 64;
inline constexpr char RemovalMarker[] = ".removing-";

// Writes the removal name of the version folder `version` with the tag into name
// (RemovalNameCapacity units). False, with name empty, when version is not a four-part version.
bool MakeRemovalName(const WideChar* version, std::uint32_t tag, WideChar* name);

// Whether a folder name has the form that MakeRemovalName gives.
bool IsRemovalName(const WideChar* name);
