// The files of an application folder, and the archive order of their records.
#include "packer/packer.h"
#include "packer/quote.h"

#include <algorithm>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace pyxaro::packer {

namespace {

std::string Show(const fs::path& path) {
    return Quoted(path.generic_string());
}

bool IsInside(const fs::path& root, const fs::path& target) {
    auto [rootEnd, targetAt] =
        std::mismatch(root.begin(), root.end(), target.begin(), target.end());
    return rootEnd == root.end();
}

struct Scanner {
    fs::path root; // canonical
    FolderScan scan;
    std::vector<fs::path> chain; // canonical directories from the root down to the current one

    void Walk(const fs::path& directory, const fs::path& relative) {
        std::error_code error;
        fs::directory_iterator it(directory, error);
        if (error) {
            throw PackError("cannot read the directory " + Show(directory) + ": " +
                            error.message());
        }
        bool empty = true;
        for (; it != fs::directory_iterator(); it.increment(error)) {
            empty = false;
            Visit(it->path(), relative / it->path().filename());
        }
        if (error) {
            throw PackError("cannot read the directory " + Show(directory) + ": " +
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
            throw PackError("cannot examine " + Show(relative) + ": " + error.message());
        }
        fs::path target = path;
        if (fs::is_symlink(status)) {
            target = fs::canonical(path, error);
            if (error) {
                throw PackError("the symbolic link " + Show(relative) +
                                " leads nowhere: " + error.message());
            }
            if (!IsInside(root, target)) {
                throw PackError("the symbolic link " + Show(relative) +
                                " leads outside the folder, to " + Show(target));
            }
            status = fs::status(target, error);
            if (error) {
                throw PackError("cannot examine " + Show(target) + ": " + error.message());
            }
        } else if (fs::is_directory(status)) {
            target = chain.back() / path.filename();
        }
        if (fs::is_regular_file(status)) {
            scan.files.push_back({relative, target});
        } else if (fs::is_directory(status)) {
            if (std::find(chain.begin(), chain.end(), target) != chain.end()) {
                throw PackError("the symbolic link " + Show(relative) +
                                " loops back to a directory that contains it");
            }
            chain.push_back(target);
            Walk(target, relative);
            chain.pop_back();
        } else {
            throw PackError(Show(relative) + " is neither a file nor a directory");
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

std::string ShowName(const std::u16string& name) {
    return Quoted(ToUtf8(name));
}

} // namespace

FolderScan ScanFolder(const fs::path& folder) {
    std::error_code error;
    fs::path root = fs::canonical(folder, error);
    if (error) {
        throw PackError("cannot open the folder " + Show(folder) + ": " + error.message());
    }
    if (!fs::is_directory(root)) {
        throw PackError(Show(folder) + " is not a directory");
    }
    Scanner scanner{root, {}, {root}};
    scanner.Walk(root, {});
    return std::move(scanner.scan);
}

std::vector<PackEntry> CollectFolder(const fs::path& folder, std::string_view program,
                                     const std::function<void(const std::string&)>& warn) {
    // The program's name first, so that a mistyped option fails before the folder is read.
    std::string programText(program);
    std::replace(programText.begin(), programText.end(), '/', '\\');
    std::optional<std::u16string> programName = ToUtf16(programText);
    if (!programName) {
        throw PackError("the program name '" + std::string(program) + "' is not valid UTF-8");
    }
    if (auto reason = CheckEntryName(*programName)) {
        throw PackError("cannot use '" + std::string(program) + "' as the program: " + *reason);
    }

    FolderScan scan = ScanFolder(folder);
    if (warn) {
        std::sort(scan.emptyDirectories.begin(), scan.emptyDirectories.end());
        for (const fs::path& directory : scan.emptyDirectories) {
            warn("the empty directory " + Show(directory) +
                 " is not stored: the archive holds files only");
        }
    }

    std::vector<PackEntry> entries;
    entries.reserve(scan.files.size());
    for (const FolderFile& file : scan.files) {
        // A backslash is an ordinary character on Linux but a separator on Windows.
        if (file.relative.native().find('\\') != std::string::npos) {
            throw PackError("cannot pack " + Show(file.relative) +
                            ": the name contains a backslash, which Windows reads as a separator");
        }
        std::optional<std::u16string> name = ArchiveName(file.relative);
        if (!name) {
            throw PackError("cannot pack " + Show(file.relative) + ": the name is not valid UTF-8");
        }
        if (auto reason = CheckEntryName(*name)) {
            throw PackError("cannot pack " + Show(file.relative) + ": " + *reason);
        }
        entries.push_back({std::move(*name), file.source});
    }

    // Windows ignores case: two files must not fold to the same name, and no file may fold to
    // the name of a directory that another file needs.
    std::map<std::u16string, const PackEntry*> fileKeys;
    for (const PackEntry& entry : entries) {
        auto [at, added] = fileKeys.emplace(CollisionKey(entry.name), &entry);
        if (!added) {
            const auto& [first, second] = std::minmax(at->second->name, entry.name, ArchiveOrder);
            throw PackError("cannot pack both " + ShowName(first) + " and " + ShowName(second) +
                            ": their names differ only in case, which Windows ignores");
        }
    }
    for (const PackEntry& entry : entries) {
        for (std::size_t at = entry.name.find(u'\\'); at != std::u16string::npos;
             at = entry.name.find(u'\\', at + 1)) {
            auto clash = fileKeys.find(CollisionKey(entry.name.substr(0, at)));
            if (clash != fileKeys.end()) {
                throw PackError("cannot pack both " + ShowName(clash->second->name) + " and " +
                                ShowName(entry.name) +
                                ": on Windows the first is a file where the second needs a "
                                "directory");
            }
        }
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
        } else if (auto near = fileKeys.find(CollisionKey(*programName)); near != fileKeys.end()) {
            reason += " (did you mean " + ShowName(near->second->name) + "?)";
        }
        throw PackError("cannot use '" + std::string(program) + "' as the program: " + reason);
    }
    std::iter_swap(entries.begin(), programAt);
    std::sort(entries.begin() + 1, entries.end(),
              [](const PackEntry& a, const PackEntry& b) { return ArchiveOrder(a.name, b.name); });
    return entries;
}

} // namespace pyxaro::packer
