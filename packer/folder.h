// The files of an application folder: the scan that finds them (following links only inside
// the folder) and the archive order of their records.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "packer/exclude.h"

namespace pyxaro::packer {

struct FolderFile {
    std::filesystem::path relative; // below the folder, as found
    std::filesystem::path source;   // the file to read (a symbolic link's target)
};

struct FolderScan {
    std::vector<FolderFile> files;                       // in no particular order
    std::vector<std::filesystem::path> emptyDirectories; // relative; none of them can be stored
};

// True when path is the folder or lies below it; both are taken as they are (make them
// canonical first when links or ".." may be in them).
bool IsInsideFolder(const std::filesystem::path& folder, const std::filesystem::path& path);

// Every regular file below the folder. Symbolic links are followed when they lead to a file
// inside the folder and refused when they lead outside it or dangle; a directory is walked
// once, so a link that reaches a directory a second time (an alias or a loop) is refused with
// both of its names; anything that is neither a file nor a directory is refused.
FolderScan ScanFolder(const std::filesystem::path& folder);

struct PackEntry {
    std::u16string name;          // the archive name
    std::filesystem::path source; // where its contents come from
};

// The folder's files in archive order: the program first, then all others sorted by name
// (component by component, in UTF-16 code unit order), so that the same folder always gives
// the same archive. Refuses invalid names, case collisions and a program that is not a file
// of the folder. The program name may use '/' or '\' as separator. Each empty directory is
// reported through warn. A file that an exclusion pattern matches is left out, its name added
// to excluded (in archive order) when given, before its name is checked; the program never is
// (warn says so).
std::vector<PackEntry> CollectFolder(const std::filesystem::path& folder, std::string_view program,
                                     const std::function<void(const std::string&)>& warn = {},
                                     const std::vector<ExcludePattern>& exclude = {},
                                     std::vector<std::u16string>* excluded = nullptr);

} // namespace pyxaro::packer
