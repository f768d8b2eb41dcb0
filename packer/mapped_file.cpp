#include "packer/mapped_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "packer/error.h"
#include "packer/quote.h"

namespace fs = std::filesystem;

namespace pyxaro::packer {

namespace {

// The line written when a mapped input was cut short; set once, read in the signal handler.
char CutShortLine[160];
std::size_t CutShortLength = 0;

extern "C" void OnBusError(int) {
    // Only async-signal-safe calls: the line was made beforehand.
    ssize_t written = ::write(STDERR_FILENO, CutShortLine, CutShortLength);
    static_cast<void>(written);
    ::_exit(2);
}

} // namespace

void EndOnInputCutShort(const char* program) {
    int n = std::snprintf(CutShortLine, sizeof CutShortLine,
                          "%s: error: an input file was cut short while it was read\n", program);
    CutShortLength = n < 0 ? 0 : std::min(static_cast<std::size_t>(n), sizeof CutShortLine - 1);
    struct sigaction action {};
    action.sa_handler = OnBusError;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, nullptr);
}

MappedFile::MappedFile(const fs::path& path) {
    // Only a regular file is opened: a device or a FIFO would be read without end or block
    // the open itself. The open does not wait for a FIFO swapped in meanwhile, and the mapped
    // size is the one the open file has.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        throw PackError("cannot open " + Quoted(path) + ": " + std::strerror(errno));
    }
    auto refuse = [&](const struct stat& seen) {
        if (!S_ISREG(seen.st_mode)) {
            throw PackError(
                "cannot read " + Quoted(path) + ": " +
                (S_ISDIR(seen.st_mode) ? "it is a directory" : "it is not a regular file"));
        }
    };
    refuse(info);
    int descriptor = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        throw PackError("cannot open " + Quoted(path) + ": " + std::strerror(errno));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{descriptor};
    if (::fstat(descriptor, &info) != 0) {
        throw PackError("cannot examine " + Quoted(path) + ": " + std::strerror(errno));
    }
    refuse(info);
    size_ = static_cast<std::size_t>(info.st_size);
    if (size_ == 0) {
        return;
    }
    void* at = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, descriptor, 0);
    if (at == MAP_FAILED) {
        throw PackError("cannot map " + Quoted(path) + ": " + std::strerror(errno));
    }
    data_ = static_cast<const std::uint8_t*>(at);
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) {
        ::munmap(const_cast<std::uint8_t*>(data_), size_);
    }
}

} // namespace pyxaro::packer
