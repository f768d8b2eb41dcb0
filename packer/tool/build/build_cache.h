// The per-user cache of compiled parts: a build folder per key of the source tree and the
// toolchain, kept in $XDG_CACHE_HOME/pyxaro-onefile, held by a lock while a build uses it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "packer/tool/build/arguments.h"
#include "packer/tool/temporary_folder.h"

namespace pyxaro::packer::tool {

// SHA-256, for the keys of the cache and the digest of an application folder.
class Sha256 {
  public:
    Sha256();
    // The text's length, then the text: a sequence of texts hashes unambiguously.
    void Add(std::string_view text);
    // Bytes as they are.
    void AddBytes(const void* bytes, std::size_t size);
    // The digest in hexadecimal (64 digits); once.
    std::string Hex();

  private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context_;
};

// The per-user cache: $XDG_CACHE_HOME/pyxaro-onefile, or ~/.cache/pyxaro-onefile; nothing
// when neither is set.
std::optional<std::filesystem::path> CacheRoot();

// Creates a folder of the cache when it is missing and checks that it is one of ours that
// nobody else can write: the cache is a place others may have touched, and a planted object
// or a link there would end up in the launcher or let a build write elsewhere. Says why not.
std::optional<std::string> PrivateFolder(const std::filesystem::path& folder);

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
