// The one error type of the packer library and of pyxaro-pack: every function that fails
// throws it, with a message that names the file or setting concerned and the reason, written
// for the user (names in it are escaped already).
#pragma once

#include <stdexcept>

namespace pyxaro::packer {

struct PackError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace pyxaro::packer
