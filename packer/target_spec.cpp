#include "packer/target_spec.h"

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
    PathSpecScanner scanner = StartPathSpecScan(spec.c_str());
    for (;;) {
        PathSpecToken token = NextPathSpecToken(scanner);
        if (token.kind == PathSpecTokenKind::End) {
            return std::nullopt;
        }
        if (token.kind == PathSpecTokenKind::Unknown) {
            std::u16string_view name(scanner.name.data(), scanner.nameLength);
            return "unknown variable {" + ToUtf8(name) + "} (known: " + KnownVariables() + ")";
        }
    }
}

} // namespace pyxaro::packer
