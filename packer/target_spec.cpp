/*
 * Checks a target spec with the launcher's own PathSpec scanner. TargetSpecProblem only looks for
 * a token the scanner marks Unknown. RemoveOldVersionsProblem first needs the spec to end in
 * \{VERSION}, then splits it into components with SpecComponents and finds the root: the last
 * component with a machine-decided folder variable, or the share of a "\\server\share" spec. It
 * then requires a component after the root whose fixed text is not only dots and spaces, and
 * refuses any component made only of dots and spaces on the way.
 */
#include "packer/target_spec.h"

#include <algorithm>
#include <vector>

#include "cache/version_folders.h"
#include "packer/quote.h"
#include "packer/utf8.h"
#include "pathspec/scan.h"

namespace pyxaro::packer {
namespace {

// "TEMP, PROGRAM, ..." in the table's order.
std::string KnownVariables() {
    std::string list;
    for (const PathSpecVariableInfo& info : PathSpecVariables) {
        if (!list.empty()) {
            list += ", ";
        }
        list += info.name;
    }
    return list;
}

} // namespace

std::optional<std::string> TargetSpecProblem(const std::u16string& spec) {
    // The scanner reads from spec's character buffer, so spec must stay unchanged while the loop
    // runs.
    PathSpecScanner scanner = StartPathSpecScan(spec.c_str());
    for (;;) {
        PathSpecToken token = NextPathSpecToken(scanner);
        if (token.kind == PathSpecTokenKind::End) {
            return std::nullopt;
        }
        if (token.kind == PathSpecTokenKind::Unknown) {
            // On Unknown, the scanner's name buffer holds the name between the braces, nameLength
            // characters long, which is zero for "{}".
            std::u16string_view name(scanner.name.data(), scanner.nameLength);
            return "unknown variable {" + ToUtf8(name) + "} (known: " + KnownVariables() + ")";
        }
    }
}

namespace {

// A component of a spec between separators, as far as the removal's rule reads it.
struct SpecComponent {
    std::u16string fixed;       // its literal characters and the values of {COMPANY}, {PRODUCT}
    bool root = false;          // it holds a folder variable that the user's machine decides
    bool otherVariable = false; // it holds another variable
};

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

std::vector<SpecComponent> SpecComponents(const std::u16string& spec, std::u16string_view company,
                                          std::u16string_view product) {
    // The vector starts with one empty component, so that text before the first separator has
    // somewhere to go; each separator opens a new one. For example, "\\server\share" gives "", "",
    // "server", "share".
    std::vector<SpecComponent> components(1);
    auto add = [&](char16_t c) {
        if (IsSeparator(c)) {
            components.emplace_back();
        } else {
            components.back().fixed += c;
        }
    };
    PathSpecScanner scanner = StartPathSpecScan(spec.c_str());
    for (;;) {
        PathSpecToken token = NextPathSpecToken(scanner);
        // An unknown variable ends the split with the components gathered so far.
        if (token.kind == PathSpecTokenKind::End || token.kind == PathSpecTokenKind::Unknown) {
            return components;
        }
        if (token.kind == PathSpecTokenKind::Literal) {
            add(token.literal);
            continue;
        }
        switch (token.info->variable) {
        case PathSpecVariable::Company:
        case PathSpecVariable::Product:
            // The values of {COMPANY} and {PRODUCT} go through add one character at a time, so a
            // separator inside a value splits components just as a literal one does: a product
            // "A/B" yields two components.
            for (char16_t c :
                 token.info->variable == PathSpecVariable::Company ? company : product) {
                add(c);
            }
            break;
        case PathSpecVariable::Temp:
        case PathSpecVariable::Home:
        case PathSpecVariable::CacheDir:
        case PathSpecVariable::ProgramDir:
        case PathSpecVariable::Program:
            // These variables only mark the component. Their values are unknown at build time, so
            // they add no fixed text.
            components.back().root = true;
            break;
        default:
            // Any other variable only sets otherVariable. This never makes a component the
            // application's own, but it does keep a component made only of dots and spaces from
            // being refused.
            components.back().otherVariable = true;
            break;
        }
    }
}

bool OnlyDotsAndSpaces(std::u16string_view text) {
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return c == u'.' || c == u' '; });
}

} // namespace

std::optional<std::string> RemoveOldVersionsProblem(const std::u16string& spec,
                                                    std::u16string_view company,
                                                    std::u16string_view product) {
    if (!TargetSpecEndsInVersion(spec.c_str())) {
        return "needs a target spec that ends in \\{VERSION}, so that the folders beside the "
               "cache directory are versions of this application; the target spec is " +
               Quoted(std::u16string_view(spec));
    }
    std::vector<SpecComponent> components = SpecComponents(spec, company, product);
    // SpecComponents always returns at least one component, so pop_back always has one to remove:
    // the {VERSION} that TargetSpecEndsInVersion has just confirmed.
    components.pop_back(); // {VERSION}
    // With no folder variable, root stays 0, the first component, such as a drive "C:".
    std::size_t root = 0;
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (components[i].root) {
            root = i;
        }
    }
    // "\\server\share\...": the share is the root.
    if (root == 0 && spec.size() >= 2 && IsSeparator(spec[0]) && IsSeparator(spec[1])) {
        // Example: "\\server\share\app\{VERSION}" leaves "", "", "server", "share", "app" after
        // the pop. Index 3 is the share, so "app" is the first component that can count as the
        // application's own.
        root = 3;
    }
    bool own = false;
    // If the root is the last component, this loop does not run and own stays false.
    for (std::size_t i = root + 1; i < components.size(); ++i) {
        const SpecComponent& component = components[i];
        // For example, "{CACHE_DIR}\..\{VERSION}" is refused here. An empty component from doubled
        // separators is not refused.
        if (!component.fixed.empty() && OnlyDotsAndSpaces(component.fixed) &&
            !component.otherVariable) {
            return "needs a target spec that stays inside the application's folder; the "
                   "target spec " +
                   Quoted(std::u16string_view(spec)) + " has a component " +
                   Quoted(std::u16string_view(component.fixed)) +
                   ", which Windows reads as the same folder or the one above";
        }
        // An empty fixed text passes OnlyDotsAndSpaces, so an empty component, or {COMPANY} with
        // an empty company, never makes own true.
        own = own || !OnlyDotsAndSpaces(component.fixed);
    }
    if (!own) {
        return "removes the aged version folders beside the cache directory, so the folder that "
               "holds them must be this application's own: the target spec needs a folder "
               "named by the company, the product or a fixed text between its root and "
               "\\{VERSION}, such as {CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION}; the "
               "target spec is " +
               Quoted(std::u16string_view(spec)) +
               (company.empty() && product.empty()
                    ? ""
                    : " (company " + Quoted(company) + ", product " + Quoted(product) + ")");
    }
    return std::nullopt;
}

} // namespace pyxaro::packer
