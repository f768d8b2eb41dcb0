// A fresh private folder below the system's temporary folder for work that needs one (a build
// without a usable cache, osslsigncode's output), removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <string>

namespace pyxaro::packer::tool {

class TemporaryFolder {
  public:
    // Makes <temporary folder>/<prefix>XXXXXX with mode 0700; what names it in the PackError
    // thrown when that fails ("a temporary build folder").
    TemporaryFolder(const std::string& prefix, const std::string& what);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
};

} // namespace pyxaro::packer::tool
