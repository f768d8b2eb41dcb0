// The build's check of a target PathSpec, over the launcher's own scanner and variable table
// (pathspec/scan.h): a spec passes exactly when the launcher's expansion can succeed with it.
#pragma once

#include <optional>
#include <string>

namespace pyxaro::packer {

// Why the launcher would refuse the spec at every start (a name between braces that is no
// variable, the empty name included), or nothing when it expands it.
std::optional<std::string> TargetSpecProblem(const std::u16string& spec);

} // namespace pyxaro::packer
