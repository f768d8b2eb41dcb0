// The application folder as the build sees it before packing: what its program says about
// itself and the digest of its contents, which names its default cache directory and keys its
// packed block in the build cache.
#pragma once

#include <string>
#include <vector>

#include "packer/folder.h"
#include "packer/tool/build/settings.h"

namespace pyxaro::packer::tool {

// SHA-256 over the entries in archive order: each one's name, size and bytes.
std::string FolderDigest(const std::vector<PackEntry>& entries);

// The facts of a folder's entries (the program first), with program as the user gave it.
ApplicationFacts ReadApplication(const std::vector<PackEntry>& entries, const std::string& program);

} // namespace pyxaro::packer::tool
