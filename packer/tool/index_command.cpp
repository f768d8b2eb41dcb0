// pyxaro-pack index: the step of a launcher's build that checks the block and makes its entry
// index (unpack/entry_index.h). The block is walked with the launcher's own reader and record
// reading, so a block gets an index exactly when the launcher would read it to its end marker
// without a report; the launcher's reports arrive here as exceptions (packer/launcher_report.h).
#include <cstdio>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/buffers.h"
#include "unpack/unpack.h"
#include "packer/launcher_report.h"
#include "packer/packer.h"
#include "packer/quote.h"
#include "packer/replace_file.h"
#include "packer/tool/commands.h"
#include "payload/format.h"
#include "payload/reader.h"
#include "unpack/entry_index.h"
#include "unpack/entry_record.h"

namespace pyxaro::packer::tool {

namespace {

struct IndexArguments {
    std::string block;
    std::string output;
    bool noIndex = false;
    bool allowUnsafe = false;
};

struct ClosesReader {
    ~ClosesReader() { ClosePayloadReader(); }
};

// Walks the archive as the launcher does and returns its index, or the launcher's report that
// stops the walk. Unsafe names are collected instead of stopping it.
std::vector<std::uint8_t> MakeIndex(std::span<const std::uint8_t> block, std::string& report,
                                    std::vector<std::u16string>& unsafe) {
    std::vector<std::uint8_t> index(EntryIndexMagic.begin(), EntryIndexMagic.end());
    AppendLittleEndian(index, EntryIndexVersion, 4);
    AppendLittleEndian(index, block.size(), 8);
    for (std::uint64_t i = 0; i < EntryIndexBlockPrefix; ++i) {
        index.push_back(i < block.size() ? block[i] : 0);
    }
    try {
        ClosesReader closer;
        OpenPayloadReader(block.data(), block.size());
        EntryRecord record;
        while (ReadEntryRecord(record)) {
            if (IsUnsafeEntryName(EntryName.data())) {
                unsafe.emplace_back(EntryName.data(), WideLength(EntryName.data()));
            }
            for (std::size_t i = 0; EntryName[i] != 0; ++i) {
                AppendLittleEndian(index, EntryName[i], 2);
            }
            AppendLittleEndian(index, 0, 2);
            AppendLittleEndian(index, record.size, 8);
            AppendLittleEndian(index, record.checksum, 4);
            SkipPayload(record.size);
        }
        AppendLittleEndian(index, 0, 2);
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
            PrintError("index", Quoted(arguments.block) + " holds a file name that leaves the " +
                                    "cache directory: " + first + more +
                                    " (absolute, a drive or ':', or a '.' or '..' component); " +
                                    "the launcher would refuse it");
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
                     "Accept file names that leave the cache directory (for fault tests only)");
    return [arguments] { return RunIndex(*arguments); };
}

} // namespace pyxaro::packer::tool
