// The packed blocks kept in the per-user build cache, so that an unchanged folder is not
// compressed again: each under a key of the folder's digest and of every setting that enters
// the block, in <cache>/blocks, written whole under a fresh name and renamed into place.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "packer/writer.h"

namespace pyxaro::packer::tool {

// At most this many bytes of blocks are kept; the least recently used go first.
inline constexpr std::uint64_t BlockCacheBytes = std::uint64_t{2} << 30;

// The key of a block: the folder's digest and the options that change its bytes (not the
// number of workers, which does not).
std::string BlockKey(const std::string& folderDigest, const PackOptions& options);

class BlockCache {
  public:
    // The cache's blocks folder, or none (with a warning) when the cache cannot be used.
    static std::optional<BlockCache> Open();

    // The cached block of the key, marked as just used; none when it is not there.
    std::optional<std::filesystem::path> Find(const std::string& key) const;
    // Keeps a copy of block under the key, then removes the least recently used blocks beyond
    // BlockCacheBytes (the one just kept stays).
    void Store(const std::string& key, const std::filesystem::path& block) const;

  private:
    explicit BlockCache(std::filesystem::path folder) : folder_(std::move(folder)) {}
    std::filesystem::path folder_;
};

} // namespace pyxaro::packer::tool
