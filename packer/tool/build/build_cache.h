// The per-user cache of compiled parts: a build folder per key of the source tree and the
// toolchain, kept in $XDG_CACHE_HOME/pyxaro-onefile, held by a lock while a build uses it.
#pragma once

#include <filesystem>
#include <optional>

#include "packer/tool/build/arguments.h"
#include "packer/tool/temporary_folder.h"

namespace pyxaro::packer::tool {

// Holds the cache folder of one key for this build: another build with the same key waits.
class CacheLock {
  public:
    CacheLock() = default;
    ~CacheLock();
    CacheLock(const CacheLock&) = delete;
    CacheLock& operator=(const CacheLock&) = delete;
    // Takes the lock file, saying so when another build holds it; false when it cannot.
    bool Take(const std::filesystem::path& file, bool quiet);

  private:
    int descriptor_ = -1;
};

// The folder CMake builds in: the user's --build-dir; else the cached one for this source tree,
// toolchain and host tools, held by lock; else (no usable cache) a temporary one, kept in
// temporary until the command ends.
std::filesystem::path PrepareBuildFolder(const BuildArguments& arguments,
                                         const std::filesystem::path& source,
                                         const std::optional<std::filesystem::path>& hostTools,
                                         std::optional<TemporaryFolder>& temporary,
                                         CacheLock& lock);

} // namespace pyxaro::packer::tool
