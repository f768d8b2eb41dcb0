#include "packer/tool/build/checks.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include "base/assert.h"
#include "cache/version_folders.h"
#include "child/command_line.h"
#include "packer/error.h"
#include "packer/names.h"
#include "packer/program_info.h"
#include "packer/quote.h"
#include "packer/target_spec.h"
#include "packer/utf8.h"
#include "packer/tool/build/settings.h"
#include "pathspec/scan.h"
#include "payload/format.h"

namespace fs = std::filesystem;

namespace pyxaro::packer::tool {

namespace {

std::uint32_t LittleEndian(const std::vector<std::uint8_t>& bytes, std::size_t at, int size) {
    return static_cast<std::uint32_t>(LoadLittleEndian(bytes.data() + at, size));
}

// Reads at most limit bytes of a file (the checks below need only its beginning or, for an
// icon, all of a small file); an icon larger than the limit is refused by its own check.
std::vector<std::uint8_t> ReadFileStart(const fs::path& path, std::size_t limit,
                                        const std::string& what) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw PackError("cannot read " + what + " " + Quoted(path) + ": " + std::strerror(errno));
    }
    std::vector<std::uint8_t> bytes(limit);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(limit));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

} // namespace

std::optional<std::string> TextProblem(const std::string& text) {
    std::string_view rest = text;
    while (!rest.empty()) {
        char32_t cp = 0;
        std::size_t length = DecodeUtf8(rest, cp);
        if (length == 0) {
            return "is not valid UTF-8";
        }
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
            return std::string("holds a control character (") + code + ")";
        }
        if (cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
            (cp >= 0x2066 && cp <= 0x2069)) {
            return std::string("holds a bidirectional control character (") + code +
                   "), which makes Windows show the text otherwise than it reads";
        }
        rest.remove_prefix(length);
    }
    return std::nullopt;
}

void CheckText(const char* option, const std::optional<std::string>& text) {
    if (!text) {
        return;
    }
    if (text->empty()) {
        throw PackError(std::string(option) + " is empty");
    }
    if (std::optional<std::string> problem = TextProblem(*text)) {
        throw PackError(std::string(option) + " " + Quoted(*text) + " " + *problem);
    }
}

