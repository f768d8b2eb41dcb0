// pyxaro-pack index: the step of a launcher's build that checks the block and makes its entry
// index (unpack/entry_index.h). The block is walked with the launcher's own reader and archive
// walk, so a block gets an index exactly when the launcher would read it to its end marker
// without a report; the launcher's reports arrive here as exceptions (packer/launcher_report.h).
#include <cstdio>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

#include "packer/launcher_report.h"
#include "packer/names.h"
#include "packer/packer.h"
#include "packer/quote.h"
#include "packer/replace_file.h"
#include "packer/tool/commands.h"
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
        AppendEndMarker(index);
    } catch (const FatalReport& stopped) {
        report = stopped.message;
    }
    return index;
}

int RunIndex(const IndexArguments& arguments) {
    MappedFile file(arguments.block);
    std::span<const std::uint8_t> block = file.Bytes();
    std::string report;
    std::vector<std::u16string> unsafe;
    std::vector<std::uint8_t> index = MakeIndex(block, report, unsafe);
    if (!unsafe.empty()) {
        std::string first = Quoted(std::u16string_view(unsafe.front()));
        std::string more = unsafe.size() > 1 ? " and " + std::to_string(unsafe.size() - 1) + " more"
                                             : std::string();
        if (!arguments.allowUnsafe) {
            // The reason given is the one rule's verdict on the first name (the launcher
            // refuses the same names at run time).
            PrintError("index", Quoted(arguments.block) +
                                    " holds a file name that the launcher would refuse: " + first +
                                    " (" + EntryNameProblem(unsafe.front()).value_or("unsafe") +
                                    ")" + more);
            return ExitError;
        }
        report = "Error, unsafe file name " + first + " in attached data.";
    }
    if (arguments.noIndex) {
        index.clear();
    } else if (!report.empty()) {
        index.clear();
        PrintWarning("index", Quoted(arguments.block) +
                                  " gets no entry index, so every start decodes it: the "
                                  "launcher reports \"" +
                                  Escaped(report) + "\"");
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
                     "Accept file names that the launcher refuses (for fault tests only)");
    return [arguments] { return RunIndex(*arguments); };
}

} // namespace pyxaro::packer::tool
