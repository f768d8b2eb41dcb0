// Fuzzes the launcher's extraction with whole Payload blocks: each input is opened as the
// launcher's block and extracted by the launcher's own code (the PayloadReader, the archive
// walk and the extraction sink with its name and path rules, limits and reports) over a
// recording file layer that keeps the cache in memory. A first start writes every file; when
// it reaches the end marker, a second start over what it wrote checks every file and passes
// over the contents of those that are intact, as a warm start does, writing only the others.
// The target directory is long enough that names of 995 to 1023 units reach the path limit.
//
// Every input must end at the end marker, at the walk's byte budget, or in one of the
// launcher's fixed reports; anything else (another report, a crash, an out-of-bounds access
// found by the sanitizers, a hang) is a finding. So is a walk that breaks its contract with
// the sink: contents handed over that are not the bytes the reader served at that point of
// the archive, in pieces of more than 32768 bytes, or not all of them before the record ends;
// contents passed over other than whole; and a file whose written bytes are not what the sink
// was handed.
//
// Every byte that the reader hands out is also compared with an independent decode of the
// same input, so a reader that served wrong, shifted or invented bytes is a finding too. After
// the end marker the rest of the frame is decoded as the launcher does before any child runs,
// and whether that reports a failure must agree with a one-shot decode of the whole frame.
//
// A custom mutator works on the decompressed archive half of the time and compresses it again,
// since byte flips in a compressed frame rarely give a valid frame with an interesting archive.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <zstd.h>

#include "base/report.h"
#include "packer/launcher_report.h"
#include "payload/archive.h"
#include "payload/entry_name.h"
#include "payload/format.h"
#include "payload/reader.h"
#include "tests/support/recording_files.h"
#include "unpack/extraction.h"
#include "unpack/launch_state.h"

namespace pyxaro::test {
namespace {

// The walk stops, as a good ending, after this many archive bytes: a tiny frame can decode to
// any amount of output, and a record can claim any size.
constexpr std::uint64_t WalkBudget = std::uint64_t{1} << 20;

// The lines of extraction's two internal limits, without their values.
constexpr char NameLimit[] = "Error, internal limit: an entry name is longer than 1023 characters";
constexpr char PathLimit[] =
    "Error, internal limit: an entry's path is longer than 4095 characters";
constexpr char UnsafeNameStart[] = "Error, unsafe file name '";
constexpr char UnsafeNameEnd[] = "' in attached data.";

// A target directory of 3100 units: names of 995 to 1023 units reach the path limit, longer
// ones the name limit.
void SetTargetDirectory(LaunchState& state) {
    const char16_t prefix[] = u"C:\\Users\\fuzz\\AppData\\Local\\Calderix\\Runtime\\";
    std::size_t n = 0;
    for (; prefix[n] != 0; ++n) {
        state.targetDirectory[n] = prefix[n];
    }
    for (; n < 3100; ++n) {
        state.targetDirectory[n] = (n % 100 == 0) ? u'\\' : u'd';
    }
    state.targetDirectory[n] = 0;
}

[[noreturn]] void Finding(const char* what, const std::string& detail) {
    std::fprintf(stderr, "FINDING: %s: %s\n", what, detail.c_str());
    std::abort();
}

// Every byte of the archive that one start's walk consumed, in order, for the comparison; the
// ranges passed over unseen hold zeros and are listed in Skipped.
std::vector<std::uint8_t> Served;
std::vector<std::pair<std::size_t, std::size_t>> Skipped;
std::uint64_t Requested = 0; // bytes of the read in progress when a report came

// The walk is stopped as a good ending once the budget is spent.
struct BudgetSpent {};

void Spend(std::uint64_t count) {
    if (count > WalkBudget - Served.size()) {
        throw BudgetSpent{};
    }
    Requested = count;
}

// The launcher's PayloadReader, with every byte it serves recorded.
class RecordingSource final : public ArchiveSource {
  public:
    explicit RecordingSource(PayloadReader& reader) : reader_(reader) {}
    std::uint64_t Read(std::uint8_t* destination, std::uint64_t count) override {
        Spend(count);
        std::uint64_t got = reader_.Read(destination, count);
        Served.insert(Served.end(), destination, destination + got);
        Requested = 0;
        return got;
    }
    std::uint64_t Skip(std::uint64_t count) override {
        Spend(count);
        std::uint64_t got = reader_.Skip(count);
        Skipped.emplace_back(Served.size(), Served.size() + got);
        Served.resize(Served.size() + got);
        Requested = 0;
        return got;
    }
    const std::uint8_t* ReadInPlace(std::uint64_t count) override {
        Spend(count);
        const std::uint8_t* bytes = reader_.ReadInPlace(count);
        if (bytes != nullptr) {
            Served.insert(Served.end(), bytes, bytes + count);
        }
        Requested = 0;
        return bytes;
    }

