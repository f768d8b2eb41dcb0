// pyxaro-pack extract: writes the files that a block or a launcher carries into a new or empty
// folder, for debugging and auditing a build. The block is read through InspectBlock, with the
// limits of list and verify; one that it finds wanting in any way (an unsafe name among them)
// is refused before anything is written. Every name is checked again by the launcher's own rule
// as it is written, and every file and folder is made relative to its parent's descriptor
// without following a link, so nothing lands outside the folder.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "packer/error.h"
#include "packer/inspect.h"
#include "packer/mapped_file.h"
#include "packer/names.h"
#include "packer/quote.h"
#include "packer/tool/commands.h"
#include "packer/utf8.h"

namespace pyxaro::packer::tool {

namespace {

struct ExtractArguments {
    std::string input;
    std::string folder;
    bool force = false;
};

class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    // Closes it now, with close's result.
    int Close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

  private:
    int fd_;
};

std::string SystemError() {
    return std::strerror(errno);
}

// A folder below parent, made when missing; a link or a file of that name is refused.
Descriptor OpenFolder(int parent, const std::string& name, const std::string& shown) {
    if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) {
        throw PackError("cannot make the folder " + Quoted(shown) + ": " + SystemError());
    }
    Descriptor folder(
        ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        throw PackError("cannot open the folder " + Quoted(shown) +
                        " (a link or a file is not followed): " + SystemError());
    }
    return folder;
}

// Writes each entry as the walk delivers it.
class FolderWriter final : public ArchiveVisitor {
  public:
    FolderWriter(int root, bool force) : root_(root), force_(force) {}

    void Begin(const ArchiveEntry& entry) override {
        // The launcher's rule: nothing absolute, no drive, no '.' or '..' component.
        if (std::optional<std::string> why = EntryNameProblem(entry.name)) {
            throw PackError("the name " + Quoted(entry.name) + " is not safe to write: " + *why);
        }
        const std::string name = ToUtf8(entry.name);
        Descriptor parent;
        int at = root_;
        std::size_t start = 0;
        for (std::size_t end = name.find('\\'); end != std::string::npos;
             start = end + 1, end = name.find('\\', start)) {
            parent = OpenFolder(at, name.substr(start, end - start), name.substr(0, end));
            at = parent.get();
        }
        const std::string leaf = name.substr(start);
        if (force_ && ::unlinkat(at, leaf.c_str(), 0) != 0 && errno != ENOENT) {
            throw PackError("cannot replace " + Quoted(entry.name) + ": " + SystemError());
        }
        // O_EXCL with O_NOFOLLOW: a link planted under the name is never written through.
        file_ = Descriptor(
            ::openat(at, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (file_.get() < 0) {
            throw PackError("cannot create " + Quoted(entry.name) +
                            (errno == EEXIST ? ": it exists already (--force replaces files)"
                                             : ": " + SystemError()));
        }
        current_ = entry.name;
    }

    void Contents(std::span<const std::uint8_t> bytes) override {
        while (!bytes.empty()) {
            const ssize_t written = ::write(file_.get(), bytes.data(), bytes.size());
            if (written <= 0) {
                throw PackError("cannot write " + Quoted(current_) + ": " + SystemError());
            }
            bytes = bytes.subspan(static_cast<std::size_t>(written));
        }
    }

    void End(const ArchiveEntry& entry) override {
        if (file_.Close() != 0) {
            throw PackError("cannot write " + Quoted(current_) + ": " + SystemError());
        }
        ++files_;
        bytes_ += entry.size;
    }

    std::uint64_t Files() const { return files_; }
    std::uint64_t Bytes() const { return bytes_; }

  private:
    int root_;
    bool force_;
    Descriptor file_;
    std::u16string current_;
    std::uint64_t files_ = 0;
    std::uint64_t bytes_ = 0;
};

// The folder to extract into: made when missing (its parent must exist), else a real folder
// that is empty unless force.
Descriptor OpenTarget(const std::string& folder, bool force) {
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        throw PackError("cannot make the folder " + Quoted(folder) + ": " + SystemError());
    }
    Descriptor root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root.get() < 0) {
        throw PackError(Quoted(folder) +
                        " is not a folder (a link is not followed): " + SystemError());
    }
    if (!force) {
        std::error_code error;
        if (!std::filesystem::is_empty(folder, error) || error) {
            throw PackError("the folder " + Quoted(folder) +
                            " is not empty; give a new or empty folder, or --force to write "
                            "into it and replace the files of the same names");
        }
    }
    return root;
}

int RunExtract(const ExtractArguments& arguments) {
    MappedFile file(arguments.input);
    std::optional<BlockLocation> found = LocateBlock(file.Bytes());
    if (!found) {
        throw PackError(Quoted(arguments.input) + " holds no Payload block");
    }
    const std::span<const std::uint8_t> block = file.Bytes().subspan(found->offset, found->length);
    // The whole block is checked first: a block with any problem writes nothing.
    const BlockReport report = InspectBlock(block);
    if (!report.problems.empty() || !report.complete) {
        for (const std::string& problem : report.problems) {
            PrintWarning("extract", problem);
        }
        throw PackError(Quoted(arguments.input) +
                        ": the block is not one the launcher reads as intended; nothing was "
                        "extracted (pyxaro-pack verify shows the same problems)");
    }
    Descriptor root = OpenTarget(arguments.folder, arguments.force);
    FolderWriter writer(root.get(), arguments.force);
    const BlockReport written = InspectBlock(block, &writer);
    if (!written.problems.empty() || !written.complete) {
        throw PackError(Quoted(arguments.input) + ": the block read differently a second time");
    }
    std::printf("extracted %" PRIu64 " files (%" PRIu64 " bytes) into %s\n", writer.Files(),
                writer.Bytes(), Quoted(arguments.folder).c_str());
    return ExitSuccess;
}

} // namespace

CommandRun SetupExtract(CLI::App& command) {
    auto arguments = std::make_shared<ExtractArguments>();
    command.add_option("input", arguments->input, "A block file, or a launcher executable")
        ->required();
    command
        .add_option("folder", arguments->folder, "A new or empty folder to write the files into")
        ->required();
    command.add_flag("--force", arguments->force,
                     "Write into a folder that is not empty, replacing files of the same names "
                     "(never through a link)");
    return [arguments] { return RunExtract(*arguments); };
}

} // namespace pyxaro::packer::tool
