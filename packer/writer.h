// Writing a Payload block: the header, the archive compressed into one zstd frame as it is
// produced, zero padding to a multiple of 8 and the trailer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packer/folder.h"

namespace pyxaro::packer {

struct PackOptions {
    int level = 19;
    std::optional<int> windowLog; // nothing: the level's own window
    bool longDistance = false;
    bool checksum = false;
    int threads = 0; // compression workers; 0: one per processor. The bytes do not depend on it
    // Called now and then with the archive bytes compressed so far and their total.
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

struct PackSummary {
    std::uint64_t files = 0;
    std::uint64_t contentBytes = 0; // all contents together
    std::uint64_t archiveBytes = 0; // the decompressed archive: records and end marker
    std::uint64_t frameBytes = 0;
    std::uint64_t blockBytes = 0; // PayloadLength
    std::uint64_t windowSize = 0; // as the frame declares it
};

// The size of the pieces that the compression workers take on, which decides the bytes of the
// frame together with the other options (and never the number of workers).
std::uint64_t CompressionJobSize(const PackOptions& options);

// The number of workers that options.threads asks for.
int CompressionWorkers(const PackOptions& options);

// Throws PackError for options that the launcher's decoder cannot follow.
void CheckPackOptions(const PackOptions& options);

// Writes the block for the entries, in their order, to out.
PackSummary WriteBlock(const std::vector<PackEntry>& entries, const PackOptions& options,
                       std::ostream& out);

// Writes the block to output through ReplaceFile (packer/replace_file.h): a failure leaves no
// partial output and an existing output untouched.
PackSummary WriteBlockFile(const std::vector<PackEntry>& entries, const PackOptions& options,
                           const std::filesystem::path& output);

// CollectFolder followed by WriteBlockFile.
PackSummary PackFolder(const std::filesystem::path& folder, std::string_view program,
                       const std::filesystem::path& output, const PackOptions& options,
                       const std::function<void(const std::string&)>& warn = {},
                       const std::vector<ExcludePattern>& exclude = {},
                       std::vector<std::u16string>* excluded = nullptr);

} // namespace pyxaro::packer