  private:
    PayloadReader& reader_;
};

// Stands between the walk and the launcher's extraction sink and holds the walk to its
// contract: what it hands over must be what the reader served, in order, whole.
class ContractCheck final : public ArchiveSink {
  public:
    ContractCheck(ArchiveSink& sink, RecordingFiles& files) : sink_(sink), files_(files) {}
    RecordAction BeginRecord(const WideChar* name, std::size_t length,
                             const RecordFields& fields) override {
        action_ = sink_.BeginRecord(name, length, fields);
        // A name that the one rule refuses must end in its report before anything is done
        // for it.
        if (CheckEntryName(name, length).fault != EntryNameFault::None) {
            Finding("extraction took a name that the name rule refuses",
                    std::to_string(length) + " units");
        }
        size_ = fields.size;
        start_ = Served.size();
        delivered_.clear();
        return action_;
    }
    void Contents(const std::uint8_t* bytes, std::size_t count) override {
        if (action_ != RecordAction::Deliver || count == 0 || count > ArchivePieceSize ||
            start_ + delivered_.size() + count > Served.size() ||
            !std::equal(bytes, bytes + count,
                        Served.begin() + static_cast<std::ptrdiff_t>(start_ + delivered_.size()))) {
            Finding("the walk handed over contents that the reader did not serve there",
                    std::to_string(count) + " bytes after " + std::to_string(delivered_.size()));
        }
        delivered_.insert(delivered_.end(), bytes, bytes + count);
        sink_.Contents(bytes, count);
    }
    bool EndRecord() override {
        if (Served.size() - start_ != size_ ||
            (action_ == RecordAction::Deliver && delivered_.size() != size_)) {
            Finding("a record ended before its contents were delivered or passed over whole",
                    std::to_string(delivered_.size()) + " of " + std::to_string(size_));
        }
        const std::optional<WidePath> open = files_.open();
        bool goOn = sink_.EndRecord();
        if (open && files_.files.at(*open) != delivered_) {
            Finding("a written file does not hold the contents it was handed",
                    std::to_string(files_.files.at(*open).size()) + " bytes written");
        }
        return goOn;
    }

