// Writing a Payload block: the header, the archive compressed into one zstd frame as it is
// produced, zero padding to a multiple of 8 and the trailer.
#include "packer/writer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#define ZSTD_STATIC_LINKING_ONLY // ZSTD_getFrameHeader
#include <zstd.h>

#include "packer/error.h"
#include "packer/names.h"
#include "packer/quote.h"
#include "packer/replace_file.h"
#include "payload/archive.h"
#include "payload/format.h"
#include "unpack/crc32.h"

namespace fs = std::filesystem;

namespace pyxaro::packer {

namespace {

constexpr std::size_t ReadChunkSize = std::size_t{1} << 20;
// Each worker compresses JobSize bytes at a time, with the last 1/8 of a window before them as
// history (overlap log 6): both fixed, so that the frame depends on the options alone. Smaller
// jobs with less history cost well under 1% of the size at level 19 and let two workers share
// a folder of 80 MB evenly.
constexpr std::uint64_t JobSize = std::uint64_t{16} << 20;
constexpr int OverlapLog = 6;
constexpr int MaxWorkers = 64;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The folder was scanned for regular files, but one may have been replaced since: a FIFO in
// its place must neither block the open nor be read.
File OpenForReading(const fs::path& path) {
    int descriptor = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        throw PackError("cannot open " + Quoted(path) + ": " + std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(descriptor);
        throw PackError("cannot read " + Quoted(path) + ": it is no longer a regular file");
    }
    File file(::fdopen(descriptor, "rb"));
    if (!file) {
        ::close(descriptor);
        throw PackError("cannot open " + Quoted(path) + ": " + std::strerror(errno));
    }
    return file;
}

// Reads the file to its end, chunk by chunk, handing each chunk to use. Returns the size.
template <typename Use>
std::uint64_t ReadFile(const fs::path& path, std::vector<std::uint8_t>& buffer, Use use) {
    File file = OpenForReading(path);
    std::uint64_t size = 0;
    while (true) {
        std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (got > 0) {
            use(buffer.data(), got);
            size += got;
        }
        if (got < buffer.size()) {
            if (std::ferror(file.get())) {
                throw PackError("cannot read " + Quoted(path) + ": " + std::strerror(errno));
            }
            return size;
        }
    }
}

struct ContextFree {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

void CheckZstd(std::size_t result, const std::string& what) {
    if (ZSTD_isError(result)) {
        throw PackError(what + ": " + ZSTD_getErrorName(result));
    }
}

// Compresses what it is fed into one frame and writes the frame to out as it grows.
class FrameWriter {
  public:
    FrameWriter(ZSTD_CCtx* context, std::ostream& out, std::uint64_t total,
                const std::function<void(std::uint64_t, std::uint64_t)>& progress)
        : context_(context), out_(out), total_(total), progress_(progress),
          buffer_(ZSTD_CStreamOutSize()) {}

    void Feed(const void* data, std::size_t size) {
        ZSTD_inBuffer input{data, size, 0};
        while (input.pos < input.size) {
            ZSTD_outBuffer output{buffer_.data(), buffer_.size(), 0};
            CheckZstd(ZSTD_compressStream2(context_, &output, &input, ZSTD_e_continue),
                      "compression failed");
            Emit(output.pos);
        }
        fed_ += size;
        if (progress_) {
            progress_(fed_, total_);
        }
    }

    void Finish() {
        ZSTD_inBuffer input{nullptr, 0, 0};
        std::size_t remaining = 0;
        do {
            ZSTD_outBuffer output{buffer_.data(), buffer_.size(), 0};
            remaining = ZSTD_compressStream2(context_, &output, &input, ZSTD_e_end);
            CheckZstd(remaining, "compression failed");
            Emit(output.pos);
        } while (remaining != 0);
    }

    std::uint64_t FrameBytes() const { return frameBytes_; }

    // The window that the frame header declares.
    std::uint64_t WindowSize() const {
        ZSTD_frameHeader header{};
        if (ZSTD_getFrameHeader(&header, head_.data(), headFill_) != 0) {
            throw PackError("the compressor wrote a frame header that cannot be read back");
        }
        return header.windowSize;
    }

