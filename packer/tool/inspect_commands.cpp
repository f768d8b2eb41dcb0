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

// The input mapped whole, and where its block lies.
struct LoadedBlock {
    MappedFile file;
    BlockLocation location;

    explicit LoadedBlock(const std::string& path) : file(path) {
        std::optional<BlockLocation> found = LocateBlock(file.Bytes());
        if (!found) {
            throw PackError(Quoted(path) + " holds no Payload block: no header 51 4A 59 followed "
                                           "by a zstd frame and a trailer");
        }
        location = *found;
    }
    std::span<const std::uint8_t> Bytes() const {
        return file.Bytes().subspan(location.offset, location.length);
    }
};

std::string Describe(const std::string& path, const LoadedBlock& loaded) {
    std::string text =
        Quoted(path) + ": block of " + std::to_string(loaded.location.length) + " bytes";
    if (loaded.location.offset != 0) {
        text += " at offset " + std::to_string(loaded.location.offset);
    }
    return text;
}

int RunList(const std::string& path) {
    LoadedBlock loaded(path);
    BlockReport report = InspectBlock(loaded.Bytes());
    std::printf("%s, frame of %" PRIu64 " bytes, window %" PRIu64 " bytes, %s content checksum\n",
                Describe(path, loaded).c_str(), report.frameBytes, report.windowSize,
                report.contentChecksum ? "with" : "no");
    std::printf("  %14s  %8s  %s   (* the program to start)\n", "size", "CRC-32", "name");
    std::uint64_t contents = 0;
    for (std::size_t i = 0; i < report.entries.size(); ++i) {
        const ArchiveEntry& entry = report.entries[i];
        std::printf("%c %14" PRIu64 "  %08" PRIx32 "  %s\n", i == 0 ? '*' : ' ', entry.size,
                    entry.storedChecksum, Escaped(entry.name).c_str());
        contents += entry.size;
    }
    std::printf("%zu entries, %" PRIu64 " bytes of contents, archive of %" PRIu64 " bytes\n",
                report.entries.size(), contents, report.archiveBytes);
    for (const std::string& problem : report.problems) {
        PrintWarning("list", problem);
    }
    for (const std::string& note : report.notes) {
        PrintNote("list", note);
    }
    if (!report.complete) {
        PrintError("list", Quoted(path) + (report.stopped ? ": the listing stopped at its limit"
                                                          : ": the archive could not be read "
                                                            "to its end"));
        return ExitError;
    }
    return ExitSuccess;
}

struct VerifyArguments {
    std::string input;
    std::string against;
};

int RunVerify(const VerifyArguments& arguments) {
    LoadedBlock loaded(arguments.input);
    BlockReport report = arguments.against.empty()
                             ? InspectBlock(loaded.Bytes())
                             : CompareBlockWithFolder(loaded.Bytes(), arguments.against);
    const std::string input = Escaped(arguments.input);
    for (const std::string& problem : report.problems) {
        std::printf("%s: %s\n", input.c_str(), problem.c_str());
    }
    for (const std::string& note : report.notes) {
        std::printf("%s: note: %s\n", input.c_str(), note.c_str());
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