  private:
    ArchiveSink& sink_;
    RecordingFiles& files_;
    RecordAction action_ = RecordAction::Skip;
    std::uint64_t size_ = 0;
    std::size_t start_ = 0;
    std::vector<std::uint8_t> delivered_;
};

// After the end marker the launcher decodes the rest of the frame, so that its content
// checksum is compared (FinishPayloadFrame). That decode has no budget of its own; it is run
// when the frame says how much it holds and that is at most this much.
constexpr unsigned long long FinishBudget = 4u << 20;

unsigned long long DeclaredContentSize(const std::uint8_t* data, std::size_t size) {
    return size <= PayloadHeaderSize
               ? ZSTD_CONTENTSIZE_UNKNOWN
               : ZSTD_getFrameContentSize(data + PayloadHeaderSize, size - PayloadHeaderSize);
}

// Whether the block's frame decodes to its end without an error, its content checksum (when it
// has one) included: what finishing the frame must agree with.
bool FrameDecodesCleanly(const std::uint8_t* data, std::size_t size, unsigned long long content) {
    std::size_t frame =
        ZSTD_findFrameCompressedSize(data + PayloadHeaderSize, size - PayloadHeaderSize);
    if (ZSTD_isError(frame)) {
        return false;
    }
    std::vector<std::uint8_t> out(static_cast<std::size_t>(content) + 1);
    std::size_t got = ZSTD_decompress(out.data(), out.size(), data + PayloadHeaderSize, frame);
    return !ZSTD_isError(got) && got == content;
}

// Decodes the input as the reader feeds its decoder (everything after the header, frame after
// frame, into windows of the reader's size) into out, up to limit bytes. The window size must
// be the same: how much output the decoder gives before it reports an error depends on it (a
// frame whose checksum fails gives nothing when decoded into one large buffer, but every
// window before its last when decoded window by window). Stops at the first decoder error or when
// the input is spent and the decoder has nothing more to give. Returns whether the decoder consumed
// the whole input.
bool DecodeIndependently(const std::uint8_t* data, std::size_t size, std::size_t limit,
                         std::vector<std::uint8_t>& out) {
    out.clear();
    if (size < PayloadHeaderSize) {
        return false;
    }
    ZSTD_DCtx* context = ZSTD_createDCtx();
    ZSTD_inBuffer input{data + PayloadHeaderSize, size - PayloadHeaderSize, 0};
    std::vector<std::uint8_t> piece(DecodeWindowSize);
    while (out.size() < limit) {
        ZSTD_outBuffer output{piece.data(), piece.size(), 0};
        std::size_t result = ZSTD_decompressStream(context, &output, &input);
        if (ZSTD_isError(result)) {
            break;
        }
        out.insert(out.end(), piece.begin(), piece.begin() + output.pos);
        if (output.pos == 0 && input.pos == input.size) {
            break;
        }
    }
    ZSTD_freeDCtx(context);
    return input.pos == input.size;
}

void CheckServedBytes(const std::uint8_t* data, std::size_t size, bool decodeFailed) {
    std::vector<std::uint8_t> expected;
    std::size_t wanted = Served.size() + (decodeFailed ? Requested : 0);
    bool inputSpent = DecodeIndependently(data, size, wanted, expected);
    // The bytes passed over unseen are taken from the expected side.
    if (expected.size() >= Served.size()) {
        for (const auto& [from, to] : Skipped) {
            std::copy(expected.begin() + static_cast<std::ptrdiff_t>(from),
                      expected.begin() + static_cast<std::ptrdiff_t>(to),
                      Served.begin() + static_cast<std::ptrdiff_t>(from));
        }
    }
    if (expected.size() < Served.size() ||
        !std::equal(Served.begin(), Served.end(), expected.begin())) {
        Finding("the reader served bytes that the frame does not hold",
                std::to_string(Served.size()) + " served, " + std::to_string(expected.size()) +
                    " decodable");
    }
    // A decode failure must be real: the decoder cannot give the bytes that were asked for.
    // One exception is by design: once the decoder has consumed the whole input, a read that
    // finds the window empty and has not itself filled a window reports at once, although
    // the decoder may still hold output. A block laid out as it must be never gets there,
    // since its padding and trailer are never consumed.
    if (decodeFailed && expected.size() >= wanted && !inputSpent) {
        Finding("the reader reported a decode failure for bytes that decode",
                std::to_string(wanted) + " wanted, " + std::to_string(expected.size()) +
                    " decodable");
    }
}

// One start over the input and the files: extraction from the first record to the end
// marker, then the rest of the frame. Returns whether it reached the end marker.
bool Start(const std::uint8_t* data, std::size_t size, RecordingFiles& files) {
    Served.clear();
    Skipped.clear();
    Requested = 0;
    static LaunchState state;
    static ArchivePiece piece;
    SetTargetDirectory(state);
    PayloadReader reader;
    bool decodeFailed = false;
    bool opened = false;
    bool ended = false;
    bool finishing = false;
    bool finished = false;
    unsigned long long content = ZSTD_CONTENTSIZE_UNKNOWN;
    try {
        reader.Open(data, size);
        opened = true;
        content = DeclaredContentSize(data, size);
        RecordingSource source(reader);
        ExtractionSink extraction(ExtractionSink::Pass::Extract, state, files);
        ContractCheck sink(extraction, files);
        ended =
            ReachedEndMarker(WalkArchive(source, sink, state.entryName, piece), state.entryName);
        if (!ended) {
            Finding("extraction's walk ended short of the end marker without a report", "");
        }
        // The reader takes frames that follow one another as one stream; the check below
        // knows the first frame only, so it is made when the archive ended inside it.
        if (content <= FinishBudget && Served.size() <= content) {
            finishing = true;
            reader.FinishFrame();
            finished = true;
        }
    } catch (const BudgetSpent&) {
        ended = false;
    } catch (const FatalReport& fatal) {
        ended = false;
        const std::string& line = fatal.message;
        decodeFailed = line == MessageDecodeFailed;
        // The limit lines go on with the value that did not fit.
        bool fixed = (line == MessageNoHeader && !opened) || decodeFailed ||
                     line == MessageNoMemory || line.starts_with(NameLimit) ||
                     line.starts_with(PathLimit) ||
                     (line.starts_with(UnsafeNameStart) && line.ends_with(UnsafeNameEnd));
        if (!fixed) {
            Finding("a report that is not one of the fixed lines", line);
        }
    }
    reader.Close();
    if (finishing) {
        // Finishing reads no archive bytes: its result is the frame's, whole.
        bool clean = FrameDecodesCleanly(data, size, content);
        if (finished && !clean) {
            Finding("the frame was finished although it does not decode cleanly to its end",
                    std::to_string(content) + " bytes declared");
        }
        if (!finished && clean) {
            Finding("finishing the frame reported a failure for a frame that decodes",
                    std::to_string(content) + " bytes declared");
        }
        decodeFailed = false;
    }
    if (opened) {
        CheckServedBytes(data, size, decodeFailed);
    }
    return ended;
}

} // namespace
} // namespace pyxaro::test

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pyxaro::test::RecordingFiles files;
    files.log = false;
    if (pyxaro::test::Start(data, size, files)) {
        pyxaro::test::Start(data, size, files);
    }
    return 0;
}

