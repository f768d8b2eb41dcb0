#include "packer/tool/build/build_cache.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "packer/error.h"
#include "packer/quote.h"
#include "packer/tool/messages.h"
#include "packer/tool/run.h"

namespace fs = std::filesystem;

namespace pyxaro::packer::tool {

namespace {

// The output of a command, for the key (a tool's --version); empty when it cannot run.
std::string CommandOutput(const std::vector<std::string>& arguments) {
    int status = 0;
    return CapturedOutput(arguments, status, 1 << 16);
}

// A file's identity for the key when its contents would cost too much to read each time (the
// compilers): resolved path, size and modification time.
std::string FileIdentity(const std::string& program) {
    std::string resolved = program;
    if (program.find('/') == std::string::npos) {
        const char* path = std::getenv("PATH");
        std::stringstream folders(path != nullptr ? path : "");
        for (std::string folder; std::getline(folders, folder, ':');) {
            if (::access((folder + "/" + program).c_str(), X_OK) == 0) {
                resolved = folder + "/" + program;
                break;
            }
        }
    }
    std::error_code error;
    fs::path real = fs::canonical(resolved, error);
    struct stat status {};
    if (error || ::stat(real.c_str(), &status) != 0) {
        return program + ": missing";
    }
    return real.string() + " " + std::to_string(status.st_size) + " " +
           std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
}

// The cache key: the source tree's path and every file of the folders that the launcher build
// compiles or reads (the folders of the launcher's code, each of which lists its sources in a
// sources.cmake, the CMake files, the resources and, when the build makes its own host tools,
// the packer; edits elsewhere, to the tests or the docs, keep the compiled parts), the
// compilers, CMake, Ninja, the zstd and libdeflate sources (the names in the folder that the
// set-up script fetches them into, which carry their versions) and the host tools used. A
// change to any of these gives another key, so a stale object is never reused; within one key,
// Ninja rebuilds what a changed setting touches.
std::string CacheKey(const fs::path& source, const std::optional<fs::path>& hostTools) {
    Sha256 hash;
    hash.Add("pyxaro-onefile launcher build 1");
    hash.Add(source.string());
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(source, error)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::vector<fs::path> folders = {source / "cmake", source / "resources"};
    if (!hostTools) {
        folders.push_back(source / "packer");
    }
    for (const auto& entry : fs::directory_iterator(source, error)) {
        if (entry.is_directory() && fs::is_regular_file(entry.path() / "sources.cmake")) {
            folders.push_back(entry.path());
        }
    }
    for (const fs::path& folder : folders) {
        if (!fs::is_directory(folder)) {
            continue;
        }
        for (auto it = fs::recursive_directory_iterator(folder, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_regular_file()) {
                files.push_back(it->path());
            }
        }
    }
    if (error) {
        throw PackError("cannot read the source tree " + Quoted(source) + ": " + error.message());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        hash.Add(file.lexically_relative(source).string());
        std::ifstream in(file, std::ios::binary);
        hash.Add(
            std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }
    for (const char* tool :
         {"x86_64-w64-mingw32-gcc-posix", "x86_64-w64-mingw32-g++-posix",
          "x86_64-w64-mingw32-windres", "x86_64-w64-mingw32-ld", "cmake", "ninja"}) {
        hash.Add(FileIdentity(tool));
        hash.Add(CommandOutput({tool, "--version"}));
    }
    const char* depsDir = std::getenv("PYXARO_DEPS_DIR");
    for (const char* folder : {depsDir, "/var/cache/pyxaro-onefile"}) {
        if (folder != nullptr) {
            hash.Add(folder);
            for (const auto& entry : fs::directory_iterator(folder, error)) {
                hash.Add(entry.path().filename().string());
            }
        }
    }
    if (hostTools) {
        hash.Add(FileIdentity((*hostTools / "resources/pyxaro-make-icon").string()));
    }
    return hash.Hex().substr(0, 32);
}

} // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
        throw PackError("cannot start a SHA-256 digest");
    }
}

void Sha256::Add(std::string_view text) {
    std::uint64_t size = text.size();
    EVP_DigestUpdate(context_.get(), &size, sizeof size);
    EVP_DigestUpdate(context_.get(), text.data(), text.size());
}

void Sha256::AddBytes(const void* bytes, std::size_t size) {
    EVP_DigestUpdate(context_.get(), bytes, size);
}

std::string Sha256::Hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_.get(), digest, &length);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

std::optional<fs::path> CacheRoot() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        return fs::path(xdg) / "pyxaro-onefile";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return fs::path(home) / ".cache/pyxaro-onefile";
    }
    return std::nullopt;
}

std::optional<std::string> PrivateFolder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return "cannot create " + Quoted(folder) + ": " + std::strerror(errno);
    }
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) {
        return "cannot examine " + Quoted(folder) + ": " + std::strerror(errno);
    }
    if (!S_ISDIR(status.st_mode)) {
        return Quoted(folder) + " is not a folder (a link or a file)";
    }
    if (status.st_uid != ::geteuid()) {
        return Quoted(folder) + " belongs to another user";
    }
    if ((status.st_mode & 022) != 0) {
        return Quoted(folder) + " can be written by other users";
    }
    return std::nullopt;
}

CacheLock::~CacheLock() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

bool CacheLock::Take(const fs::path& file, bool quiet) {
    descriptor_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor_ < 0) {
        return false;
    }
    if (::flock(descriptor_, LOCK_EX | LOCK_NB) == 0) {
        return true;
    }
    if (!quiet) {
        std::printf("waiting for another build that uses the same cached build folder\n");
    }
    while (::flock(descriptor_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

fs::path PrepareBuildFolder(const BuildArguments& arguments, const fs::path& source,
                            const std::optional<fs::path>& hostTools,
                            std::optional<TemporaryFolder>& temporary, CacheLock& lock) {
    if (!arguments.buildDir.empty()) {
        fs::path build = fs::absolute(arguments.buildDir).lexically_normal();
        std::error_code error;
        fs::create_directories(build, error);
        if (error) {
            throw PackError("cannot create the build folder " + Quoted(build) + ": " +
                            error.message());
        }
        return build;
    }
    std::optional<std::string> problem = "neither XDG_CACHE_HOME nor HOME is set";
    if (std::optional<fs::path> root = CacheRoot()) {
        std::error_code ignored;
        fs::create_directories(root->parent_path(), ignored);
        problem = PrivateFolder(*root);
        if (!problem) {
            fs::path build = *root / CacheKey(source, hostTools);
            if (!lock.Take(build.string() + ".lock", arguments.quiet)) {
                problem =
                    "cannot lock " + Quoted(build.string() + ".lock") + ": " + std::strerror(errno);
            } else if (!(problem = PrivateFolder(build))) {
                return build;
            }
        }
    }
    PrintWarning("build", "the cache of compiled parts cannot be used (" + *problem +
                              "); building in a temporary folder, which takes longer");
    temporary.emplace("pyxaro-build-", "a temporary build folder");
    return temporary->Path();
}

} // namespace pyxaro::packer::tool
