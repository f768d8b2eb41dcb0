#include "packer/exclude.h"

#include <algorithm>

#include "packer/error.h"
#include "packer/names.h"
#include "packer/quote.h"

namespace pyxaro::packer {

namespace {

bool IsSeparator(char16_t c) {
    return c == u'/' || c == u'\\';
}

// One component against one pattern component with '*' and '?': the classic table over the
// two lengths, so that no pattern of stars takes more than their product.
bool ComponentMatches(std::u16string_view pattern, std::u16string_view name) {
    std::vector<char> row(name.size() + 1, 0);
    std::vector<char> next(name.size() + 1, 0);
    row[0] = 1;
    for (std::size_t j = 1; j <= name.size(); ++j) {
        row[j] = 0;
    }
    for (char16_t p : pattern) {
        next[0] = p == u'*' ? row[0] : 0;
        for (std::size_t j = 1; j <= name.size(); ++j) {
            if (p == u'*') {
                next[j] = row[j] || next[j - 1];
            } else {
                next[j] = row[j - 1] && (p == u'?' || p == name[j - 1]);
            }
        }
        row.swap(next);
    }
    return row[name.size()] != 0;
}

// The pattern's components against the first count components of the name, '**' standing
// for any number of them: a table over the two counts.
bool PartsMatch(const std::vector<std::u16string>& parts,
                const std::vector<std::u16string_view>& name, std::size_t count) {
    // matched[j]: the pattern's components so far match the name's first j components.
    std::vector<char> matched(count + 1, 0);
    std::vector<char> next(count + 1, 0);
    matched[0] = 1;
    for (const std::u16string& part : parts) {
        if (part == u"**") {
            next[0] = matched[0];
            for (std::size_t j = 1; j <= count; ++j) {
                next[j] = matched[j] || next[j - 1];
            }
        } else {
            next[0] = 0;
            for (std::size_t j = 1; j <= count; ++j) {
                next[j] = matched[j - 1] && ComponentMatches(part, name[j - 1]);
            }
        }
        matched.swap(next);
    }
    return matched[count] != 0;
}

} // namespace

ExcludePattern ParseExcludePattern(std::string_view text) {
    ExcludePattern pattern;
    pattern.text = std::string(text);
    const std::optional<std::u16string> units = ToUtf16(text);
    if (!units) {
        throw PackError("--exclude " + Quoted(text) + " is not valid UTF-8");
    }
    if (units->empty()) {
        throw PackError("--exclude is empty");
    }
    if (std::any_of(units->begin(), units->end(),
                    [](char16_t c) { return c < 0x20 || c == 0x7f; })) {
        throw PackError("--exclude " + Quoted(text) + " holds a control character");
    }
    std::u16string_view rest = *units;
    const bool anchored = IsSeparator(rest.front());
    if (anchored) {
        rest.remove_prefix(1);
    }
    if (!rest.empty() && IsSeparator(rest.back())) {
        pattern.foldersOnly = true;
        rest.remove_suffix(1);
    }
    std::vector<std::u16string> parts;
    while (true) {
        std::size_t end = 0;
        while (end < rest.size() && !IsSeparator(rest[end])) {
            ++end;
        }
        const std::u16string_view part = rest.substr(0, end);
        if (part.empty() || part == u"." || part == u"..") {
            throw PackError("--exclude " + Quoted(text) +
                            " has an empty, '.' or '..' component; give a path relative to the "
                            "folder, such as 'build/' or 'docs/**/*.md'");
        }
        // "**" alone is any number of components; within a component it is two stars.
        parts.push_back(part == u"**" ? std::u16string(part) : CollisionKey(part));
        if (end == rest.size()) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    // A single component without a leading separator matches at any depth.
    if (!anchored && parts.size() == 1) {
        parts.insert(parts.begin(), u"**");
    }
    pattern.parts = std::move(parts);
    return pattern;
}

bool Excludes(const ExcludePattern& pattern, std::u16string_view name) {
    const std::u16string key = CollisionKey(name);
    std::vector<std::u16string_view> components;
    std::u16string_view rest = key;
    while (true) {
        const std::size_t end = rest.find(u'\\');
        components.push_back(rest.substr(0, end));
        if (end == std::u16string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    // The file itself (unless the pattern is for folders only), then each folder above it.
    for (std::size_t count = components.size(); count > 0; --count) {
        const bool folder = count < components.size();
        if ((folder || !pattern.foldersOnly) && PartsMatch(pattern.parts, components, count)) {
            return true;
        }
    }
    return false;
}

bool ExcludesAny(const std::vector<ExcludePattern>& patterns, std::u16string_view name) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const ExcludePattern& pattern) { return Excludes(pattern, name); });
}

} // namespace pyxaro::packer