// ---- Mutation on the archive level --------------------------------------------------------

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace pyxaro::test {
namespace {

constexpr std::size_t MutatorArchiveCap = 256 * 1024;

// The archive of a block whose frame decodes to at most MutatorArchiveCap bytes.
bool ExtractArchive(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out) {
    if (size < PayloadHeaderSize || std::memcmp(data, PayloadHeader.data(), 3) != 0) {
        return false;
    }
    std::size_t frame = ZSTD_findFrameCompressedSize(data + 3, size - 3);
    if (ZSTD_isError(frame)) {
        return false;
    }
    DecodeIndependently(data, 3 + frame, MutatorArchiveCap + 1, out);
    return out.size() <= MutatorArchiveCap;
}

std::vector<std::uint8_t> WrapArchive(const std::vector<std::uint8_t>& archive, int level,
                                      bool checksum) {
    static ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, checksum ? 1 : 0);
    std::vector<std::uint8_t> block(PayloadHeader.begin(), PayloadHeader.end());
    block.resize(3 + ZSTD_compressBound(archive.size()));
    std::size_t n =
        ZSTD_compress2(context, block.data() + 3, block.size() - 3, archive.data(), archive.size());
    if (ZSTD_isError(n)) {
        return {};
    }
    block.resize(3 + n);
    while (block.size() % PayloadAlignment != 0) {
        block.push_back(0);
    }
    std::uint64_t before = block.size();
    for (int i = 0; i < 8; ++i) {
        block.push_back(static_cast<std::uint8_t>(before >> (8 * i)));
    }
    return block;
}

} // namespace
} // namespace pyxaro::test

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t maxSize, unsigned int seed) {
    using namespace pyxaro::test;
    std::minstd_rand random(seed);
    std::vector<std::uint8_t> archive;
    if (random() % 2 == 0 || !ExtractArchive(data, size, archive)) {
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    std::size_t length = archive.size();
    switch (random() % 4) {
    case 0: {
        // A long name somewhere on a unit boundary: reaching the limits by single byte
        // changes would take the fuzzer a very long time.
        std::size_t units = 980 + random() % 60;
        std::size_t at = length == 0 ? 0 : (random() % length) & ~std::size_t{1};
        std::vector<std::uint8_t> name(2 * units);
        for (std::size_t i = 0; i < units; ++i) {
            name[2 * i] = static_cast<std::uint8_t>('a' + i % 26);
        }
        archive.insert(archive.begin() + static_cast<std::ptrdiff_t>(at), name.begin(), name.end());
        break;
    }
    default: {
        std::size_t room = std::min(MutatorArchiveCap, length * 2 + 64);
        archive.resize(room);
        archive.resize(LLVMFuzzerMutate(archive.data(), length, room));
        break;
    }
    }
    std::vector<std::uint8_t> block =
        WrapArchive(archive, 1 + static_cast<int>(random() % 3), random() % 4 == 0);
    if (block.empty() || block.size() > maxSize) {
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    std::memcpy(data, block.data(), block.size());
    return block.size();
}
