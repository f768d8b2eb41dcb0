// The build's check of a target PathSpec, over the launcher's own scanner and variable table
// (pathspec/scan.h): a spec passes exactly when the launcher's expansion can succeed with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pyxaro::packer {

// Why the launcher would refuse the spec at every start (a name between braces that is no
// variable, the empty name included), or nothing when it expands it.
std::optional<std::string> TargetSpecProblem(const std::u16string& spec);

// Why a launcher with this spec must not remove old versions, or nothing when it may. The
// removal takes every aged version folder beside the cache directory, so the folder that holds
// them must be this application's own: the spec ends in \{VERSION}, and between its root (the
// last component with {CACHE_DIR}, {HOME}, {TEMP}, {PROGRAM_DIR} or {PROGRAM}; without one, a
// drive, "\\server\share" or whatever the spec starts with) and that end there is a component
// with a fixed text of the application's: literal characters, or {COMPANY} or {PRODUCT} with
// their values here (so an empty company does not count), that are not only dots and spaces.
// A "." or ".." component after the root, which could climb out of it, is refused too. Other
// variables ({PID}, {FILE_VERSION}, ...) count for nothing; '/' separates as '\' does.
std::optional<std::string> RemoveOldVersionsProblem(const std::u16string& spec,
                                                    std::u16string_view company,
                                                    std::u16string_view product);

} // namespace pyxaro::packer
