// A regular file mapped for reading, the way the tools read an input whole (list, verify and
// index read blocks and launchers so; verify --against reads the folder's files so).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace pyxaro::packer {

// Maps the file, refusing a device, a FIFO or a directory before it is read. Throws PackError.
class MappedFile {
  public:
    explicit MappedFile(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    std::span<const std::uint8_t> Bytes() const { return {data_, size_}; }

  private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// A file that another process cuts short while it is mapped turns the next read of a page past
// its new end into SIGBUS; a program that maps inputs calls EndOnInputCutShort() once at start,
// after which that ends the process with exit code 2 and one line on standard error naming
// the program, instead of a crash.
void EndOnInputCutShort(const char* program);

} // namespace pyxaro::packer
