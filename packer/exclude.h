// Exclusion patterns (--exclude, EXCLUDE): which files of an application folder stay out of the
// archive. One matcher for the build, the pack command and the tests.
//
// A pattern is a path relative to the folder, with '/' or '\' between components:
//  - `*` stands for any run of characters within one component (never a separator), `?` for
//    one character; every other character stands for itself (no escapes, no classes);
//  - a component that is `**` alone stands for any number of components, none included;
//  - a pattern with a separator before its last component (`docs/*.md`) or a leading one
//    (`/build`) is anchored at the folder's top; one without (`*.pyc`, `build/`) matches a
//    file or a folder of that name at any depth;
//  - a pattern that matches a folder leaves out everything below it; a trailing separator
//    (`build/`) makes the pattern match folders only, never a file of that name;
//  - letters match without regard to case, as Windows compares names: the launcher writes
//    onto a file system that cannot hold two names that differ only in case, so a pattern that
//    told them apart would leave out one file Windows could not tell from the other.
// Matching takes time in proportion to the product of the pattern's and the name's lengths.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pyxaro::packer {

struct ExcludePattern {
    std::string text;                  // as given, for messages
    std::vector<std::u16string> parts; // case-folded components; "**" is a component of its own
    bool foldersOnly = false;          // a trailing separator
};

// Reads a pattern; throws PackError for one that is empty, is not UTF-8, holds a control
// character, or has an empty, "." or ".." component.
ExcludePattern ParseExcludePattern(std::string_view text);

// Whether the pattern leaves out the file with this archive name ('\'-separated): it matches
// the name or one of the folders above it.
bool Excludes(const ExcludePattern& pattern, std::u16string_view name);

// Whether any of the patterns does.
bool ExcludesAny(const std::vector<ExcludePattern>& patterns, std::u16string_view name);

} // namespace pyxaro::packer
