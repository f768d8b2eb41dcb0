// The files of an application folder, and the archive order of their records.
#include "packer/folder.h"

#include "packer/error.h"
#include "packer/names.h"
#include "packer/quote.h"

#include <algorithm>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace pyxaro::packer {

namespace {

struct Scanner {
    fs::path root; // canonical
    FolderScan scan;
    // Every directory walked so far (canonical) and the name it was first reached by.
    std::map<fs::path, fs::path> walked;

    void Walk(const fs::path& directory, const fs::path& relative) {
        std::error_code error;
        fs::directory_iterator it(directory, error);
        if (error) {
            throw PackError("cannot read the directory " + Quoted(directory) + ": " +
                            error.message());
        }
        bool empty = true;
        for (; it != fs::directory_iterator(); it.increment(error)) {
            empty = false;
            Visit(it->path(), relative / it->path().filename());
        }
        if (error) {
            throw PackError("cannot read the directory " + Quoted(directory) + ": " +
                            error.message());
        }
        if (empty && !relative.empty()) {
            scan.emptyDirectories.push_back(relative);
        }
    }

    void Visit(const fs::path& path, const fs::path& relative) {
        std::error_code error;
        fs::file_status status = fs::symlink_status(path, error);
        if (error) {
            throw PackError("cannot examine " + Quoted(relative) + ": " + error.message());
        }
        fs::path target = path;
        if (fs::is_symlink(status)) {
            target = fs::canonical(path, error);
            if (error) {
                throw PackError("the symbolic link " + Quoted(relative) +
                                " leads nowhere: " + error.message());
            }
            if (!IsInsideFolder(root, target)) {
                throw PackError("the symbolic link " + Quoted(relative) +
                                " leads outside the folder, to " + Quoted(target));
            }
            status = fs::status(target, error);
            if (error) {
                throw PackError("cannot examine " + Quoted(target) + ": " + error.message());
            }
        }
        if (fs::is_regular_file(status)) {
            scan.files.push_back({relative, target});
        } else if (fs::is_directory(status)) {
            // Each directory is stored under one name: a link that reaches it again would
            // copy it once more, and links among directories multiply those copies.
            fs::path directory = fs::canonical(target, error);
            if (error) {
                throw PackError("cannot examine " + Quoted(relative) + ": " + error.message());
            }
            auto [first, added] = walked.emplace(directory, relative);
            if (!added) {
                throw PackError(Quoted(first->second) + " and " + Quoted(relative) +
                                " are the same directory, reached through a symbolic link: "
                                "each directory is stored once");
            }
            Walk(target, relative);
        } else {
            throw PackError(Quoted(relative) + " is neither a file nor a directory");
        }
    }
};

// Component by component, in code unit order: the separator sorts before every character
// that a valid name can hold.
bool ArchiveOrder(const std::u16string& a, const std::u16string& b) {
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](char16_t x, char16_t y) { return (x == u'\\' ? 0 : x) < (y == u'\\' ? 0 : y); });
}

} // namespace

