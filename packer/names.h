// Archive names: a folder's UTF-8 paths as the backslash-separated UTF-16 names of the archive,
// and the names that Windows could not create or would confuse with another.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "packer/utf8.h"

namespace pyxaro::packer {

// UTF-8 to UTF-16 (and back with ToUtf8 in packer/utf8.h). ToUtf16 returns nothing for text
// that is not valid UTF-8 (overlong forms, surrogates, truncated sequences).
std::optional<std::u16string> ToUtf16(std::string_view utf8);

// The archive name of a path relative to the packed folder: its components joined by
// backslashes. Nothing for a component that is not valid UTF-8.
std::optional<std::u16string> ArchiveName(const std::filesystem::path& relative);

// Why an archive name cannot be unpacked on Windows, or nothing when it is fine: empty or "."
// or ".." components, a leading backslash, characters Windows forbids (< > : " / | ? * and
// the control characters 1-31; ':' also rules out drives and streams), reserved device names
// with or without an extension, a trailing dot or space in a component, or more than 1023
// code units.
std::optional<std::string> EntryNameProblem(std::u16string_view name);

// The key under which two names collide on Windows, which ignores case by a one-to-one
// uppercase table: every character is replaced by its simple uppercase mapping as ICU's
// Unicode data gives it (so 'ß' stays itself, and 'ς' becomes 'Σ' like 'σ').
std::u16string CollisionKey(std::u16string_view name);

// Two names of one archive that Windows would take for one file or folder.
struct NameClash {
    std::size_t first = 0;  // index of the earlier name, or of the long name of a short alias
    std::size_t second = 0; // index of the other name
    std::string reason;     // completes "<first> and <second> ...", names escaped
};

struct NameClashes {
    std::vector<NameClash> found; // at most the number asked for
    std::size_t total = 0;        // all that were found
};

// The rules of a set of archive names (each of which passes EntryNameProblem) as one folder
// tree on Windows, where a later name would land on an earlier one:
//  - two names that fold to the same name (CollisionKey);
//  - a file whose folded name is a folder that another name needs;
//  - a component that could be the short (8.3) alias that Windows gives another component of
//    the same folder. Windows makes a short alias for a name that is not itself a valid 8.3
//    name: the name without leading dots, its base (before the last dot) without spaces and
//    dots, its extension (after the last dot) without spaces, both in upper case with every
//    character that a short name cannot hold as '_'; then the first (at most) 6 characters of
//    the base, '~', a number, and '.' with the first (at most) 3 characters of the extension;
//    after a few numbers the base becomes its first 2 characters and 4 hexadecimal digits.
//    Which number a name gets depends on the order of creation, so the rule is conservative:
//    a component of the shape B~N or B~N.E (B of 1 to 6 characters, N digits, B~N at most 8
//    characters, E up to 3, none of them a space or a dot) clashes with every other component
//    of its folder that is not a valid 8.3 name when B, read as above, begins that component's
//    base (or, when B ends in 4 hexadecimal digits, what comes before them does) and E begins
//    its extension. A valid 8.3 name here is 1 to 8 characters, at most one dot and 1 to 3
//    characters after it, all of them ASCII letters, digits or ! # $ % & ' ( ) - @ ^ _ ` { } ~.
// The names are added one at a time, so that a walk can stop at the first clashes; the short
// aliases are found once all are in. Each name costs its length times a logarithm of the
// set's size, however deep or alike the names are; the set keeps a copy of each distinct
// component twice.
class NameSet {
  public:
    NameSet();
    ~NameSet();
    NameSet(const NameSet&) = delete;
    NameSet& operator=(const NameSet&) = delete;

    // Adds the next name (its index is the number of names added before it): a clash of the
    // first two rules with an earlier name, or nothing.
    std::optional<NameClash> Add(std::u16string_view name);

    // The short-alias clashes among all names added, at most maxFound of them kept.
    NameClashes ShortAliasClashes(std::size_t maxFound) const;

  private:
    struct Tree;
    std::unique_ptr<Tree> tree_;
};

// Every clash of a whole set: the first two rules in the order of the names, then the short
// aliases; at most maxFound kept.
NameClashes FindNameClashes(std::span<const std::u16string_view> names,
                            std::size_t maxFound = 1000);

} // namespace pyxaro::packer
