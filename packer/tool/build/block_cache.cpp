#include "packer/tool/build/block_cache.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#define ZSTD_STATIC_LINKING_ONLY // ZSTD_VERSION_NUMBER
#include <zstd.h>

#include "packer/replace_file.h"
#include "packer/tool/build/build_cache.h"
#include "packer/tool/messages.h"

namespace fs = std::filesystem;

namespace pyxaro::packer::tool {

namespace {

// A lock on the blocks folder while a block is stored and old ones removed, so that two builds
// never remove what the other is keeping. Finding needs none: a block appears by a rename,
// whole, and one removed while it is copied stays readable through the open file.
class FolderLock {
  public:
    explicit FolderLock(const fs::path& file)
        : descriptor_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        while (descriptor_ >= 0 && ::flock(descriptor_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FolderLock() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
    int descriptor_;
};

// A regular file of ours, not a link: what a block of the cache must be before it is used.
bool OwnRegularFile(const fs::path& path, struct stat& status) {
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           status.st_uid == ::geteuid() && (status.st_mode & 022) == 0;
}

} // namespace

std::string BlockKey(const std::string& folderDigest, const PackOptions& options) {
    Sha256 hash;
    hash.Add("pyxaro-onefile block 1");
    hash.Add(folderDigest);
    // The compressor's version decides the bytes as much as its settings do.
    hash.Add(std::to_string(ZSTD_versionNumber()));
    hash.Add(std::to_string(options.level));
    hash.Add(options.windowLog ? std::to_string(*options.windowLog) : "");
    hash.Add(options.longDistance ? "long" : "");
    hash.Add(options.checksum ? "checksum" : "");
    hash.Add(std::to_string(CompressionJobSize(options)));
    hash.Add("overlap 6");
    return hash.Hex();
}

std::optional<BlockCache> BlockCache::Open() {
    std::optional<std::string> problem = "neither XDG_CACHE_HOME nor HOME is set";
    if (std::optional<fs::path> root = CacheRoot()) {
        std::error_code ignored;
        fs::create_directories(root->parent_path(), ignored);
        problem = PrivateFolder(*root);
        if (!problem && !(problem = PrivateFolder(*root / "blocks"))) {
            return BlockCache(*root / "blocks");
        }
    }
    PrintWarning("build", "the cache of packed blocks cannot be used (" + *problem +
                              "); the folder is packed afresh");
    return std::nullopt;
}

std::optional<fs::path> BlockCache::Find(const std::string& key) const {
    fs::path block = folder_ / (key + ".block");
    struct stat status {};
    if (!OwnRegularFile(block, status)) {
        return std::nullopt;
    }
    // Its time is when it was last used, for the removal of the least recently used.
    ::utimensat(AT_FDCWD, block.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
    return block;
}

void BlockCache::Store(const std::string& key, const fs::path& block) const {
    FolderLock lock(folder_ / ".lock");
    const fs::path kept = folder_ / (key + ".block");
    ReplaceFileWithCopy(kept, NewFileMode(false), block);
    struct Entry {
        fs::path path;
        std::uint64_t size;
        struct timespec used;
    };
    std::vector<Entry> entries;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(folder_, error)) {
        struct stat status {};
        if (item.path().extension() == ".block" && OwnRegularFile(item.path(), status)) {
            entries.push_back(
                {item.path(), static_cast<std::uint64_t>(status.st_size), status.st_mtim});
        }
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.used.tv_sec != b.used.tv_sec ? a.used.tv_sec > b.used.tv_sec
                                              : a.used.tv_nsec > b.used.tv_nsec;
    });
    std::uint64_t total = 0;
    for (const Entry& entry : entries) {
        total += entry.size;
        if (total > BlockCacheBytes && entry.path != kept) {
            fs::remove(entry.path, error);
        }
    }
}

} // namespace pyxaro::packer::tool