  private:
    void Emit(std::size_t size) {
        if (size == 0) {
            return;
        }
        for (std::size_t i = 0; i < size && headFill_ < head_.size(); ++i) {
            head_[headFill_++] = static_cast<std::uint8_t>(buffer_[i]);
        }
        out_.write(buffer_.data(), static_cast<std::streamsize>(size));
        if (!out_) {
            throw PackError("cannot write the block");
        }
        frameBytes_ += size;
    }

    ZSTD_CCtx* context_;
    std::ostream& out_;
    std::uint64_t total_;
    const std::function<void(std::uint64_t, std::uint64_t)>& progress_;
    std::vector<char> buffer_;
    std::uint64_t fed_ = 0;
    std::uint64_t frameBytes_ = 0;
    std::array<std::uint8_t, ZSTD_FRAMEHEADERSIZE_MAX> head_{};
    std::size_t headFill_ = 0;
};

std::unique_ptr<ZSTD_CCtx, ContextFree> MakeContext(const PackOptions& options,
                                                    std::uint64_t archiveBytes) {
    std::unique_ptr<ZSTD_CCtx, ContextFree> context(ZSTD_createCCtx());
    if (!context) {
        throw PackError("cannot create the zstd compressor: out of memory");
    }
    ZSTD_CCtx* c = context.get();
    CheckZstd(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, options.level),
              "cannot set the compression level");
    if (options.windowLog) {
        CheckZstd(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, *options.windowLog),
                  "cannot set the window log");
    }
    if (options.longDistance) {
        CheckZstd(ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1),
                  "cannot enable long-distance matching");
    }
    CheckZstd(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, options.checksum ? 1 : 0),
              "cannot set the content checksum");
    // Always in workers, even one: zstd's frame is then the same for any number of them (with
    // the job size fixed), where compressing on the calling thread gives other bytes.
    const int workers = CompressionWorkers(options);
    CheckZstd(ZSTD_CCtx_setParameter(c, ZSTD_c_nbWorkers, workers),
              "cannot compress with " + std::to_string(workers) + " workers");
    CheckZstd(
        ZSTD_CCtx_setParameter(c, ZSTD_c_jobSize, static_cast<int>(CompressionJobSize(options))),
        "cannot set the compression job size");
    // The size is known in advance: the frame records it, and a small archive gets a window
    // no larger than itself, which spares the launcher memory.
    CheckZstd(ZSTD_CCtx_setPledgedSrcSize(c, archiveBytes), "cannot set the archive size");
    return context;
}

} // namespace

std::uint64_t CompressionJobSize(const PackOptions&) {
    return JobSize;
}

int CompressionWorkers(const PackOptions& options) {
    if (options.threads > 0) {
        return std::min(options.threads, MaxWorkers);
    }
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, MaxWorkers);
}

void CheckPackOptions(const PackOptions& options) {
    if (options.level < ZSTD_minCLevel() || options.level > ZSTD_maxCLevel()) {
        throw PackError("the compression level " + std::to_string(options.level) + " is outside " +
                        std::to_string(ZSTD_minCLevel()) + ".." + std::to_string(ZSTD_maxCLevel()));
    }
    if (options.windowLog) {
        if (*options.windowLog > static_cast<int>(MaxWindowLog)) {
            throw PackError("the window log " + std::to_string(*options.windowLog) +
                            " is more than " + std::to_string(MaxWindowLog) +
                            ": the launcher's decoder accepts windows up to 2^" +
                            std::to_string(MaxWindowLog) + " bytes");
        }
        if (*options.windowLog < ZSTD_WINDOWLOG_MIN) {
            throw PackError("the window log " + std::to_string(*options.windowLog) +
                            " is less than " + std::to_string(ZSTD_WINDOWLOG_MIN));
        }
    }
    if (options.threads < 0) {
        throw PackError("the thread count " + std::to_string(options.threads) + " is negative");
    }
}

