// How the packer's messages and listings show a name or a path: the names come from folders
// and blocks that anyone may have made, so control and format characters (an escape sequence,
// a newline, a right-to-left override) and bytes that are not UTF-8 never reach the terminal
// as they are. They appear as \xNN (a byte, or a character below U+0100) or \uNNNN / \UNNNNNNNN
// (a character above, or a lone surrogate); everything else is shown unchanged.
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace pyxaro::packer {

// Text from the command line or the file system: UTF-8 where it is valid, bytes elsewhere.
std::string Escaped(std::string_view text);
// An archive name, or any UTF-16 text; a lone surrogate is shown as \uD8xx.
std::string Escaped(std::u16string_view text);

// The same in single quotes, as messages name things.
std::string Quoted(std::string_view text);
std::string Quoted(std::u16string_view text);
// Only a real path takes this overload: a string would be ambiguous between the two views.
template <std::same_as<std::filesystem::path> Path> std::string Quoted(const Path& path) {
    return Quoted(std::string_view(path.native()));
}

// A count with its noun, as every message shows one: "1 file", "2 files".
inline std::string Counted(std::uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

} // namespace pyxaro::packer
