// pyxaro-pack list and verify: both find the block in the file given (a block file or a
// launcher executable) and read it through InspectBlock.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "packer/error.h"
#include "packer/inspect.h"
#include "packer/pe_image.h"
#include "packer/launcher_info.h"
#include "packer/mapped_file.h"
#include "packer/utf8.h"
#include "packer/quote.h"
#include "packer/tool/commands.h"
#include "packer/tool/messages.h"
#include "packer/tool/run.h"
#include "payload/archive.h"
#include "unpack/entry_index.h"

namespace pyxaro::packer::tool {

namespace {

// The input mapped whole, and where its block lies.
struct LoadedBlock {
    // Each LoadedBlock keeps the whole input mapped; the spans that Bytes hands out point into
    // this mapping and last only as long as the LoadedBlock does.
    MappedFile file;
    BlockLocation location;

    // The constructor throws when LocateBlock finds nothing, so every LoadedBlock that exists
    // holds a valid location.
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

// The offset is shown only when it is not zero, so a bare block file reads "block of 4096 bytes"
// and an embedded one reads "block of 4096 bytes at offset 81920".
std::string Describe(const std::string& path, const LoadedBlock& loaded) {
    std::string text =
        Quoted(path) + ": block of " + std::to_string(loaded.location.length) + " bytes";
    if (loaded.location.offset != 0) {
        text += " at offset " + std::to_string(loaded.location.offset);
    }
    return text;
}

// A JSON string of text from a file: quotes, backslashes and control characters escaped.
// Other bytes go out as they are (a name that is not valid UTF-8 comes out as U+FFFD already).
std::string Json(std::string_view text) {
    // Text is handled byte by byte, so multi-byte UTF-8 sequences pass through untouched and only
    // single ASCII bytes are escaped.
    std::string json = "\"";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", byte);
            json += code;
        } else {
            json += c;
        }
    }
    return json + "\"";
}

// The first pair with that key wins, and a missing key gives an empty string, the same as a
// setting that is present but empty.
std::string Setting(const LauncherInfo& info, const std::string& key) {
    for (const auto& [name, value] : info.settings) {
        if (name == key) {
            return value;
        }
    }
    return {};
}

// Where a launcher unpacks, in the user's terms: the build-time variables replaced by their
// values and the user's folders named as Windows names them; run-time values stay variables.
std::string UnpacksTo(const LauncherInfo& info) {
    std::string spec = Setting(info, "TARGET_SPEC");
    // Without TARGET_SPEC nothing is returned, and the callers then print no "unpacks to" line, or
    // print an empty JSON string.
    if (spec.empty()) {
        return {};
    }
    // A replacement that starts with the \x01 marker is not shown as text; the rest of it names a
    // launcher setting whose value is substituted. Every other replacement is shown literally.
    static const std::pair<const char*, std::string> names[] = {
        {"CACHE_DIR", "%LOCALAPPDATA%"},
        {"HOME", "%USERPROFILE%"},
        {"TEMP", "%TEMP%"},
        {"PROGRAM_DIR", "<the launcher's folder>"},
        {"COMPANY", "\x01COMPANY"},
        {"PRODUCT", "\x01PRODUCT"},
        {"VERSION", "\x01VERSION"},
        {"FILE_VERSION", "\x01FILE_VERSION"},
        {"PRODUCT_VERSION", "\x01PRODUCT_VERSION"}};
    std::string result;
    // Each pass copies the text before the next '{', then the substitution for the braced name;
    // for example, "{Cache_Dir}\App" becomes "%LOCALAPPDATA%\App", while an unknown "{USER}" stays
    // as it is.
    for (std::size_t at = 0; at < spec.size();) {
        std::size_t open = spec.find('{', at);
        // When there is no '{', or a '{' has no later '}', close is npos and the rest of the spec
        // is copied unchanged.
        std::size_t close = open == std::string::npos ? open : spec.find('}', open);
        if (close == std::string::npos) {
            result += spec.substr(at);
            break;
        }
        result += spec.substr(at, open - at);
        std::string name = spec.substr(open + 1, close - open - 1);
        std::string upper = name;
        for (char& c : upper) {
            // Only ASCII letters are upper-cased, so variable names match without regard to the
            // case of their letters.
            c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        }
        std::string value = "{" + name + "}";
        // No break is needed because the variable names differ, so at most one of them matches.
        for (const auto& [variable, replacement] : names) {
            if (upper == variable) {
                // A setting that the launcher lacks gives an empty value, so the braced name
                // disappears from the result.
                value =
                    replacement[0] == '\x01' ? Setting(info, replacement.substr(1)) : replacement;
            }
        }
        result += value;
        at = close + 1;
    }
    return result;
}

// The launcher's own settings before its entries; nothing for a block file.
void PrintLauncher(const LauncherInfo& info) {
    // Subsystem 3 prints as console and 2 as windowed; any other value prints as its number.
    std::printf("launcher: %s\n", info.subsystem == 3 ? "console"
                                  : info.subsystem == 2
                                      ? "windowed"
                                      : ("subsystem " + std::to_string(info.subsystem)).c_str());
    for (const auto& [key, value] : info.settings) {
        // Keys are padded to 16 columns, so with the two leading spaces and one separator every
        // value starts at column 19, the same column as the "unpacks to" value below.
        std::printf("  %-16s %s\n", Escaped(key).c_str(), Escaped(value).c_str());
    }
    if (std::string where = UnpacksTo(info); !where.empty()) {
        std::printf("  unpacks to       %s\n", Escaped(where).c_str());
    }
}

// Commas go before every item except the first, and "problems" is the only key followed by a comma
// after its list, so "notes" closes the object as valid JSON.
void PrintJson(const std::string& path, const LoadedBlock& loaded, const BlockReport& report,
               const std::optional<LauncherInfo>& info) {
    std::printf("{\n  \"file\": %s,\n", Json(path).c_str());
    std::printf("  \"block\": {\"offset\": %" PRIu64 ", \"length\": %" PRIu64
                ", \"frame_bytes\": %" PRIu64 ", \"window_size\": %" PRIu64
                ", \"content_checksum\": %s},\n",
                loaded.location.offset, loaded.location.length, report.frameBytes,
                report.windowSize, report.contentChecksum ? "true" : "false");
    if (info) {
        std::printf("  \"launcher\": {\n    \"subsystem\": %s,\n",
                    Json(info->subsystem == 3   ? "console"
                         : info->subsystem == 2 ? "windowed"
                                                : std::to_string(info->subsystem))
                        .c_str());
        std::printf("    \"settings\": {");
        for (std::size_t i = 0; i < info->settings.size(); ++i) {
            std::printf("%s%s: %s", i == 0 ? "" : ", ", Json(info->settings[i].first).c_str(),
                        Json(info->settings[i].second).c_str());
        }
        std::printf("},\n    \"unpacks_to\": %s\n  },\n", Json(UnpacksTo(*info)).c_str());
    } else {
        // A block file, or a launcher whose settings could not be read, gives "launcher": null.
        std::printf("  \"launcher\": null,\n");
    }
    std::printf("  \"entries\": [");
    for (std::size_t i = 0; i < report.entries.size(); ++i) {
        const ArchiveEntry& entry = report.entries[i];
        std::printf("%s\n    {\"name\": %s, \"size\": %" PRIu64 ", \"crc32\": %" PRIu32 "}",
                    i == 0 ? "" : ",", Json(ToUtf8(entry.name)).c_str(), entry.size,
                    entry.storedChecksum);
    }
    // The closing bracket gets its own indented line only when there are entries; an empty list
    // prints as [].
    std::printf("%s],\n  \"complete\": %s,\n  \"stopped\": %s,\n",
                report.entries.empty() ? "" : "\n  ", report.complete ? "true" : "false",
                report.stopped ? "true" : "false");
    for (const auto& [key, lines] :
         {std::pair{"problems", &report.problems}, std::pair{"notes", &report.notes}}) {
        std::printf("  \"%s\": [", key);
        for (std::size_t i = 0; i < lines->size(); ++i) {
            std::printf("%s%s", i == 0 ? "" : ", ", Json((*lines)[i]).c_str());
        }
        std::printf("]%s\n", key == std::string_view("problems") ? "," : "");
    }
    std::printf("}\n");
}

int RunList(const std::string& path, bool json) {
    LoadedBlock loaded(path);
    // Launcher settings are looked for only when the block does not start the file, meaning it is
    // carried inside a larger file.
    BlockReport report = InspectBlock(loaded.Bytes());
    std::optional<LauncherInfo> info =
        loaded.location.offset != 0 ? ReadLauncherInfo(loaded.file.Bytes()) : std::nullopt;
    if (json) {
        PrintJson(path, loaded, report, info);
        // In JSON mode, as in text mode, the exit status depends only on complete; problems are
        // reported but do not fail the listing.
        return report.complete ? ExitSuccess : ExitError;
    }
    if (info) {
        PrintLauncher(*info);
    }
    std::printf("%s, frame of %" PRIu64 " bytes, window %" PRIu64 " bytes, %s content checksum\n",
                Describe(path, loaded).c_str(), report.frameBytes, report.windowSize,
                report.contentChecksum ? "with" : "no");
    std::printf("  %14s  %8s  %s   (* the program to start)\n", "size", "CRC-32", "name");
    std::uint64_t contents = 0;
    for (std::size_t i = 0; i < report.entries.size(); ++i) {
        const ArchiveEntry& entry = report.entries[i];
        // The first entry is marked '*' because the legend printed above names it as the program
        // to start.
        std::printf("%c %14" PRIu64 "  %08" PRIx32 "  %s\n", i == 0 ? '*' : ' ', entry.size,
                    entry.storedChecksum, Escaped(entry.name).c_str());
        // The total of contents is the sum of the entry sizes; it is printed beside the archive's
        // own byte count, which comes from the report.
        contents += entry.size;
    }
    std::printf("%s, %" PRIu64 " bytes of contents, archive of %" PRIu64 " bytes\n",
                Counted(report.entries.size(), "entry", "entries").c_str(), contents,
                report.archiveBytes);
    for (const std::string& problem : report.problems) {
        PrintWarning("list", problem);
    }
    for (const std::string& note : report.notes) {
        PrintNote("list", note);
    }
    if (!report.complete) {
        // The message tells a listing cut off at its limit apart from an archive that could not be
        // read to its end.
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
    std::string caFile;
};

// What verify says of a launcher beyond its block: each check a line, and whether it is a
// problem.
struct LauncherCheck {
    // Only a check whose problem is true counts toward verify's count of problems; the other lines
    // only inform.
    bool problem = false;
    std::string line;
};

// Compares the records of the entry index with the archive's entries, record by record.
class IndexComparison final : public ArchiveSink {
  public:
    // The entries are held by reference, so the report they come from must outlive the comparison,
    // as it does in CheckIndex.
    explicit IndexComparison(const std::vector<ArchiveEntry>& entries) : entries_(entries) {}
    RecordAction BeginRecord(const WideChar* name, std::size_t length,
                             const RecordFields& fields) override {
        // An index record beyond the archive's last entry has no entry to match, so it counts as a
        // difference.
        const ArchiveEntry* entry = count_ < entries_.size() ? &entries_[count_] : nullptr;
        if (!entry || entry->name != std::u16string(name, name + length) ||
            entry->size != fields.size || entry->storedChecksum != fields.checksum) {
            // Records are numbered from 1 in the message, while count_ counts from 0.
            differs_ = "its record " + std::to_string(count_ + 1) + " (" +
                       Quoted(std::u16string(name, name + length)) + ") is not the archive's";
            // Stop ends the walk at the first mismatch, so only the first differing record is
            // reported.
            return RecordAction::Stop;
        }
        ++count_;
        // Skip passes over the contents; count_ grows only for records that match.
        return RecordAction::Skip;
    }
    void Contents(const std::uint8_t*, std::size_t) override {}
    bool EndRecord() override { return true; }
    std::size_t Count() const { return count_; }
    const std::string& Differs() const { return differs_; }

  private:
    const std::vector<ArchiveEntry>& entries_;
    std::size_t count_ = 0;
    std::string differs_;
};

// The entry index lies after the block and the block's length (8 bytes), at a multiple of 8.
LauncherCheck CheckIndex(const LoadedBlock& loaded, const BlockReport& report) {
    std::span<const std::uint8_t> file = loaded.file.Bytes();
    std::uint64_t at = loaded.location.offset + loaded.location.length;
    // The end of the block is rounded up to a multiple of 8, and the 8-byte length is stepped
    // over; for example, a block at offset 1000 of 5003 bytes ends at 6003, which rounds up to
    // 6008, so the index is looked for at 6016.
    at = (at + 7) / 8 * 8 + 8;
    // At least 8 bytes must remain at that position, because the first 8 are read below even when
    // the index does not open.
    if (at >= file.size() || file.size() - at < 8) {
        return {true, "index: cannot be found after the block"};
    }
    MemorySource records;
    if (!OpenEntryIndex(file.data() + at, file.size() - at, loaded.Bytes().data(),
                        loaded.location.length, records)) {
        // An index whose first 8 bytes are zero is taken as no index at all, which is not a
        // problem; any other index that fails to open is a problem.
        if (LoadLittleEndian(file.data() + at, 8) == 0) {
            return {false, "index: none (every start decodes the block)"};
        }
        return {true, "index: damaged or made for another block; the launcher would decode the "
                      "block at every start"};
    }
    IndexComparison comparison(report.entries);
    auto name = std::make_unique<EntryNameBuffer>();
    WalkEnd end = WalkRecordFields(records, comparison, *name);
    if (!comparison.Differs().empty()) {
        return {true, "index: " + comparison.Differs()};
    }
    // A walk that matched every record it saw still fails if it did not reach the end marker or
    // saw fewer records than the archive has entries.
    if (end != WalkEnd::EndMarker || comparison.Count() != report.entries.size()) {
        return {true, "index: it ends after " + Counted(comparison.Count(), "record", "records") +
                          " of the archive's " + std::to_string(report.entries.size())};
    }
    return {false, "index: agrees with the block (" +
                       Counted(comparison.Count(), "record", "records") + ")"};
}

LauncherCheck CheckImageChecksum(std::span<const std::uint8_t> file, const PeImage& image) {
    const std::uint64_t offset = image.ChecksumOffset();
    // The 4-byte checksum field must lie inside the file before it is read.
    if (offset + 4 > file.size()) {
        return {true, "checksum: the header is cut short"};
    }
    std::uint32_t recorded = static_cast<std::uint32_t>(LoadLittleEndian(file.data() + offset, 4));
    std::uint32_t computed = ImageChecksum(file, offset);
    char text[160];
    // A recorded zero is handled before the comparison, so a launcher without a checksum is never
    // reported as changed.
    if (recorded == 0) {
        return {false, "checksum: none recorded (a launcher built before the build wrote one)"};
    }
    if (recorded != computed) {
        std::snprintf(text, sizeof text,
                      "checksum: the header says %08x, the bytes give %08x: the file was "
                      "changed after it was built",
                      recorded, computed);
        return {true, text};
    }
    std::snprintf(text, sizeof text, "checksum: %08x agrees with the bytes", computed);
    return {false, text};
}

// osslsigncode tells apart a signature that does not cover these bytes or is itself damaged
// from one whose signer this machine does not trust; only the first two are problems.
LauncherCheck CheckSignature(const std::string& path, const PeImage& image,
                             const std::string& caFile) {
    // Without a certificate table, osslsigncode is never run.
    if (image.CertificateSize() == 0) {
        return {false, "signature: none"};
    }
    std::vector<std::string> command = {"osslsigncode", "verify", "-in", path};
    if (!caFile.empty()) {
        // The CA option goes right after "verify", giving the order: osslsigncode verify -CAfile
        // file -in path.
        command.insert(command.begin() + 2, {"-CAfile", caFile});
    }
    int status = 0;
    // The captured output is limited to 1 << 16, that is 65536 bytes.
    std::string output = CapturedOutput(command, status, 1 << 16);
    if (status == 0) {
        return {false, "signature: verified" +
                           std::string(caFile.empty() ? "" : " against " + Quoted(caFile))};
    }
    // A status of 127 is taken to mean the tool is absent, and that counts as a problem, since the
    // signature then goes unchecked.
    if (status == 127) {
        return {true, "signature: cannot be checked: osslsigncode is not installed"};
    }
    // The lambda returns the rest of the line after the label, or an empty string when the label
    // is missing; without a newline it returns the rest of the output.
    auto digest = [&](const char* label) {
        std::size_t at = output.find(label);
        return at == std::string::npos
                   ? std::string()
                   : output.substr(at + std::strlen(label),
                                   output.find('\n', at) - at - std::strlen(label));
    };
    const std::string current = digest("Current message digest    :");
    // A missing current digest counts as a mismatch, so output that lacks the digest lines is
    // reported as a file changed after signing.
    if (current.empty() || current != digest("Calculated message digest :")) {
        return {true, "signature: the signed digest does not match the file: it was changed "
                      "after signing"};
    }
    // A failure is accepted as an untrusted signer only when the output reports a certificate
    // verify error and no signature failure; any other failure is called damaged.
    if (output.find("signature failure") != std::string::npos ||
        output.find("certificate verify error") == std::string::npos) {
        return {true, "signature: damaged (osslsigncode verify fails on it)"};
    }
    return {false, "signature: covers the file; its signer is not trusted here (give --ca-file "
                   "with the signer's certificate to check the chain)"};
}

int RunVerify(const VerifyArguments& arguments) {
    LoadedBlock loaded(arguments.input);
    // With --against, the block is compared with the folder instead of only inspected, and that
    // result supplies the problems, notes and entries below.
    BlockReport report = arguments.against.empty()
                             ? InspectBlock(loaded.Bytes())
                             : CompareBlockWithFolder(loaded.Bytes(), arguments.against);
    const std::string input = Escaped(arguments.input);
    for (const std::string& problem : report.problems) {
        std::printf("%s: %s\n", input.c_str(), problem.c_str());
    }
    // A launcher carries more than its block: its index, its code and resources (which the
    // image checksum covers) and perhaps a signature over all of it.
    std::size_t launcherProblems = 0;
    // PE checks run only for a block embedded in a larger file; a block file, or an image that
    // PeImage::Read rejects, skips all three.
    std::optional<PeImage> image =
        loaded.location.offset != 0 ? PeImage::Read(loaded.file.Bytes()) : std::nullopt;
    if (image) {
        // All three checks run and print their lines even after one of them finds a problem.
        for (const LauncherCheck& check :
             {CheckIndex(loaded, report), CheckImageChecksum(loaded.file.Bytes(), *image),
              CheckSignature(arguments.input, *image, arguments.caFile)}) {
            std::printf("%s: %s\n", input.c_str(), check.line.c_str());
            launcherProblems += check.problem ? 1 : 0;
        }
    }
    for (const std::string& note : report.notes) {
        std::printf("%s: note: %s\n", input.c_str(), note.c_str());
    }
    // The count joins block problems and launcher problems; for example, two block problems and
    // one failed signature print "3 problems found".
    if (!report.problems.empty() || launcherProblems > 0) {
        std::printf(
            "%s: %s found\n", Describe(arguments.input, loaded).c_str(),
            Counted(report.problems.size() + launcherProblems, "problem", "problems").c_str());
        return ExitProblems;
    }
    std::string result = Describe(arguments.input, loaded) + ", " +
                         Counted(report.entries.size(), "entry", "entries") + ": OK";
    if (!arguments.against.empty()) {
        result += ", the same as the folder " + Quoted(arguments.against);
    }
    std::printf("%s\n", result.c_str());
    return ExitSuccess;
}

} // namespace

CommandRun SetupList(CLI::App& command) {
    // The values are held through shared pointers so they outlive this setup: CLI11 writes into
    // them during parsing, and the returned function reads them afterwards.
    auto path = std::make_shared<std::string>();
    auto json = std::make_shared<bool>(false);
    command.add_option("input", *path, "A block file, or a launcher executable")->required();
    command.add_flag("--json", *json,
                     "The same as JSON: the block, the launcher's settings, the entries");
    return [path, json] { return RunList(*path, *json); };
}

CommandRun SetupVerify(CLI::App& command) {
    // For the same reason, the arguments are shared between the option bindings and the returned
    // function.
    auto arguments = std::make_shared<VerifyArguments>();
    command.add_option("input", arguments->input, "A block file, or a launcher executable")
        ->required();
    command.add_option("--against", arguments->against,
                       "A folder whose files must match the archive's entries exactly");
    command.add_option("--ca-file", arguments->caFile,
                       "Certificates (PEM) to check a launcher's signature against (default: "
                       "the system's authorities)");
    return [arguments] { return RunVerify(*arguments); };
}

} // namespace pyxaro::packer::tool