bool IsInsideFolder(const fs::path& folder, const fs::path& path) {
    // Lexical, so that a trailing separator on either side changes nothing.
    fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

FolderScan ScanFolder(const fs::path& folder) {
    std::error_code error;
    fs::path root = fs::canonical(folder, error);
    if (error) {
        throw PackError("cannot open the folder " + Quoted(folder) + ": " + error.message());
    }
    if (!fs::is_directory(root)) {
        throw PackError(Quoted(folder) + " is not a directory");
    }
    Scanner scanner{root, {}, {{root, fs::path(".")}}};
    scanner.Walk(root, {});
    return std::move(scanner.scan);
}

namespace {

// Whether two folded names are at most two edits (a unit inserted, removed or changed) apart:
// a band of the edit distance's table, so that the cost stays linear in the names' length.
bool WithinTwoEdits(const std::u16string& a, const std::u16string& b) {
    constexpr std::size_t Band = 2;
    if (a.size() > b.size() + Band || b.size() > a.size() + Band) {
        return false;
    }
    constexpr std::size_t Far = Band + 1;
    std::vector<std::size_t> previous(b.size() + 1, Far), current(b.size() + 1, Far);
    for (std::size_t j = 0; j <= std::min(b.size(), Band); ++j) {
        previous[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::fill(current.begin(), current.end(), Far);
        if (i <= Band) {
            current[0] = i;
        }
        std::size_t low = i > Band ? i - Band : 1;
        std::size_t high = std::min(b.size(), i + Band);
        for (std::size_t j = low; j <= high; ++j) {
            std::size_t change = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({change, previous[j] + 1, current[j - 1] + 1, Far});
        }
        std::swap(previous, current);
    }
    return previous[b.size()] <= Band;
}

// The file that a program name not found in the folder was probably meant to be: the same
// name in other case, the name with ".exe", or a name at most two edits away (the first such
// in archive order); none when nothing is that close.
const PackEntry* CloseMatch(const std::u16string& program,
                            const std::map<std::u16string, const PackEntry*>& fileKeys) {
    for (const std::u16string& name : {program, program + u".exe"}) {
        if (auto near = fileKeys.find(CollisionKey(name)); near != fileKeys.end()) {
            return near->second;
        }
    }
    const std::u16string key = CollisionKey(program);
    const PackEntry* best = nullptr;
    for (const auto& [other, entry] : fileKeys) {
        if (WithinTwoEdits(key, other) && (!best || ArchiveOrder(entry->name, best->name))) {
            best = entry;
        }
    }
    return best;
}

std::map<std::u16string, const PackEntry*> FileKeys(const std::vector<PackEntry>& entries) {
    std::map<std::u16string, const PackEntry*> keys;
    for (const PackEntry& entry : entries) {
        keys.emplace(CollisionKey(entry.name), &entry);
    }
    return keys;
}

} // namespace

std::vector<PackEntry> CollectFolder(const fs::path& folder, std::string_view program,
                                     const std::function<void(const std::string&)>& warn,
                                     const std::vector<ExcludePattern>& exclude,
                                     std::vector<std::u16string>* excluded) {
    // The program's name first, so that a mistyped option fails before the folder is read.
    std::string programText(program);
    std::replace(programText.begin(), programText.end(), '/', '\\');
    std::optional<std::u16string> programName = ToUtf16(programText);
    if (!programName) {
        throw PackError("the program name " + Quoted(program) + " is not valid UTF-8");
    }
    if (auto reason = EntryNameProblem(*programName)) {
        throw PackError("cannot use " + Quoted(program) + " as the program: " + *reason);
    }

    FolderScan scan = ScanFolder(folder);
    if (warn) {
        std::sort(scan.emptyDirectories.begin(), scan.emptyDirectories.end());
        for (const fs::path& directory : scan.emptyDirectories) {
            warn("the empty directory " + Quoted(directory) +
                 " is not stored: the archive holds files only");
        }
    }

    std::vector<PackEntry> entries;
    entries.reserve(scan.files.size());
    for (const FolderFile& file : scan.files) {
        // A backslash is an ordinary character on Linux but a separator on Windows.
        if (file.relative.native().find('\\') != std::string::npos) {
            throw PackError("cannot pack " + Quoted(file.relative) +
                            ": the name contains a backslash, which Windows reads as a separator");
        }
        std::optional<std::u16string> name = ArchiveName(file.relative);
        if (!name) {
            throw PackError("cannot pack " + Quoted(file.relative) +
                            ": the name is not valid UTF-8");
        }
        // A file left out needs no name that Windows can hold: junk is what patterns are for.
        if (ExcludesAny(exclude, *name)) {
            if (CollisionKey(*name) != CollisionKey(*programName)) {
                if (excluded != nullptr) {
                    excluded->push_back(*name);
                }
                continue;
            }
            if (warn) {
                warn("the program " + Quoted(*name) +
                     " matches an --exclude pattern but is packed all the same: the program "
                     "is never left out");
            }
        }
        if (auto reason = EntryNameProblem(*name)) {
            throw PackError("cannot pack " + Quoted(file.relative) + ": " + *reason);
        }
        entries.push_back({std::move(*name), file.source});
    }

    // Windows ignores case, and may give a name a short alias: no two names may land on one
    // file or folder there. The archive's order first, so that the message is the same
    // whatever order the scan found the files in.
    std::sort(entries.begin(), entries.end(),
              [](const PackEntry& a, const PackEntry& b) { return ArchiveOrder(a.name, b.name); });
    std::vector<std::u16string_view> names;
    names.reserve(entries.size());
    for (const PackEntry& entry : entries) {
        names.push_back(entry.name);
    }
    NameClashes clashes = FindNameClashes(names, 1);
    if (!clashes.found.empty()) {
        const NameClash& clash = clashes.found.front();
        std::string more = clashes.total > 1
                               ? " (and " + std::to_string(clashes.total - 1) + " more such pairs)"
                               : "";
        throw PackError("cannot pack both " + Quoted(entries[clash.first].name) + " and " +
                        Quoted(entries[clash.second].name) + ": they " + clash.reason + more);
    }
    auto programAt = std::find_if(entries.begin(), entries.end(),
                                  [&](const PackEntry& e) { return e.name == *programName; });
    if (programAt == entries.end()) {
        std::string reason = "it is not a file in the folder";
        std::string slashed(program);
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        std::error_code error;
        if (fs::is_directory(folder / slashed, error)) {
            reason = "it is a directory, not a file";
        } else if (const PackEntry* near = CloseMatch(*programName, FileKeys(entries))) {
            reason += " (did you mean " + Quoted(near->name) + "?)";
        }
        throw PackError("cannot use " + Quoted(program) + " as the program: " + reason);
    }
    if (excluded != nullptr) {
        std::sort(excluded->begin(), excluded->end(), ArchiveOrder);
    }
    std::rotate(entries.begin(), programAt, programAt + 1);
    return entries;
}

} // namespace pyxaro::packer
