// How the packer's messages name a file: in single quotes.
#pragma once

#include <string>
#include <string_view>

namespace pyxaro::packer {

// Built by appending: GCC 12 warns falsely (-Wrestrict) about "'" + std::string at -O2.
inline std::string Quoted(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '\'';
    quoted += text;
    quoted += '\'';
    return quoted;
}

} // namespace pyxaro::packer
