// pyxaro-pack index: the step of every launcher's build that checks the block and makes its
// entry index (unpack/entry_index.h). It is the one gate a ready block passes through, so it
// refuses every block that verify calls wanting (the same inspection, packer/inspect.h). Then
// the block is walked with the launcher's own reader and archive walk, to the end of its frame
// as the launcher reads it, so a block gets an index exactly when the launcher would read it
// without a report; the launcher's reports arrive here as exceptions (packer/launcher_report.h).
#include <cstdio>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

#include "packer/launcher_report.h"
#include "packer/packer.h"
#include "packer/quote.h"
#include "packer/replace_file.h"
#include "packer/tool/commands.h"
#include "packer/tool/messages.h"
#include "payload/archive.h"
#include "payload/reader.h"
#include "unpack/entry_index.h"
#include "unpack/entry_path.h"
#include "unpack/extraction.h"

namespace pyxaro::packer::tool {

namespace {

struct IndexArguments {
    std::string block;
    std::string output;
    bool noIndex = false;
    bool allowUnsafe = false;
};

struct ClosesReader {
    PayloadReader& reader;
    ~ClosesReader() { reader.Close(); }
};

// Writes each record into the index without its contents, and collects the unsafe names
// instead of stopping at the first.
class IndexWriter final : public ArchiveSink {
  public:
    IndexWriter(std::vector<std::uint8_t>& index, std::vector<std::u16string>& unsafe)
        : index_(index), unsafe_(unsafe) {}
    RecordAction BeginRecord(const WideChar* name, std::size_t length,
                             const RecordFields& fields) override {
        if (IsUnsafeEntryName(name)) {
            unsafe_.emplace_back(name, length);
        }
        AppendRecordHeader(index_, name, length, fields);
        return RecordAction::Skip;
    }
    void Contents(const std::uint8_t*, std::size_t) override {}
    bool EndRecord() override { return true; }

  private:
    std::vector<std::uint8_t>& index_;
    std::vector<std::u16string>& unsafe_;
};

// Walks the archive as the launcher does and returns its index, or the launcher's report that
// stops the walk. Unsafe names are collected instead of stopping it.
std::vector<std::uint8_t> MakeIndex(std::span<const std::uint8_t> block, std::string& report,
                                    std::vector<std::u16string>& unsafe) {
    std::vector<std::uint8_t> index;
    AppendEntryIndexHeader(index, block.data(), block.size());
    try {
        PayloadReader reader;
        ClosesReader closer{reader};
        reader.Open(block.data(), block.size());
        auto name = std::make_unique<EntryNameBuffer>();
        auto piece = std::make_unique<ArchivePiece>();
        IndexWriter writer(index, unsafe);
        ReachedEndMarker(WalkArchive(reader, writer, *name, *piece), *name);
        // As the launcher does before any child starts: the rest of the frame, so that a
        // content checksum that disagrees, or a frame cut after the end marker, is reported.
        reader.FinishFrame();
        AppendEndMarker(index);
    } catch (const FatalReport& stopped) {
        report = stopped.message;
    }
    return index;
}

int RunIndex(const IndexArguments& arguments) {
    MappedFile file(arguments.block);
    std::span<const std::uint8_t> block = file.Bytes();
    // Every problem of verify's, not only what the launcher itself would refuse: names that
    // Windows reads as devices or as one file, wrong checksums, an empty archive.
    const std::vector<std::string> problems = InspectBlock(block).problems;
    std::string more = problems.size() > 1
                           ? " (and " +
                                 Counted(problems.size() - 1, "more problem", "more problems") +
                                 "; pyxaro-pack verify lists them)"
                           : std::string();
    if (!problems.empty() && !arguments.allowUnsafe) {
        PrintError("index",
                   Quoted(arguments.block) + " is not a block to ship: " + problems.front() + more);
        return ExitError;
    }
    std::string report;
    std::vector<std::u16string> unsafe;
    std::vector<std::uint8_t> index = MakeIndex(block, report, unsafe);
    if (!unsafe.empty()) {
        // The launcher stops at the first such name, before any later report.
        report = "Error, unsafe file name " + Quoted(std::u16string_view(unsafe.front())) +
                 " in attached data.";
    }
    if (arguments.noIndex) {
        index.clear();
    } else if (!report.empty()) {
        index.clear();
        PrintWarning("index", Quoted(arguments.block) +
                                  " gets no entry index, so every start decodes it: the "
                                  "launcher reports \"" +
                                  Escaped(report) + "\"");
    } else if (!problems.empty()) {
        PrintWarning("index", Quoted(arguments.block) +
                                  " is embedded for --allow-unsafe-block with problems: " +
                                  problems.front() + more);
    }
    ReplaceFile(arguments.output, NewFileMode(false), [&](std::ostream& out) {
        out.write(reinterpret_cast<const char*>(index.data()),
                  static_cast<std::streamsize>(index.size()));
    });
    return ExitSuccess;
}

} // namespace

CommandRun SetupIndex(CLI::App& command) {
    auto arguments = std::make_shared<IndexArguments>();
    command.add_option("block", arguments->block, "The Payload block file")->required();
    command.add_option("--output,-o", arguments->output, "The index file to write")->required();
    command.add_flag("--no-index", arguments->noIndex,
                     "Check the block only; write an empty index (a launcher without one)");
    command.add_flag("--allow-unsafe-block", arguments->allowUnsafe,
                     "Accept a block that verify finds wanting (unsafe, device or clashing "
                     "names, wrong checksums, a damaged frame), with a warning; for fault "
                     "tests only");
    return [arguments] { return RunIndex(*arguments); };
}

} // namespace pyxaro::packer::tool
