// pyxaro-pack list and verify: both find the block in the file given (a block file or a
// launcher executable) and read it through InspectBlock.
#include <cinttypes>
#include <cstdio>
#include <memory>

#include "packer/error.h"
#include "packer/inspect.h"
#include "packer/launcher_info.h"
#include "packer/mapped_file.h"
#include "packer/utf8.h"
#include "packer/quote.h"
#include "packer/tool/commands.h"
#include "packer/tool/messages.h"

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

// A JSON string of text from a file: quotes, backslashes and control characters escaped.
// Other bytes go out as they are (a name that is not valid UTF-8 comes out as U+FFFD already).
std::string Json(std::string_view text) {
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
    if (spec.empty()) {
        return {};
    }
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
    for (std::size_t at = 0; at < spec.size();) {
        std::size_t open = spec.find('{', at);
        std::size_t close = open == std::string::npos ? open : spec.find('}', open);
        if (close == std::string::npos) {
            result += spec.substr(at);
            break;
        }
        result += spec.substr(at, open - at);
        std::string name = spec.substr(open + 1, close - open - 1);
        std::string upper = name;
        for (char& c : upper) {
            c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        }
        std::string value = "{" + name + "}";
        for (const auto& [variable, replacement] : names) {
            if (upper == variable) {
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
    std::printf("launcher: %s\n", info.subsystem == 3 ? "console"
                                  : info.subsystem == 2
                                      ? "windowed"
                                      : ("subsystem " + std::to_string(info.subsystem)).c_str());
    for (const auto& [key, value] : info.settings) {
        std::printf("  %-16s %s\n", Escaped(key).c_str(), Escaped(value).c_str());
    }
    if (std::string where = UnpacksTo(info); !where.empty()) {
        std::printf("  unpacks to       %s\n", Escaped(where).c_str());
    }
}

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
        std::printf("  \"launcher\": null,\n");
    }
    std::printf("  \"entries\": [");
    for (std::size_t i = 0; i < report.entries.size(); ++i) {
        const ArchiveEntry& entry = report.entries[i];
        std::printf("%s\n    {\"name\": %s, \"size\": %" PRIu64 ", \"crc32\": %" PRIu32 "}",
                    i == 0 ? "" : ",", Json(ToUtf8(entry.name)).c_str(), entry.size,
                    entry.storedChecksum);
    }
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
    BlockReport report = InspectBlock(loaded.Bytes());
    std::optional<LauncherInfo> info =
        loaded.location.offset != 0 ? ReadLauncherInfo(loaded.file.Bytes()) : std::nullopt;
    if (json) {
        PrintJson(path, loaded, report, info);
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
        std::printf("%c %14" PRIu64 "  %08" PRIx32 "  %s\n", i == 0 ? '*' : ' ', entry.size,
                    entry.storedChecksum, Escaped(entry.name).c_str());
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
                         Counted(report.entries.size(), "entry", "entries") + ": OK";
    if (!arguments.against.empty()) {
        result += ", the same as the folder " + Quoted(arguments.against);
    }
    std::printf("%s\n", result.c_str());
    return ExitSuccess;
}

} // namespace

CommandRun SetupList(CLI::App& command) {
    auto path = std::make_shared<std::string>();
    auto json = std::make_shared<bool>(false);
    command.add_option("input", *path, "A block file, or a launcher executable")->required();
    command.add_flag("--json", *json,
                     "The same as JSON: the block, the launcher's settings, the entries");
    return [path, json] { return RunList(*path, *json); };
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
