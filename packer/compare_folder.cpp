// Comparing a block's archive with a folder, file by file as the archive is decoded: what
// `verify --against` reports.
#include "packer/inspect.h"

#include <algorithm>
#include <map>
#include <optional>

#include "packer/folder.h"
#include "packer/mapped_file.h"
#include "packer/names.h"
#include "packer/quote.h"

namespace fs = std::filesystem;

namespace pyxaro::packer {

namespace {

// Differences between an archive and a folder, as many as the limit keeps and a count of the
// others.
struct Differences {
    // Differences past this many are only counted in more; with a limit of 0 every difference is
    // only counted.
    std::size_t limit;
    std::vector<std::string> kept;
    std::uint64_t more = 0;

    void Add(std::string difference) {
        if (kept.size() < limit) {
            kept.push_back(std::move(difference));
        } else {
            ++more;
        }
    }
};

// Compares each entry, as it is decoded, with the folder's file of the same name.
struct FolderComparison : ArchiveVisitor {
    // The folder's files and the problem limit are set before the archive walk begins.
    explicit FolderComparison(std::size_t limit) : problems{limit, {}, 0} {}

    // Archive name to the file to read, filled by CompareBlockWithFolder before the walk.
    std::map<std::u16string, fs::path> files;
    // Names that an archive entry matched, so that the folder files the archive lacks can be
    // listed afterwards.
    std::map<std::u16string, bool> seen;
    Differences problems;
    std::optional<MappedFile> current;
    std::uint64_t compared = 0;
    bool differs = false;

    // The state is reset for each entry. A missing file leaves current empty, so Contents and End
    // ignore that entry.
    void Begin(const ArchiveEntry& entry) override {
        auto file = files.find(entry.name);
        current.reset();
        compared = 0;
        differs = false;
        if (file == files.end()) {
            problems.Add(Quoted(entry.name) + " is in the archive but missing from the folder");
            return;
        }
        seen[entry.name] = true;
        current.emplace(file->second);
    }

    void Contents(std::span<const std::uint8_t> bytes) override {
        if (!current || differs) {
            return;
        }
        std::span<const std::uint8_t> file = current->Bytes();
        // The length test comes first so that std::equal never reads past the file's end. For
        // example, with a 10-byte file, 8 bytes compared and a 4-byte chunk, 2 < 4 marks the entry
        // as differing.
        differs = file.size() - compared < bytes.size() ||
                  !std::equal(bytes.begin(), bytes.end(), file.begin() + compared);
        compared += bytes.size();
    }

    void End(const ArchiveEntry& entry) override {
        // A file longer than the archive's contents leaves compared short of its size.
        if (current && (differs || compared != current->Bytes().size())) {
            problems.Add(Quoted(entry.name) + " differs from the file in the folder");
        }
        current.reset();
    }
};

} // namespace

BlockReport CompareBlockWithFolder(std::span<const std::uint8_t> block, const fs::path& folder,
                                   const InspectLimits& limits) {
    FolderScan scan = ScanFolder(folder);
    FolderComparison comparison(limits.maxProblems);
    std::vector<std::string> unnamed;
    for (const FolderFile& file : scan.files) {
        // A backslash inside a Linux name would pose as a separator.
        auto name = ArchiveName(file.relative);
        // A name that cannot become an archive name never matches an entry, so it is reported as
        // absent from the archive.
        if (name && file.relative.native().find('\\') == std::string::npos) {
            comparison.files.emplace(*name, file.source);
        } else {
            unnamed.push_back(Quoted(file.relative.string()) +
                              " is in the folder but not in the archive");
        }
    }
    BlockReport report = InspectBlock(block, &comparison, limits);
    Differences& differences = comparison.problems;
    // The map iterates in code unit order of the archive names, so the messages come out in a
    // fixed order.
    for (const auto& [name, source] : comparison.files) {
        if (!comparison.seen.contains(name)) {
            differences.Add(Quoted(name) + " is in the folder but not in the archive");
        }
    }
    for (std::string& problem : unnamed) {
        differences.Add(std::move(problem));
    }
    for (std::string& problem : differences.kept) {
        report.problems.push_back(std::move(problem));
    }
    // This counts every difference past the limit, including those from the unnamed files.
    if (differences.more > 0) {
        report.problems.push_back(std::to_string(differences.more) + " more difference" +
                                  (differences.more == 1 ? "" : "s") +
                                  " between the archive and the folder, not listed");
    }
    return report;
}

} // namespace pyxaro::packer
