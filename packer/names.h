// Archive names: a folder's UTF-8 paths as the backslash-separated UTF-16 names of the archive,
// and the names that Windows could not create or would confuse with another.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "packer/utf8.h"

namespace pyxaro::packer {

// UTF-8 to UTF-16 (and back with ToUtf8 in packer/utf8.h). ToUtf16 returns nothing for text
// that is not valid UTF-8 (overlong forms, surrogates, truncated sequences).
std::optional<std::u16string> ToUtf16(std::string_view utf8);

// The archive name of a path relative to the packed folder: its components joined by
// backslashes. Nothing for a component that is not valid UTF-8.
std::optional<std::u16string> ArchiveName(const std::filesystem::path& relative);

// Why an archive name cannot be unpacked on Windows, in words, or nothing when it is fine: the
// verdict of the one rule that the launcher applies too (CheckEntryName, payload/entry_name.h).
std::optional<std::string> EntryNameProblem(std::u16string_view name);

// The key under which two names collide on Windows, which ignores case by a one-to-one
// uppercase table: every character is replaced by its simple uppercase mapping as ICU's
// Unicode data gives it (so 'ß' stays itself, and 'ς' becomes 'Σ' like 'σ').
std::u16string CollisionKey(std::u16string_view name);

} // namespace pyxaro::packer