PackSummary WriteBlock(const std::vector<PackEntry>& entries, const PackOptions& options,
                       std::ostream& out) {
    CheckPackOptions(options);
    std::vector<std::uint8_t> buffer(ReadChunkSize);

    // The checksum precedes the contents in each record, so every file is read once for its
    // size and CRC-32 and once more while it is compressed.
    struct Measured {
        std::uint64_t size;
        std::uint32_t crc;
    };
    std::vector<Measured> measured;
    measured.reserve(entries.size());
    PackSummary summary;
    summary.archiveBytes = EndMarkerSize;
    for (const PackEntry& entry : entries) {
        if (auto reason = EntryNameProblem(entry.name)) {
            throw PackError("cannot pack " + Quoted(entry.name) + ": " + *reason);
        }
        std::uint32_t crc = 0;
        std::uint64_t size =
            ReadFile(entry.source, buffer, [&](const std::uint8_t* data, std::size_t n) {
                crc = ContinueCrc32(crc, data, n);
            });
        measured.push_back({size, crc});
        summary.contentBytes += size;
        summary.archiveBytes += RecordHeaderSize(entry.name.size()) + size;
    }
    summary.files = entries.size();

    auto context = MakeContext(options, summary.archiveBytes);
    out.write(reinterpret_cast<const char*>(PayloadHeader.data()), PayloadHeaderSize);
    FrameWriter frame(context.get(), out, summary.archiveBytes, options.progress);
    std::string record;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const PackEntry& entry = entries[i];
        record.clear();
        AppendRecordHeader(record, entry.name.data(), entry.name.size(),
                           {measured[i].size, StoredChecksum(measured[i].crc, measured[i].size)});
        frame.Feed(record.data(), record.size());

        std::uint32_t crc = 0;
        std::uint64_t fed = 0;
        std::uint64_t size =
            ReadFile(entry.source, buffer, [&](const std::uint8_t* data, std::size_t n) {
                crc = ContinueCrc32(crc, data, n);
                // A file that grew fails below; the record holds the size it declared.
                auto take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(n, measured[i].size - fed));
                frame.Feed(data, take);
                fed += take;
            });
        if (size != measured[i].size || crc != measured[i].crc) {
            throw PackError(Quoted(entry.source) + " changed while it was being packed");
        }
    }
    record.clear();
    AppendEndMarker(record);
    frame.Feed(record.data(), record.size());
    frame.Finish();

    summary.frameBytes = frame.FrameBytes();
    summary.windowSize = frame.WindowSize();
    if (summary.windowSize > (std::uint64_t{1} << MaxWindowLog)) {
        throw PackError("the compressor chose a window of " + std::to_string(summary.windowSize) +
                        " bytes, more than the launcher's decoder accepts");
    }
    std::uint64_t written = PayloadHeaderSize + summary.frameBytes;
    std::string tail(static_cast<std::size_t>((PayloadAlignment - written % PayloadAlignment) %
                                              PayloadAlignment),
                     '\0');
    written += tail.size();
    AppendLittleEndian(tail, written, PayloadTrailerSize);
    out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    out.flush();
    if (!out) {
        throw PackError("cannot write the block");
    }
    summary.blockBytes = written + PayloadTrailerSize;
    return summary;
}

PackSummary WriteBlockFile(const std::vector<PackEntry>& entries, const PackOptions& options,
                           const fs::path& output) {
    CheckPackOptions(options);
    PackSummary summary;
    ReplaceFile(output, NewFileMode(false),
                [&](std::ostream& out) { summary = WriteBlock(entries, options, out); });
    return summary;
}

PackSummary PackFolder(const fs::path& folder, std::string_view program, const fs::path& output,
                       const PackOptions& options,
                       const std::function<void(const std::string&)>& warn,
                       const std::vector<ExcludePattern>& exclude,
                       std::vector<std::u16string>* excluded) {
    CheckPackOptions(options);
    // A block written into the folder would be packed with it the next time.
    std::error_code error;
    fs::path root = fs::weakly_canonical(folder, error);
    fs::path target = fs::weakly_canonical(fs::absolute(output), error);
    if (!error && !root.empty() && IsInsideFolder(root, target)) {
        throw PackError("the output " + Quoted(output) + " lies inside the folder " +
                        Quoted(folder) + " that is being packed");
    }
    return WriteBlockFile(CollectFolder(folder, program, warn, exclude, excluded), options, output);
}

} // namespace pyxaro::packer
