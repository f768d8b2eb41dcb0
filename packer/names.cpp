// Archive names: UTF-8 folder paths become backslash-separated UTF-16 names, and a name that
// Windows could not create, or would confuse with another, is refused before anything is
// written.
#include "packer/names.h"

#include "packer/quote.h"

#include <algorithm>
#include <array>
#include <map>
#include <tuple>

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "payload/format.h"

namespace pyxaro::packer {

// Decodes one code point at a time; DecodeUtf8 returns the bytes it used, and 0 on a bad sequence
// makes the whole result empty. The reserve is enough because a code point never takes more UTF-16
// units than UTF-8 bytes.
std::optional<std::u16string> ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        char32_t cp = 0;
        std::size_t length = DecodeUtf8(utf8, cp);
        if (length == 0) {
            return std::nullopt;
        }
        // Beyond the BMP a surrogate pair is written: U+1F600 minus 0x10000 is 0xF600, whose high
        // ten bits give 0xD83D and low ten bits 0xDE00.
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

// Joins the path's components with backslashes, each converted with ToUtf16; one component that is
// not valid UTF-8 refuses the whole path, and an empty path gives an empty name.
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

namespace {

// Only a-z are folded, so any other letter stays as it is.
char16_t AsciiUpper(char16_t c) {
    return c >= u'a' && c <= u'z' ? c - 0x20 : c;
}

// Device names that Windows opens instead of a file, in any directory and with any extension.
bool IsReservedDeviceName(std::u16string_view component) {
    // The part before the first dot, without trailing spaces, is compared, so "con .txt" yields
    // "CON" and counts as a device.
    std::u16string_view base = component.substr(0, component.find(u'.'));
    while (!base.empty() && base.back() == u' ') {
        base.remove_suffix(1);
    }
    std::u16string upper;
    for (char16_t c : base) {
        upper += AsciiUpper(c);
    }
    if (upper == u"CON" || upper == u"PRN" || upper == u"AUX" || upper == u"NUL") {
        return true;
    }
    // Only a digit 1-9 or one of the three superscripts after COM or LPT makes a device name, so
    // "COM0" and "COM10" are allowed.
    if (upper.size() == 4 && (upper.starts_with(u"COM") || upper.starts_with(u"LPT"))) {
        // The superscript digits count as well on Windows.
        char16_t digit = upper[3];
        return (digit >= u'1' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' ||
               digit == u'\u00B3';
    }
    return false;
}

} // namespace

// Returns the first problem found, as text for a message, or nothing for a name the checks accept.
// The whole-name checks come first, then each backslash-separated component in turn, so a trailing
// or doubled backslash shows up as an empty component.
std::optional<std::string> EntryNameProblem(std::u16string_view name) {
    if (name.empty()) {
        return "the name is empty";
    }
    if (name.size() > MaxEntryNameUnits) {
        return "the name is " + std::to_string(name.size()) +
               " UTF-16 code units long, more than " + std::to_string(MaxEntryNameUnits);
    }
    if (name.front() == u'\\') {
        return "the name starts with a backslash";
    }
    std::size_t start = 0;
    while (true) {
        std::size_t end = name.find(u'\\', start);
        std::u16string_view component =
            name.substr(start, end == std::u16string_view::npos ? end : end - start);
        if (component.empty()) {
            return "the name has an empty component";
        }
        if (component == u"." || component == u"..") {
            return "the name has a " + Quoted(component) + " component";
        }
        for (char16_t c : component) {
            // The code unit is printed as a decimal number, for example 9 for a tab.
            if (c < 0x20) {
                return "the name contains the control character " + std::to_string(c) +
                       ", which Windows forbids in file names";
            }
            if (c == u':') {
                return "the name contains ':', which Windows reads as a drive or a stream";
            }
            // The backslash is not in this set because it already separates the components.
            if (std::u16string_view(u"<>\"/|?*").find(c) != std::u16string_view::npos) {
                return "the name contains " + Quoted(std::u16string_view(&c, 1)) +
                       ", which Windows forbids in file names";
            }
        }
        if (IsReservedDeviceName(component)) {
            return "its component " + Quoted(component) + " is a device name on Windows";
        }
        if (component.back() == u'.' || component.back() == u' ') {
            return "its component " + Quoted(component) + " ends in a " +
                   (component.back() == u'.' ? "dot" : "space") + ", which Windows drops";
        }
        if (end == std::u16string_view::npos) {
            return std::nullopt;
        }
        start = end + 1;
    }
}

// Folds a name to upper case code point by code point with ICU's simple mapping and re-encodes it,
// so "Readme.TXT" and "README.txt" give the same key; Add and the children map compare names by
// this key.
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

namespace {

// One component of the folder tree that the names make, folded: a folder or a file.
struct TreeNode {
    // An index as counted by NameSet::Add, so the position of that name in the order it was added.
    std::size_t entry = 0;    // the first name that made it
    std::u16string component; // as that name has it
    std::uint32_t folder = 0; // the node of the folder that holds it; 0 is the root
    bool file = false;
};

// ASCII letters, digits and the listed punctuation; every other character, including every
// non-ASCII one, is refused.
bool IsShortNameCharacter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
           (c < 0x80 &&
            std::u16string_view(u"!#$%&'()-@^_`{}~").find(c) != std::u16string_view::npos);
}

// A character as a short name holds it: in upper case, or '_' when it cannot hold it.
char16_t ShortNameCharacter(char16_t c) {
    return IsShortNameCharacter(c) ? AsciiUpper(c) : u'_';
}

bool IsHexDigit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
}

// Only the first dot splits, so "a.b.c" has the extension "b.c", which fails because '.' is not a
// short-name character. A component that is already a valid short name gets no separate alias and
// makes no alias keys.
bool IsValidShortName(std::u16string_view component) {
    std::size_t dot = component.find(u'.');
    std::u16string_view base = component.substr(0, dot);
    std::u16string_view extension =
        dot == std::u16string_view::npos ? std::u16string_view() : component.substr(dot + 1);
    if (base.empty() || base.size() > 8 || extension.size() > 3 ||
        (dot != std::u16string_view::npos && extension.empty())) {
        return false;
    }
    return std::all_of(base.begin(), base.end(), IsShortNameCharacter) &&
           std::all_of(extension.begin(), extension.end(), IsShortNameCharacter);
}

using ShortBase = std::array<char16_t, 6>;      // zero-padded
using ShortExtension = std::array<char16_t, 3>; // zero-padded

// The base and extension from which Windows would make the short alias of a long component.
void ShortParts(std::u16string_view component, ShortBase& base, ShortExtension& extension) {
    // Leading dots are dropped and the last dot splits. "My File.txt" gives base MYFILE and
    // extension TXT, spaces skipped; ".profile" gives base PROFIL and no extension.
    base = {};
    extension = {};
    while (!component.empty() && component.front() == u'.') {
        component.remove_prefix(1);
    }
    std::size_t dot = component.rfind(u'.');
    std::u16string_view long_base = component.substr(0, dot);
    std::size_t n = 0;
    for (char16_t c : long_base) {
        if (c != u' ' && c != u'.' && n < base.size()) {
            base[n++] = ShortNameCharacter(c);
        }
    }
    if (dot != std::u16string_view::npos) {
        n = 0;
        for (char16_t c : component.substr(dot + 1)) {
            if (c != u' ' && n < extension.size()) {
                extension[n++] = ShortNameCharacter(c);
            }
        }
    }
}

// A component of the shape B~N[.E] as its B and E; false for any other.
bool AliasParts(std::u16string_view component, ShortBase& base, std::size_t& baseLength,
                ShortExtension& extension) {
    // The tilde must sit at positions 1-6 of a stem of at most 8 characters and be followed only
    // by digits, so "MYFILE~1.TXT" gives base MYFILE, length 6, and extension TXT.
    std::size_t dot = component.find(u'.');
    std::u16string_view stem = component.substr(0, dot);
    std::u16string_view ext =
        dot == std::u16string_view::npos ? std::u16string_view() : component.substr(dot + 1);
    std::size_t tilde = stem.rfind(u'~');
    if (tilde == std::u16string_view::npos || tilde == 0 || tilde > 6 || stem.size() > 8 ||
        tilde + 1 == stem.size() || ext.size() > 3 ||
        (dot != std::u16string_view::npos && ext.empty())) {
        return false;
    }
    std::u16string_view number = stem.substr(tilde + 1);
    if (!std::all_of(number.begin(), number.end(),
                     [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
        return false;
    }
    auto plain = [](char16_t c) { return c != u' ' && c != u'.'; };
    if (!std::all_of(stem.begin(), stem.end(), plain) ||
        !std::all_of(ext.begin(), ext.end(), plain)) {
        return false;
    }
    base = {};
    extension = {};
    baseLength = tilde;
    std::transform(stem.begin(), stem.begin() + tilde, base.begin(), ShortNameCharacter);
    std::transform(ext.begin(), ext.end(), extension.begin(), ShortNameCharacter);
    return true;
}

// What the long components of each folder can give as a short alias: one key for each prefix
// of the extension that the alias may carry, the base's first 6 characters after it.
struct AliasKey {
    // The defaulted comparison orders by folder, extension, base and then node, so the keys of one
    // folder and extension sit together and those sharing a base prefix are contiguous.
    std::uint32_t folder;
    ShortExtension extension;
    ShortBase base;
    std::uint32_t node;
    auto operator<=>(const AliasKey&) const = default;
};

} // namespace

struct NameSet::Tree {
    // Node 0 is the root; children maps a parent node and a folded component to the node index,
    // and names counts every Add, clashing or not.
    std::vector<TreeNode> nodes = std::vector<TreeNode>(1);
    std::map<std::pair<std::uint32_t, std::u16string>, std::uint32_t> children;
    std::size_t names = 0;
};

NameSet::NameSet() : tree_(std::make_unique<Tree>()) {}
NameSet::~NameSet() = default;

std::optional<NameClash> NameSet::Add(std::u16string_view name) {
    // A lookup costs the length of one component, so a name costs its length (times the map's
    // logarithm), however deep it goes.
    const std::size_t index = tree_->names++;
    std::vector<TreeNode>& nodes = tree_->nodes;
    std::uint32_t folder = 0;
    for (std::size_t start = 0;;) {
        // min turns npos into the name's size, so the last component is recognised by its end.
        const std::size_t end = std::min(name.find(u'\\', start), name.size());
        const bool last = end == name.size();
        const std::u16string_view component = name.substr(start, end - start);
        // The value offered is the index the new node would take, so at->second is the node's
        // index whether it was just added or already there.
        auto [at, added] = tree_->children.try_emplace({folder, CollisionKey(component)},
                                                       static_cast<std::uint32_t>(nodes.size()));
        if (added) {
            nodes.push_back({index, std::u16string(component), folder, last});
        } else if (const TreeNode& seen = nodes[at->second]; last && seen.file) {
            return NameClash{seen.entry, index,
                             "have the same name on Windows, where case is ignored"};
        } else if (last || seen.file) {
            const char* reason =
                "clash on Windows: the first is a file where the second needs a directory";
            return seen.file ? NameClash{seen.entry, index, reason}
                             : NameClash{index, seen.entry, reason};
        }
        if (last) {
            return std::nullopt;
        }
        folder = at->second;
        start = end + 1;
    }
}

NameClashes NameSet::ShortAliasClashes(std::size_t maxFound) const {
    // The keys of the long components sorted, so that each alias-shaped component finds the
    // long ones it could stand for by one binary search.
    const std::vector<TreeNode>& nodes = tree_->nodes;
    std::vector<AliasKey> keys;
    // Node 0 is skipped because the root has no component.
    for (std::uint32_t n = 1; n < nodes.size(); ++n) {
        if (IsValidShortName(nodes[n].component)) {
            continue;
        }
        AliasKey key{nodes[n].folder, {}, {}, n};
        ShortExtension extension;
        ShortParts(nodes[n].component, key.base, extension);
        for (std::size_t length = 0; length <= extension.size(); ++length) {
            // The zero padding ends the extension, so "TX" pushes keys for "", "T" and "TX", then
            // stops.
            if (length > 0 && extension[length - 1] == 0) {
                break;
            }
            std::copy_n(extension.begin(), length, key.extension.begin());
            keys.push_back(key);
        }
    }
    std::sort(keys.begin(), keys.end());
    auto longFor = [&](std::uint32_t alias, const ShortExtension& extension, const ShortBase& base,
                       std::size_t baseLength) -> const TreeNode* {
        const std::uint32_t folder = nodes[alias].folder;
        // Node 0 puts the search at the first key of that folder, extension and base, ahead of any
        // key with a longer base that shares the alias's prefix.
        auto at = std::lower_bound(keys.begin(), keys.end(), AliasKey{folder, extension, base, 0});
        // The alias itself may be among them once (a name that is not a valid short name).
        for (int tries = 0; tries < 2 && at != keys.end(); ++tries, ++at) {
            if (at->folder != folder || at->extension != extension ||
                !std::equal(base.begin(), base.begin() + baseLength, at->base.begin())) {
                return nullptr;
            }
            if (at->node != alias) {
                return &nodes[at->node];
            }
        }
        return nullptr;
    };
    NameClashes clashes;
    for (std::uint32_t n = 1; n < nodes.size(); ++n) {
        ShortBase base;
        ShortExtension extension;
        std::size_t baseLength = 0;
        if (!AliasParts(nodes[n].component, base, baseLength, extension)) {
            continue;
        }
        const TreeNode* found = longFor(n, extension, base, baseLength);
        // When no long component matches the whole base and it ends in four hex digits, those four
        // are dropped and the remaining head is matched. "AB12F3~1" is tried as base AB12F3 and
        // then as AB.
        if (!found && baseLength >= 5 &&
            std::all_of(base.begin() + baseLength - 4, base.begin() + baseLength, IsHexDigit)) {
            ShortBase head{};
            std::copy_n(base.begin(), baseLength - 4, head.begin());
            found = longFor(n, extension, head, baseLength - 4);
        }
        if (found) {
            // Every match is counted in total, but only the first maxFound are kept.
            if (clashes.found.size() < maxFound) {
                clashes.found.push_back({found->entry, nodes[n].entry,
                                         "clash on Windows: " + Quoted(nodes[n].component) +
                                             " could be the short (8.3) name of " +
                                             Quoted(found->component)});
            }
            ++clashes.total;
        }
    }
    return clashes;
}

// Names are added in the given order, so the indexes in each clash are positions in names. Clashes
// from Add come first; the alias search may only add as many as are still allowed under maxFound.
NameClashes FindNameClashes(std::span<const std::u16string_view> names, std::size_t maxFound) {
    NameSet set;
    NameClashes clashes;
    for (std::u16string_view name : names) {
        if (std::optional<NameClash> clash = set.Add(name)) {
            if (clashes.found.size() < maxFound) {
                clashes.found.push_back(std::move(*clash));
            }
            ++clashes.total;
        }
    }
    // This subtraction cannot go below zero because found never exceeds maxFound.
    NameClashes aliases = set.ShortAliasClashes(maxFound - clashes.found.size());
    clashes.total += aliases.total;
    for (NameClash& clash : aliases.found) {
        clashes.found.push_back(std::move(clash));
    }
    return clashes;
}

} // namespace pyxaro::packer
