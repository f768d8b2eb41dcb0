/*
 * Gathers what the build needs to know about an application folder: the program's PE facts, read
 * from the first entry, and a SHA-256 over every entry's name and contents in order.
 */
#include "packer/tool/build/application.h"

#include "packer/mapped_file.h"
#include "packer/tool/build/build_cache.h"

namespace pyxaro::packer::tool {

std::string FolderDigest(const std::vector<PackEntry>& entries) {
    Sha256 hash;
    // Every digest starts from this fixed text; changing it would change every digest, and with it
    // the default cache directory and the cache key.
    hash.Add("pyxaro-onefile folder 1");
    for (const PackEntry& entry : entries) {
        // The name is hashed as its raw UTF-16 code units, two bytes each, in the machine's byte
        // order.
        hash.Add(std::string_view(reinterpret_cast<const char*>(entry.name.data()),
                                  2 * entry.name.size()));
        MappedFile file(entry.source);
        hash.Add(std::string_view(reinterpret_cast<const char*>(file.Bytes().data()),
                                  file.Bytes().size()));
    }
    return hash.Hex();
}

ApplicationFacts ReadApplication(const std::vector<PackEntry>& entries,
                                 const std::string& program) {
    ApplicationFacts facts;
    facts.program = program;
    // The entries must not be empty, and the first must be the program. If that file is no PE
    // image, the facts fall back to a default ProgramInfo: subsystem 0 and empty texts.
    MappedFile file(entries.front().source);
    facts.info = ReadProgramInfo(file.Bytes()).value_or(ProgramInfo{});
    facts.digest = FolderDigest(entries);
    return facts;
}

} // namespace pyxaro::packer::tool
