// The packer library: turns an application folder into a Payload block and reads blocks back
// for listing and verification. Every function reports failures by throwing PackError, whose
// message names the file concerned and the reason.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "packer/utf8.h"

namespace pyxaro::packer {

struct PackError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---- Names -------------------------------------------------------------------------------

// UTF-8 to UTF-16 (and back with ToUtf8 in packer/utf8.h). ToUtf16 returns nothing for text
// that is not valid UTF-8 (overlong forms, surrogates, truncated sequences).
std::optional<std::u16string> ToUtf16(std::string_view utf8);

// The archive name of a path relative to the packed folder: its components joined by
// backslashes. Nothing for a component that is not valid UTF-8.
std::optional<std::u16string> ArchiveName(const std::filesystem::path& relative);

// Why an archive name cannot be unpacked on Windows, or nothing when it is fine: empty or "."
// or ".." components, a leading backslash, characters Windows forbids (< > : " / | ? * and
// the control characters 1-31; ':' also rules out drives and streams), reserved device names
// with or without an extension, a trailing dot or space in a component, or more than 1023
// code units.
std::optional<std::string> EntryNameProblem(std::u16string_view name);

// The key under which two names collide on Windows, which ignores case by a one-to-one
// uppercase table: every character is replaced by its simple uppercase mapping as ICU's
// Unicode data gives it (so 'ß' stays itself, and 'ς' becomes 'Σ' like 'σ').
std::u16string CollisionKey(std::u16string_view name);

// ---- Folders -----------------------------------------------------------------------------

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
// reported through warn.
std::vector<PackEntry> CollectFolder(const std::filesystem::path& folder, std::string_view program,
                                     const std::function<void(const std::string&)>& warn = {});

// ---- Writing -----------------------------------------------------------------------------

struct PackOptions {
    int level = 19;
    std::optional<int> windowLog; // nothing: the level's own window
    bool longDistance = false;
    bool checksum = false;
    int threads = 0; // 0: compress on the calling thread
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

// Throws PackError for options that the launcher's decoder cannot follow.
void CheckPackOptions(const PackOptions& options);

// Writes the block for the entries, in their order, to out.
PackSummary WriteBlock(const std::vector<PackEntry>& entries, const PackOptions& options,
                       std::ostream& out);

// Writes the block to a temporary file beside output and renames it into place, so that a
// failure leaves no partial output (and an existing output untouched).
PackSummary WriteBlockFile(const std::vector<PackEntry>& entries, const PackOptions& options,
                           const std::filesystem::path& output);

// CollectFolder followed by WriteBlockFile.
PackSummary PackFolder(const std::filesystem::path& folder, std::string_view program,
                       const std::filesystem::path& output, const PackOptions& options,
                       const std::function<void(const std::string&)>& warn = {});

// ---- Reading -----------------------------------------------------------------------------

// A regular file mapped for reading, the way list and verify read their input whole: a
// device, a FIFO or a directory is refused before it is read. Throws PackError.
// A file that another process cuts short while it is mapped turns the next read of a page past
// its new end into SIGBUS; a program that maps inputs calls EndOnInputCutShort() once at start,
// after which that ends the process with exit code 2 and one line on standard error naming
// the program, instead of a crash.
void EndOnInputCutShort(const char* program);
class MappedFile {
  public:
    explicit MappedFile(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    std::span<const std::uint8_t> Bytes() const { return {data_, size_}; }

  private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

struct BlockLocation {
    std::uint64_t offset = 0;
    std::uint64_t length = 0; // PayloadLength
};

// Where the block is: the whole file when it starts with the header, otherwise a place in it
// (an executable) where the header and the frame magic are followed, at an 8-aligned
// distance, by a trailer that counts the bytes before it: among the first few such places the
// first whose frame ends just before its trailer, else the first place with its nearest
// trailer. Time linear in the file's size.
std::optional<BlockLocation> LocateBlock(std::span<const std::uint8_t> file);

struct ArchiveEntry {
    std::u16string name;
    std::uint64_t size = 0;
    std::uint32_t storedChecksum = 0;
    std::uint32_t crc = 0; // of the contents as decoded; valid after the contents were read
};

// Sees the archive's contents as InspectBlock decodes them.
struct ArchiveVisitor {
    virtual ~ArchiveVisitor() = default;
    virtual void Begin(const ArchiveEntry&) {}
    virtual void Contents(std::span<const std::uint8_t>) {}
    virtual void End(const ArchiveEntry&) {}
};

struct BlockReport {
    std::uint64_t frameBytes = 0; // 0 when the frame's end could not be found
    std::uint64_t paddingBytes = 0;
    std::uint64_t windowSize = 0;
    std::optional<std::uint64_t> contentSize; // as the frame header declares it
    bool contentChecksum = false;
    std::vector<ArchiveEntry> entries;
    std::uint64_t archiveBytes = 0;    // decoded up to and including the end marker
    bool complete = false;             // the archive was read up to its end marker
    bool stopped = false;              // a limit was reached; the last problem says which
    std::vector<std::string> problems; // empty for a block the launcher reads as intended
    std::vector<std::string> notes;    // allowed by the format, but worth knowing
};

// What one inspection keeps and decodes at most, so that a small hostile block cannot take
// the memory or the time of the machine. When a limit is reached the inspection stops, adds a
// problem that says so, and sets stopped.
struct InspectLimits {
    std::size_t maxEntries = 200000;
    std::uint64_t maxNameUnits = std::uint64_t{1} << 23; // all kept names together (16 MiB)
    std::size_t maxProblems = 1000;                      // and as many notes, then only a count
    std::uint64_t maxArchiveBytes = UINT64_MAX;          // decoded archive bytes
};

// The one routine that walks a block: checks its layout (header, exactly one frame that the
// launcher's decoder accepts, 0-7 zero bytes of padding, the trailer), decodes the archive,
// checks every name and every checksum, the end marker and that nothing follows it.
// Problems are collected, not thrown. A name longer than the launcher's 1023 code units ends
// the walk, as it ends the launcher's.
BlockReport InspectBlock(std::span<const std::uint8_t> block, ArchiveVisitor* visitor = nullptr,
                         const InspectLimits& limits = {});

// Inspects the block and compares its entries with the files of folder, byte for byte. Adds a
// problem for each file that differs, is missing from the folder or is not in the archive, up
// to limits.maxProblems of them and then one line with the count of the others.
BlockReport CompareBlockWithFolder(std::span<const std::uint8_t> block,
                                   const std::filesystem::path& folder,
                                   const InspectLimits& limits = {});

// ---- Launchers ---------------------------------------------------------------------------

// The RCDATA resource in which a launcher carries its build settings, as UTF-16LE lines
// KEY=value (COMPANY, PRODUCT, VERSION, FILE_VERSION, PRODUCT_VERSION, TARGET_SPEC and, when
// given, COPYRIGHT and DESCRIPTION).
inline constexpr std::uint32_t LauncherSettingsResourceId = 7301;

struct LauncherInfo {
    int subsystem = 0;                                         // 2: windowed (GUI), 3: console
    std::vector<std::pair<std::string, std::string>> settings; // in their order; none if absent
};

// The subsystem and the settings of a launcher executable; nothing for a file that is not a PE
// image. Reads only within the file, whatever its offsets say.
std::optional<LauncherInfo> ReadLauncherInfo(std::span<const std::uint8_t> file);

} // namespace pyxaro::packer