namespace {

// The numbers of a version at the start of text: one to four parts of digits separated by
// dots, each at most 65535 and at most 5 digits; end is where they end.
std::optional<std::vector<std::uint32_t>> VersionParts(std::string_view text, std::size_t& end) {
    std::vector<std::uint32_t> parts;
    std::size_t at = 0;
    while (parts.size() < 4) {
        std::size_t digits = 0;
        std::uint32_t value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 6) {
            value = value * 10 + static_cast<std::uint32_t>(text[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || digits > 5 || value > 65535) {
            return std::nullopt;
        }
        parts.push_back(value);
        end = at;
        if (at + 1 < text.size() && text[at] == '.' && text[at + 1] >= '0' && text[at + 1] <= '9') {
            ++at;
        } else {
            break;
        }
    }
    return parts;
}

// The parts as a four-part version: numbers without leading zeros, padded with .0.
std::string FourParts(std::vector<std::uint32_t> parts) {
    parts.resize(4, 0);
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
           std::to_string(parts[2]) + "." + std::to_string(parts[3]);
}

} // namespace
void CheckFixedArgument(const std::string& argument) {
    const std::optional<std::u16string> units = ToUtf16(argument);
    if (!units) {
        throw PackError("--arg " + Quoted(argument) + " is not valid UTF-8");
    }
    if (std::any_of(argument.begin(), argument.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
        throw PackError("--arg " + Quoted(argument) + " holds a control character");
    }
    const std::size_t start = ApplicationPathOf(units->c_str()) != nullptr ? 1 : 0;
    for (std::size_t at = start; at < units->size(); ++at) {
        if (StartsWithAppDir(units->c_str() + at)) {
            throw PackError("--arg " + Quoted(argument) + ": " + AppDirVariable +
                            " names a file of the application only at the start of an argument, "
                            "alone or followed by \\ or / and the file's path in the folder");
        }
    }
    if (std::optional<std::u16string> path = FixedArgumentPath(argument); path && !path->empty()) {
        if (std::optional<std::string> why = EntryNameProblem(*path)) {
            throw PackError("--arg " + Quoted(argument) +
                            " cannot name a file of the folder: " + *why);
        }
    }
}

std::optional<std::u16string> FixedArgumentPath(const std::string& argument) {
    const std::u16string units = ToUtf16(argument).value_or(u"");
    const WideChar* path = ApplicationPathOf(units.c_str());
    if (path == nullptr) {
        return std::nullopt;
    }
    std::u16string name(path);
    std::replace(name.begin(), name.end(), u'/', u'\\');
    while (name.ends_with(u'\\')) {
        name.pop_back();
    }
    return name;
}

void CheckFixedArgumentsFit(const std::vector<std::string>& arguments) {
    // The shortest line the launcher could ever write: a one-letter program path and the
    // shortest cache directory, a drive's root.
    std::vector<WideChar> line(CommandLineCapacity);
    std::vector<WideChar> expanded(CommandLineCapacity);
    std::size_t length = 0;
    const WideChar* program = u"C:\\x";
    bool fits = AppendArguments(line.data(), line.size(), &length, &program, 1);
    for (const std::string& argument : arguments) {
        const std::u16string units = ToUtf16(argument).value_or(u"");
        const WideChar* text = expanded.data();
        fits = fits &&
               ExpandFixedArgument(expanded.data(), expanded.size(), units.c_str(), u"C:") &&
               AppendArguments(line.data(), line.size(), &length, &text, 1);
    }
    if (!fits) {
        throw PackError("the fixed arguments (--arg) do not fit into a command line of 32767 "
                        "characters, which Windows never exceeds");
    }
}

void CheckOverrideVariable(const std::string& name) {
    const bool valid = !name.empty() && name.size() <= 255 && !(name[0] >= '0' && name[0] <= '9') &&
                       std::all_of(name.begin(), name.end(), [](char c) {
                           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                  (c >= '0' && c <= '9') || c == '_';
                       });
    if (!valid) {
        throw PackError("--target-override-variable " + Quoted(name) +
                        " is not an environment variable's name: give ASCII letters, digits and "
                        "'_', not starting with a digit");
    }
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    // Windows compares variable names without regard to case.
    if (upper.starts_with("PYXARO_")) {
        throw PackError("--target-override-variable " + Quoted(name) +
                        " is one of the launcher's own variables (PYXARO_...); choose a name of "
                        "the application's own");
    }
}

bool TargetSpecUsesCacheDir(const std::string& spec) {
    const std::u16string units = ToUtf16(spec).value_or(u"");
    PathSpecScanner scanner = StartPathSpecScan(units.c_str());
    for (;;) {
        const PathSpecToken token = NextPathSpecToken(scanner);
        if (token.kind == PathSpecTokenKind::End || token.kind == PathSpecTokenKind::Unknown) {
            return false;
        }
        if (token.kind == PathSpecTokenKind::Variable &&
            token.info->variable == PathSpecVariable::CacheDir) {
            return true;
        }
    }
}

void CheckVersion(const char* option, std::optional<std::string>& version,
                  const SettingsReport& report) {
    if (!version) {
        return;
    }
    // Numbers, so that "21.07" and "21.7" are one version and one folder; the result then
    // passes the rule by which a launcher tells the version folders beside its own.
    std::size_t end = 0;
    std::optional<std::vector<std::uint32_t>> parts = VersionParts(*version, end);
    if (!parts || end != version->size()) {
        std::string hint = "give it as, for example, 2.1.0.0";
        if (parts && (*version)[end] != '.') {
            // A suffix such as "-beta" or "+build.5" has no place in a Windows version.
            hint = "give " + std::string(option) + " " + FourParts(*parts) + ", and the rest (" +
                   Quoted(version->substr(end)) + ") in --description if it should show";
        }
        throw PackError(std::string(option) + " " + Quoted(*version) +
                        " is not a version a.b.c.d with parts from 0 to 65535; " + hint);
    }
    std::string normalised = FourParts(*parts);
    PYXARO_ASSERT(IsFourPartVersion(normalised.c_str()));
    if (normalised != *version) {
        report.Note(std::string(option) + " " + *version + " taken as " + normalised);
        version = normalised;
    }
}

std::optional<std::string> LeadingVersion(const std::string& text) {
    std::size_t end = 0;
    std::optional<std::vector<std::uint32_t>> parts = VersionParts(text, end);
    return parts ? std::optional<std::string>(FourParts(*parts)) : std::nullopt;
}

// A version resource and each block in it carry 16-bit byte lengths. Its texts are the
// company, the product (name and, without --description, description), the description, the
// copyright, the two version texts and the internal and original file names made of the
// product; together with the fixed part they must fit into 65535 bytes.
void CheckVersionResourceSize(std::size_t company, std::size_t product,
                              std::optional<std::size_t> description,
                              std::optional<std::size_t> copyright) {
    constexpr std::size_t Limit = 65535;
    auto stringBlock = [](std::size_t keyUnits, std::size_t valueUnits) {
        std::size_t header = (6 + 2 * (keyUnits + 1) + 3) / 4 * 4;
        return header + (2 * (valueUnits + 1) + 3) / 4 * 4;
    };
    std::size_t fixed = 92 + 36 + 24 + 68; // VS_VERSIONINFO with its fixed part, the tables
    std::size_t total = fixed + stringBlock(11, company) + stringBlock(11, product) +
                        stringBlock(15, description.value_or(product)) + stringBlock(11, 23) +
                        stringBlock(14, 23) + stringBlock(12, product + 20) +
                        stringBlock(16, product + 24) +
                        (copyright ? stringBlock(14, *copyright) : 0);
    if (total <= Limit) {
        return;
    }
    std::vector<std::pair<std::size_t, const char*>> texts = {{company, "--company"},
                                                              {product, "--product"}};
    if (description) {
        texts.emplace_back(*description, "--description");
    }
    if (copyright) {
        texts.emplace_back(*copyright, "--copyright");
    }
    auto longest = *std::max_element(texts.begin(), texts.end());
    throw PackError("the texts make a version resource of " + std::to_string(total) +
                    " bytes, more than its 16-bit lengths allow (" + std::to_string(Limit) +
                    " bytes, about 32,000 characters for all texts together; the product name "
                    "counts three times); shorten " +
                    longest.second + " (" + std::to_string(longest.first) + " UTF-16 units)");
}

std::optional<std::string> TargetSpecVariableProblem(const std::string& spec) {
    if (std::optional<std::string> problem = TargetSpecProblem(ToUtf16(spec).value_or(u""))) {
        return "--target-spec " + Quoted(spec) + ": " + *problem;
    }
    return std::nullopt;
}

// The standard cache directory is every such launcher's. A cache directory below the user's own
// folders is writable by that user alone; anywhere else other people may be able to plant files
// there that the launcher would then run.
void WarnAboutTargetSpec(const LauncherSettings& settings, const SettingsReport& report) {
    if (settings.standardTargetSpec) {
        report.Warning(std::string("no --company, --product or --version: the launcher unpacks "
                                   "into the standard cache directory ") +
                       StandardTargetSpec +
                       ", which every launcher built without them shares, so that one "
                       "application's files overwrite another's");
        return;
    }
    const std::string& spec = settings.targetSpec;
    std::string upper = spec;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    for (const char* safe : {"{CACHE_DIR}", "{HOME}", "{TEMP}"}) {
        std::string_view start(safe);
        if (upper.starts_with(start) &&
            (upper.size() == start.size() || upper[start.size()] == '\\')) {
            return;
        }
    }
    bool absolute = (upper.size() >= 2 && upper[1] == ':') || upper.starts_with("\\") ||
                    upper.starts_with("{PROGRAM_DIR}") || upper.starts_with("{PROGRAM}") ||
                    upper.starts_with("{PROGRAM_BASE}");
    report.Warning("--target-spec " + Quoted(spec) +
                   (absolute ? " is not below {CACHE_DIR}, {HOME} or {TEMP}: other users may "
                               "be able to write there and plant files that the launcher "
                               "then runs"
                             : " is relative: the launcher resolves it against the current "
                               "folder of whoever starts it, which may be a folder other "
                               "users can write, so that planted files are run") +
                   "; start it with {CACHE_DIR}, {HOME} or {TEMP} unless that is meant");
}

// The resource compiler copies what an .ico file's entries point to: an entry that points
// beyond the file gives a launcher with a broken icon or a failed build long after the
// mistake, and entries that overlap make a launcher many times larger than its icon
// (packer/program_info.h holds the rule).
void CheckIcon(const std::optional<std::string>& icon) {
    if (!icon) {
        return;
    }
    std::vector<std::uint8_t> bytes = ReadFileStart(*icon, MaxIconFileBytes + 1, "the icon");
    if (std::optional<std::string> problem = IconFileProblem(bytes)) {
        throw PackError("the icon " + Quoted(*icon) + " is not a complete .ico file: " + *problem +
                        "; save it again as .ico from an image editor");
    }
}

// Why a file is not a Windows program that the launcher can start with CreateProcessW, or
// nothing when it is one: a PE image (not a DLL) for x86, x64 or ARM64 with the GUI or the
// console subsystem.
std::optional<std::string> WhyNotStartable(const fs::path& file) {
    std::vector<std::uint8_t> bytes = ReadFileStart(file, 1 << 16, "the program");
    if (bytes.size() < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z') {
        return "it does not begin with an executable header (MZ)";
    }
    std::size_t pe = LittleEndian(bytes, 0x3c, 4);
    constexpr std::size_t SubsystemOffset = 24 + 68; // PE signature, file header, optional header
    if (bytes.size() < SubsystemOffset + 2 || pe > bytes.size() - SubsystemOffset - 2 ||
        bytes[pe] != 'P' || bytes[pe + 1] != 'E' || bytes[pe + 2] != 0 || bytes[pe + 3] != 0) {
        return "it has no PE header (an MS-DOS program or not a program at all)";
    }
    std::uint32_t machine = LittleEndian(bytes, pe + 4, 2);
    if (machine != 0x8664 && machine != 0x14c && machine != 0xaa64) {
        return "it is built for another processor (machine type " + std::to_string(machine) + ")";
    }
    std::uint32_t characteristics = LittleEndian(bytes, pe + 22, 2);
    if ((characteristics & 0x2000) != 0) {
        return "it is a DLL";
    }
    if ((characteristics & 0x0002) == 0) {
        return "it is not marked as an executable image";
    }
    std::uint32_t magic = LittleEndian(bytes, pe + 24, 2);
    if (magic != 0x10b && magic != 0x20b) {
        return "its optional header is neither PE32 nor PE32+";
    }
    std::uint32_t subsystem = LittleEndian(bytes, pe + SubsystemOffset, 2);
    if (subsystem != 2 && subsystem != 3) {
        return "its subsystem " + std::to_string(subsystem) +
               " is neither the Windows GUI (2) nor the console (3)";
    }
    return std::nullopt;
}

// The program as a name relative to the folder. An absolute path inside the folder is taken as
// relative to it; one outside is refused, since the launcher can start only what it carries.
std::string RelativeProgram(const std::string& program, const fs::path& folder) {
    fs::path path(program);
    if (!path.is_absolute()) {
        return program;
    }
    std::error_code error;
    fs::path canonicalFolder = fs::weakly_canonical(folder, error);
    fs::path canonicalProgram = fs::weakly_canonical(path, error);
    for (const auto& [base, file] : {std::pair{folder, path.lexically_normal()},
                                     std::pair{canonicalFolder, canonicalProgram}}) {
        fs::path relative = file.lexically_relative(base);
        if (!relative.empty() && *relative.begin() != ".." && relative != ".") {
            return relative.generic_string();
        }
    }
    throw PackError("--program " + Quoted(program) + " lies outside the application folder " +
                    Quoted(folder) + "; give the program's path relative to the folder");
}

fs::path SourceTreeRoot(const std::string& sourceDir) {
    if (sourceDir.empty()) {
        throw PackError("no source tree is known to this tool; give --source-dir");
    }
    fs::path root = fs::absolute(sourceDir).lexically_normal();
    for (const char* file :
         {"cmake/PyxaroOnefileConfig.cmake", "cmake/launcher-project/CMakeLists.txt",
          "cmake/mingw-w64-x86_64.cmake"}) {
        if (!fs::is_regular_file(root / file)) {
            throw PackError(Quoted(root) + " is not a pyxaro-onefile source tree (" + file +
                            " is missing); give --source-dir");
        }
    }
    return root;
}

} // namespace pyxaro::packer::tool
