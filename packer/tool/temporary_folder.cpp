/*
 * Makes a uniquely named folder below the system temporary folder with mkdtemp, throwing PackError
 * when that fails, and removes it with everything inside on destruction.
 */
#include "packer/tool/temporary_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "packer/error.h"
#include "packer/quote.h"

namespace fs = std::filesystem;

namespace pyxaro::packer::tool {

TemporaryFolder::TemporaryFolder(const std::string& prefix, const std::string& what) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
    // mkdtemp rewrites the XXXXXX in place, so pattern then names the created folder.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw PackError("cannot create " + what + " " + Quoted(pattern) + ": " +
                        std::strerror(errno));
    }
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

} // namespace pyxaro::packer::tool
