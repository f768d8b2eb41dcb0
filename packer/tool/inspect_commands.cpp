// pyxaro-pack list and verify: both find the block in the file given (a block file or a
// launcher executable) and read it through InspectBlock.
#include <cinttypes>
#include <cstdio>
#include <memory>

#include "packer/packer.h"
#include "packer/quote.h"
#include "packer/tool/commands.h"

namespace pyxaro::packer::tool {

namespace {

struct LoadedBlock {
    std::vector<std::uint8_t> file;
    BlockLocation location;
    std::span<const std::uint8_t> Bytes() const {
        return std::span(file).subspan(location.offset, location.length);
    }
};

LoadedBlock Load(const std::string& path) {
    LoadedBlock loaded{ReadWholeFile(path), {}};
    std::optional<BlockLocation> location = LocateBlock(loaded.file);
    if (!location) {
        throw PackError(Quoted(path) + " holds no Payload block: no header 51 4A 59 followed by a "
                                       "zstd frame and a trailer");
    }
    loaded.location = *location;
    return loaded;
}

std::string Describe(const std::string& path, const LoadedBlock& loaded) {
    std::string text =
        Quoted(path) + ": block of " + std::to_string(loaded.location.length) + " bytes";
    if (loaded.location.offset != 0) {
        text += " at offset " + std::to_string(loaded.location.offset);
    }
    return text;
}

int RunList(const std::string& path) {
    LoadedBlock loaded = Load(path);
    BlockReport report = InspectBlock(loaded.Bytes());
    std::printf("%s, frame of %" PRIu64 " bytes, window %" PRIu64 " bytes, %s content checksum\n",
                Describe(path, loaded).c_str(), report.frameBytes, report.windowSize,
                report.contentChecksum ? "with" : "no");
    std::printf("  %14s  %8s  %s   (* the program to start)\n", "size", "CRC-32", "name");
    std::uint64_t contents = 0;
    for (std::size_t i = 0; i < report.entries.size(); ++i) {
        const ArchiveEntry& entry = report.entries[i];
        std::printf("%c %14" PRIu64 "  %08" PRIx32 "  %s\n", i == 0 ? '*' : ' ', entry.size,
                    entry.storedChecksum, ToUtf8(entry.name).c_str());
        contents += entry.size;
    }
    std::printf("%zu entries, %" PRIu64 " bytes of contents, archive of %" PRIu64 " bytes\n",
                report.entries.size(), contents, report.archiveBytes);
    for (const std::string& problem : report.problems) {
        PrintWarning("list", problem);
    }
    if (!report.complete) {
        PrintError("list", Quoted(path) + ": the archive could not be read to its end");
        return ExitError;
    }
    return ExitSuccess;
}

struct VerifyArguments {
    std::string input;
    std::string against;
};

int RunVerify(const VerifyArguments& arguments) {
    LoadedBlock loaded = Load(arguments.input);
    BlockReport report = arguments.against.empty()
                             ? InspectBlock(loaded.Bytes())
                             : CompareBlockWithFolder(loaded.Bytes(), arguments.against);
    for (const std::string& problem : report.problems) {
        std::printf("%s: %s\n", arguments.input.c_str(), problem.c_str());
    }
    if (!report.problems.empty()) {
        std::printf("%s: %zu problem%s found\n", Describe(arguments.input, loaded).c_str(),
                    report.problems.size(), report.problems.size() == 1 ? "" : "s");
        return ExitProblems;
    }
    std::string result = Describe(arguments.input, loaded) + ", " +
                         std::to_string(report.entries.size()) + " entries: OK";
    if (!arguments.against.empty()) {
        result += ", the same as the folder " + Quoted(arguments.against);
    }
    std::printf("%s\n", result.c_str());
    return ExitSuccess;
}

} // namespace

CommandRun SetupList(CLI::App& command) {
    auto path = std::make_shared<std::string>();
    command.add_option("input", *path, "A block file, or a launcher executable")->required();
    return [path] { return RunList(*path); };
}

CommandRun SetupVerify(CLI::App& command) {
    auto arguments = std::make_shared<VerifyArguments>();
    command.add_option("input", arguments->input, "A block file, or a launcher executable")
        ->required();
    command.add_option("--against", arguments->against,
                       "A folder whose files must match the archive's entries exactly");
    return [arguments] { return RunVerify(*arguments); };
}

} // namespace pyxaro::packer::tool
