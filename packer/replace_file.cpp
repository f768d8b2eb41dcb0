#include "packer/replace_file.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <streambuf>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "packer/error.h"
#include "packer/quote.h"

namespace fs = std::filesystem;

namespace pyxaro::packer {

namespace {

// An output stream's buffer over a file descriptor that keeps the first write error.
class DescriptorBuffer : public std::streambuf {
  public:
    explicit DescriptorBuffer(int descriptor) : descriptor_(descriptor) {
        setp(buffer_.data(), buffer_.data() + buffer_.size());
    }
    int Error() const { return error_; }

  protected:
    int_type overflow(int_type c) override {
        if (!Drain()) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    std::streamsize xsputn(const char* data, std::streamsize size) override {
        if (size < static_cast<std::streamsize>(buffer_.size())) {
            return std::streambuf::xsputn(data, size);
        }
        // Large pieces go out directly, after what is buffered.
        return Drain() && WriteAll(data, static_cast<std::size_t>(size)) ? size : 0;
    }

    int sync() override { return Drain() ? 0 : -1; }

  private:
    bool Drain() {
        bool written = WriteAll(pbase(), static_cast<std::size_t>(pptr() - pbase()));
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return written;
    }

    bool WriteAll(const char* data, std::size_t size) {
        while (size > 0 && error_ == 0) {
            ssize_t done = ::write(descriptor_, data, size);
            if (done < 0 && errno != EINTR) {
                error_ = errno;
            } else if (done > 0) {
                data += done;
                size -= static_cast<std::size_t>(done);
            }
        }
        return error_ == 0;
    }

    int descriptor_;
    int error_ = 0;
    std::array<char, 1 << 16> buffer_;
};

// The temporary file until it has replaced the output: closed and removed when anything fails.
struct Temporary {
    std::string path;
    int descriptor = -1;
    bool placed = false;

    ~Temporary() {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
        if (!placed) {
            ::unlink(path.c_str());
        }
    }
};

} // namespace

mode_t NewFileMode(bool executable) {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return (executable ? 0777 : 0666) & ~mask;
}

void ReplaceFile(const fs::path& output, mode_t mode,
                 const std::function<void(std::ostream&)>& write) {
    fs::path folder = output.parent_path().empty() ? fs::path(".") : output.parent_path();
    // A hidden name beside the output, within the 255 bytes a file name may have (built by
    // appending: GCC 12 warns falsely, -Wrestrict, about "." + std::string at -O2).
    std::string name = ".";
    name += output.filename().string().substr(0, 200);
    name += ".tmp-XXXXXX";
    Temporary temporary{(folder / name).string()};
    // mkostemp creates the file with O_CREAT | O_EXCL under a random name: it never opens what
    // is already there, a link included.
    temporary.descriptor = ::mkostemp(temporary.path.data(), O_CLOEXEC);
    if (temporary.descriptor < 0) {
        temporary.placed = true; // nothing of ours to remove
        throw PackError("cannot create a temporary file beside " + Quoted(output) + ": " +
                        std::strerror(errno));
    }
    auto fail = [&](int error) {
        return PackError("cannot write " + Quoted(output) + ": " + std::strerror(error));
    };
    {
        DescriptorBuffer buffer(temporary.descriptor);
        std::ostream out(&buffer);
        write(out);
        out.flush();
        if (buffer.Error() != 0 || !out) {
            throw fail(buffer.Error() != 0 ? buffer.Error() : EIO);
        }
    }
    if (::fchmod(temporary.descriptor, mode) != 0 || ::fsync(temporary.descriptor) != 0) {
        throw fail(errno);
    }
    int descriptor = temporary.descriptor;
    temporary.descriptor = -1;
    if (::close(descriptor) != 0) {
        throw fail(errno);
    }
    if (::rename(temporary.path.c_str(), output.c_str()) != 0) {
        throw PackError("cannot move the new file into place as " + Quoted(output) + ": " +
                        std::strerror(errno));
    }
    temporary.placed = true;
}

void ReplaceFileWithCopy(const fs::path& output, mode_t mode, const fs::path& source) {
    ReplaceFile(output, mode, [&](std::ostream& out) {
        std::ifstream in(source, std::ios::binary);
        std::array<char, 1 << 16> chunk;
        while (in) {
            in.read(chunk.data(), chunk.size());
            out.write(chunk.data(), in.gcount());
        }
        if (!in.eof()) {
            throw PackError("cannot read " + Quoted(source) + ": " + std::strerror(errno));
        }
    });
}

} // namespace pyxaro::packer
