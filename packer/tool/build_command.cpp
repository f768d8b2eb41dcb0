// pyxaro-pack build: one command from an application folder to a finished launcher .exe. It
// checks the settings, packs the folder into a Payload block, writes the settings as a
// pyxaro_add_launcher() call for the small CMake project in cmake/launcher-project, configures
// that project with the MinGW-w64 toolchain of the source tree, builds it and puts the launcher
// in place of the output. The build folder is kept in a per-user cache keyed by the source tree
// and the toolchain, so that a second build compiles only what depends on the settings.
#include <algorithm>
#include <chrono>
#include <functional>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "packer/packer.h"
#include "packer/quote.h"
#include "packer/target_spec.h"
#include "packer/tool/commands.h"
#include "payload/format.h"
#include "cache/version_folders.h"

#ifndef PYXARO_DEFAULT_SOURCE_DIR
#define PYXARO_DEFAULT_SOURCE_DIR ""
#endif

namespace fs = std::filesystem;

namespace pyxaro::packer::tool {

namespace {

struct BuildArguments {
    std::string folder;
    std::string program;
    std::string output; // empty: <program base>.exe in the current folder
    std::optional<std::string> company;
    std::optional<std::string> product;
    std::optional<std::string> version;
    std::optional<std::string> fileVersion;
    std::optional<std::string> productVersion;
    std::optional<std::string> copyright;
    std::optional<std::string> description;
    std::optional<std::string> targetSpec;
    std::optional<std::string> icon;
    std::optional<int> level;
    std::optional<int> windowLog;
    bool checksum = true;
    bool longDistance = false;
    int threads = 0;
    bool console = false;
    SignOptions sign;
    bool endChildWithLauncher = false;
    bool removeOldVersions = false;
    std::string sourceDir = PYXARO_DEFAULT_SOURCE_DIR;
    std::string buildDir;
    int jobs = 0;
    bool verbose = false;
    bool noIndex = false;
    bool quiet = false;
};

// The packer's settings of a build: the level (19 unless given), window, checksum, threads.
PackOptions PackOptionsOf(const BuildArguments& arguments) {
    PackOptions options;
    options.level = arguments.level.value_or(19);
    options.windowLog = arguments.windowLog;
    options.longDistance = arguments.longDistance;
    options.checksum = arguments.checksum;
    options.threads = arguments.threads;
    return options;
}

// ---- Checks ---------------------------------------------------------------------------------

// What the build filled in or changed, unless it was asked to be quiet.
void Note(const BuildArguments& arguments, const std::string& note) {
    if (!arguments.quiet) {
        PrintNote("build", note);
    }
}

// Checks a version of one to four parts and pads it to four ("1.2.3" is "1.2.3.0"), saying so.
void CheckVersion(const char* option, std::optional<std::string>& version,
                  const BuildArguments& arguments) {
    if (!version) {
        return;
    }
    // One to four parts; the padded version must then pass the rule by which a launcher tells the
    // version folders beside its own.
    static const std::regex form("[0-9]{1,5}(\\.[0-9]{1,5}){0,3}");
    std::string padded = *version;
    for (auto dots = std::count(padded.begin(), padded.end(), '.'); dots < 3; ++dots) {
        padded += ".0";
    }
    if (!std::regex_match(*version, form) || !IsFourPartVersion(padded.c_str())) {
        throw PackError(std::string(option) + " " + Quoted(*version) +
                        " is not a version a.b.c.d with parts from 0 to 65535; give it as, "
                        "for example, 2.1.0.0");
    }
    if (padded != *version) {
        Note(arguments, std::string(option) + " " + *version + " taken as " + padded);
        version = padded;
    }
}

void CheckText(const char* option, const std::optional<std::string>& text) {
    if (!text) {
        return;
    }
    if (text->empty()) {
        throw PackError(std::string(option) + " is empty");
    }
    if (!ToUtf16(*text)) {
        throw PackError(std::string(option) + " " + Quoted(*text) + " is not valid UTF-8");
    }
    if (std::any_of(text->begin(), text->end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
        throw PackError(std::string(option) + " " + Quoted(*text) + " holds a control character");
    }
}

// A name the launcher does not know would stop it at every start, so the build refuses it now.
void CheckTargetSpec(const std::optional<std::string>& spec) {
    CheckText("--target-spec", spec);
    if (!spec) {
        return;
    }
    if (std::optional<std::string> problem = TargetSpecProblem(ToUtf16(*spec).value_or(u""))) {
        throw PackError("--target-spec " + Quoted(*spec) + ": " + *problem);
    }
}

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

// An .ico file is an icon directory (reserved 0, type 1, a count) followed by one 16-byte entry
// per image, each naming the size and offset of its image data. The resource compiler copies
// what the entries point to; an entry that points beyond the file gives a launcher with a
// broken icon or a failed build long after the mistake.
void CheckIcon(const std::optional<std::string>& icon) {
    if (!icon) {
        return;
    }
    constexpr std::size_t MaxIconBytes = 16 << 20;
    std::vector<std::uint8_t> bytes = ReadFileStart(*icon, MaxIconBytes + 1, "the icon");
    auto refuse = [&](const std::string& why) {
        return PackError("the icon " + Quoted(*icon) + " is not a complete .ico file: " + why +
                         "; save it again as .ico from an image editor");
    };
    if (bytes.size() > MaxIconBytes) {
        throw refuse("it is larger than " + std::to_string(MaxIconBytes >> 20) + " MiB");
    }
    if (bytes.size() < 6 || LittleEndian(bytes, 0, 2) != 0 || LittleEndian(bytes, 2, 2) != 1) {
        throw refuse("it does not begin with an icon directory");
    }
    std::size_t count = LittleEndian(bytes, 4, 2);
    if (count == 0) {
        throw refuse("its icon directory lists no image");
    }
    std::size_t imagesStart = 6 + 16 * count;
    if (bytes.size() < imagesStart) {
        throw refuse("its icon directory lists " + std::to_string(count) +
                     " images but the file ends inside the list");
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t entry = 6 + 16 * i;
        std::uint64_t size = LittleEndian(bytes, entry + 8, 4);
        std::uint64_t offset = LittleEndian(bytes, entry + 12, 4);
        if (size == 0 || offset < imagesStart || offset + size > bytes.size()) {
            throw refuse("image " + std::to_string(i + 1) + " of " + std::to_string(count) + " (" +
                         std::to_string(size) + " bytes at offset " + std::to_string(offset) +
                         ") does not lie within the file's " + std::to_string(bytes.size()) +
                         " bytes");
        }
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

// A version resource and each block in it carry 16-bit byte lengths. Its texts are the
// company, the product (name and, without --description, description), the description, the
// copyright, the two version texts and the internal and original file names made of the
// product; together with the fixed part they must fit into 65535 bytes.
void CheckVersionResourceSize(const BuildArguments& arguments) {
    constexpr std::size_t Limit = 65535;
    auto units = [](const std::optional<std::string>& text, std::size_t fallback) {
        return text ? ToUtf16(*text)->size() : fallback;
    };
    auto stringBlock = [](std::size_t keyUnits, std::size_t valueUnits) {
        std::size_t header = (6 + 2 * (keyUnits + 1) + 3) / 4 * 4;
        return header + (2 * (valueUnits + 1) + 3) / 4 * 4;
    };
    std::size_t company = units(arguments.company, 12);
    std::size_t product = units(arguments.product, 7);
    std::size_t description = units(arguments.description, product);
    std::size_t copyright = arguments.copyright ? units(arguments.copyright, 0) : 0;
    std::size_t fixed = 92 + 36 + 24 + 68; // VS_VERSIONINFO with its fixed part, the tables
    std::size_t total = fixed + stringBlock(11, company) + stringBlock(11, product) +
                        stringBlock(15, description) + stringBlock(11, 23) + stringBlock(14, 23) +
                        stringBlock(12, product + 20) + stringBlock(16, product + 24) +
                        (arguments.copyright ? stringBlock(14, copyright) : 0);
    if (total <= Limit) {
        return;
    }
    std::vector<std::pair<std::size_t, const char*>> texts = {{company, "--company"},
                                                              {product, "--product"}};
    if (arguments.description) {
        texts.emplace_back(description, "--description");
    }
    if (arguments.copyright) {
        texts.emplace_back(copyright, "--copyright");
    }
    auto longest = *std::max_element(texts.begin(), texts.end());
    throw PackError("the texts make a version resource of " + std::to_string(total) +
                    " bytes, more than its 16-bit lengths allow (" + std::to_string(Limit) +
                    " bytes, about 32,000 characters for all texts together; the product name "
                    "counts three times); shorten " +
                    longest.second + " (" + std::to_string(longest.first) + " UTF-16 units)");
}

// A company or product name as one folder name of the default cache path: the characters that
// Windows forbids in file names and the braces, which a PathSpec would read as a variable,
// become '_'; leading spaces and trailing spaces and dots go. The result must then pass the
// packer's name rules (a device name such as "NUL .x" stays a device name) and fit into a
// component of 255 characters, or the launcher could never unpack.
std::string CachePathComponent(const char* option, const std::string& text) {
    std::string component;
    for (char c : text) {
        bool forbidden = static_cast<unsigned char>(c) < 0x20 ||
                         std::string_view("<>:\"/\\|?*{}").find(c) != std::string_view::npos;
        component += forbidden ? '_' : c;
    }
    component.erase(0, component.find_first_not_of(' '));
    component.erase(component.find_last_not_of(" .") + 1);
    std::u16string units = *ToUtf16(component);
    std::optional<std::string> why =
        units.empty() ? std::optional<std::string>("it is empty") : EntryNameProblem(units);
    if (!why && units.size() > 255) {
        why = "it is " + std::to_string(units.size()) +
              " UTF-16 units long, more than the 255 of a Windows file name";
    }
    if (why) {
        throw PackError(std::string(option) + " " + Quoted(text) +
                        " cannot name the folder of the default cache path {CACHE_DIR}\\" +
                        "<company>\\<product>\\{VERSION} (" + *why + "); give another " + option +
                        " or a --target-spec");
    }
    return component;
}

// A cache directory below the user's own folders is writable by that user alone; anywhere else
// other people may be able to plant files there that the launcher would then run.
void WarnAboutTargetSpec(const std::string& spec) {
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
    PrintWarning("build",
                 "--target-spec " + Quoted(spec) +
                     (absolute ? " is not below {CACHE_DIR}, {HOME} or {TEMP}: other users may "
                                 "be able to write there and plant files that the launcher "
                                 "then runs"
                               : " is relative: the launcher resolves it against the current "
                                 "folder of whoever starts it, which may be a folder other "
                                 "users can write, so that planted files are run") +
                     "; start it with {CACHE_DIR}, {HOME} or {TEMP} unless that is meant");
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

// ---- Running CMake --------------------------------------------------------------------------

// What the user sees of a failed step's log: the first line that reports an error, with the
// lines around it (the reason often sits in the first error, long before the end), then the
// end of the log.
std::string LogExcerpt(const fs::path& log) {
    std::ifstream in(log);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line) && all.size() < 1000000;) {
        all.push_back(line);
    }
    static const std::regex error("(^|[^A-Za-z_])(error|Error|ERROR)([^A-Za-z_]|$)");
    std::string excerpt;
    std::size_t tailStart = all.size() > 20 ? all.size() - 20 : 0;
    auto first = std::find_if(all.begin(), all.end(), [](const std::string& line) {
        return std::regex_search(line, error);
    });
    if (first != all.end()) {
        std::size_t at = static_cast<std::size_t>(first - all.begin());
        std::size_t end = std::min(all.size(), at + 8);
        excerpt += "the first error, at line " + std::to_string(at + 1) + ":\n";
        for (std::size_t i = at > 2 ? at - 2 : 0; i < end; ++i) {
            excerpt += "  " + all[i] + "\n";
        }
        tailStart = std::max(tailStart, end);
        if (tailStart < all.size()) {
            excerpt += "the end of the log:\n";
        }
    }
    for (std::size_t i = tailStart; i < all.size(); ++i) {
        excerpt += "  " + all[i] + "\n";
    }
    return excerpt;
}

// A CMake bracket argument that holds the text exactly, whatever it contains: its level of
// '=' exceeds that of any "]=*]" inside and of a "]=*" at the end, which would otherwise close
// the bracket early together with the closing one.
std::string Bracket(const std::string& text) {
    std::string equals;
    while (text.find("]" + equals + "]") != std::string::npos || text.ends_with("]" + equals)) {
        equals += '=';
    }
    // A newline right after the opening bracket would be dropped; a leading one is impossible
    // here (control characters are refused), and paths never start with one.
    return "[" + equals + "[" + text + "]" + equals + "]";
}

// Keywords with a value, and switches (no value).
using LauncherSettingList = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The pyxaro_add_launcher() keywords and values that this build passes on, in order. A new
// build option is one line here (and its field and CLI option): WriteSettings writes what this
// returns.
LauncherSettingList LauncherSettings(const BuildArguments& arguments, const fs::path& block) {
    LauncherSettingList settings;
    auto add = [&](const char* key, const std::optional<std::string>& value) {
        if (value) {
            settings.emplace_back(key, *value);
        }
    };
    settings.emplace_back("PAYLOAD", block.string());
    add("COMPANY", arguments.company);
    add("PRODUCT", arguments.product);
    add("VERSION", arguments.version);
    add("FILE_VERSION", arguments.fileVersion);
    add("PRODUCT_VERSION", arguments.productVersion);
    add("COPYRIGHT", arguments.copyright);
    add("DESCRIPTION", arguments.description);
    add("TARGET_SPEC", arguments.targetSpec);
    if (arguments.icon) {
        add("ICON", fs::absolute(*arguments.icon).lexically_normal().string());
    }
    if (arguments.console) {
        settings.emplace_back("CONSOLE", std::nullopt);
    }
    if (arguments.endChildWithLauncher) {
        settings.emplace_back("END_CHILD_WITH_LAUNCHER", std::nullopt);
    }
    if (arguments.removeOldVersions) {
        settings.emplace_back("REMOVE_OLD_VERSIONS", std::nullopt);
    }
    if (arguments.noIndex) {
        settings.emplace_back("INDEX", "OFF");
    }
    return settings;
}

void WriteSettings(const fs::path& file, const LauncherSettingList& settings) {
    std::ostringstream call;
    call << "# Written by pyxaro-pack build; the launcher project includes it.\n"
         << "pyxaro_add_launcher(launcher\n";
    for (const auto& [key, value] : settings) {
        call << "  " << key;
        if (value) {
            call << " " << Bracket(*value); // keywords without a value are switches
        }
        call << "\n";
    }
    call << "  OUTPUT_NAME launcher)\n";
    std::ofstream out(file, std::ios::trunc);
    out << call.str();
    if (!out.flush()) {
        throw PackError("cannot write " + Quoted(file) + ": " + std::strerror(errno));
    }
}

// The host build this tool runs from, when it also holds the icon drawer: the launcher build
// then uses both instead of building its own host tools.
std::optional<fs::path> OwnHostBuild() {
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::nullopt;
    }
    fs::path host = self.parent_path().parent_path();
    if (fs::is_regular_file(host / "packer/pyxaro-pack") &&
        fs::is_regular_file(host / "resources/pyxaro-make-icon")) {
        return host;
    }
    return std::nullopt;
}

// Removes a temporary build folder when the command ends.
struct TemporaryFolder {
    fs::path path;
    ~TemporaryFolder() {
        if (!path.empty()) {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    }
};

std::map<std::string, std::string> ReadSummary(const fs::path& file) {
    std::map<std::string, std::string> summary;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        std::size_t eq = line.find('=');
        if (eq != std::string::npos) {
            summary[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return summary;
}

// ---- The per-user cache of compiled parts ---------------------------------------------------

// Hashes what decides the compiled parts: the source tree's files and the toolchain.
class KeyHash {
  public:
    KeyHash() : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
        EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr);
    }
    void Add(std::string_view text) {
        std::uint64_t size = text.size();
        EVP_DigestUpdate(context_.get(), &size, sizeof size);
        EVP_DigestUpdate(context_.get(), text.data(), text.size());
    }
    std::string Hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context_.get(), digest, &length);
        std::string hex;
        for (unsigned int i = 0; i < length && hex.size() < 32; ++i) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02x", digest[i]);
            hex += pair;
        }
        return hex;
    }

  private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context_;
};

// The output of a command, for the key (a tool's --version); empty when it cannot run.
std::string CommandOutput(const std::vector<std::string>& arguments) {
    int status = 0;
    return CapturedOutput(arguments, status, 1 << 16);
}

// A file's identity for the key when its contents would cost too much to read each time (the
// compilers): resolved path, size and modification time.
std::string FileIdentity(const std::string& program) {
    std::string resolved = program;
    if (program.find('/') == std::string::npos) {
        const char* path = std::getenv("PATH");
        std::stringstream folders(path != nullptr ? path : "");
        for (std::string folder; std::getline(folders, folder, ':');) {
            if (::access((folder + "/" + program).c_str(), X_OK) == 0) {
                resolved = folder + "/" + program;
                break;
            }
        }
    }
    std::error_code error;
    fs::path real = fs::canonical(resolved, error);
    struct stat status {};
    if (error || ::stat(real.c_str(), &status) != 0) {
        return program + ": missing";
    }
    return real.string() + " " + std::to_string(status.st_size) + " " +
           std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
}

// The cache key: the source tree's path and every file of the folders that the launcher build
// compiles or reads (edits elsewhere, to the tests or the docs, keep the compiled parts), the
// compilers, CMake, Ninja, the zstd and libdeflate sources (the names in the folder that the
// set-up script fetches them into, which carry their versions) and the host tools used. A
// change to any of these gives another key, so a stale object is never reused; within one key,
// Ninja rebuilds what a changed setting touches.
std::string CacheKey(const fs::path& source, const std::optional<fs::path>& hostTools) {
    KeyHash hash;
    hash.Add("pyxaro-onefile launcher build 1");
    hash.Add(source.string());
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(source, error)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    for (const char* folder :
         {"cmake", "launcher", "payload", "unpack", "pathspec", "child", "resources"}) {
        if (!fs::is_directory(source / folder)) {
            continue;
        }
        for (auto it = fs::recursive_directory_iterator(source / folder, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_regular_file()) {
                files.push_back(it->path());
            }
        }
    }
    if (error) {
        throw PackError("cannot read the source tree " + Quoted(source) + ": " + error.message());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        hash.Add(file.lexically_relative(source).string());
        std::ifstream in(file, std::ios::binary);
        hash.Add(
            std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }
    for (const char* tool :
         {"x86_64-w64-mingw32-gcc-posix", "x86_64-w64-mingw32-g++-posix",
          "x86_64-w64-mingw32-windres", "x86_64-w64-mingw32-ld", "cmake", "ninja"}) {
        hash.Add(FileIdentity(tool));
        hash.Add(CommandOutput({tool, "--version"}));
    }
    const char* depsDir = std::getenv("PYXARO_DEPS_DIR");
    for (const char* folder : {depsDir, "/var/cache/pyxaro-onefile"}) {
        if (folder != nullptr) {
            hash.Add(folder);
            for (const auto& entry : fs::directory_iterator(folder, error)) {
                hash.Add(entry.path().filename().string());
            }
        }
    }
    if (hostTools) {
        hash.Add(FileIdentity((*hostTools / "resources/pyxaro-make-icon").string()));
    }
    return hash.Hex();
}

// The cache folder: $XDG_CACHE_HOME/pyxaro-onefile, or ~/.cache/pyxaro-onefile.
std::optional<fs::path> CacheRoot() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        return fs::path(xdg) / "pyxaro-onefile";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return fs::path(home) / ".cache/pyxaro-onefile";
    }
    return std::nullopt;
}

// Creates a folder of the cache when it is missing and checks that it is one of ours that
// nobody else can write: the cache is a place others may have touched, and a planted object
// or a link there would end up in the launcher or let a build write elsewhere.
std::optional<std::string> PrivateFolder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return "cannot create " + Quoted(folder) + ": " + std::strerror(errno);
    }
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) {
        return "cannot examine " + Quoted(folder) + ": " + std::strerror(errno);
    }
    if (!S_ISDIR(status.st_mode)) {
        return Quoted(folder) + " is not a folder (a link or a file)";
    }
    if (status.st_uid != ::geteuid()) {
        return Quoted(folder) + " belongs to another user";
    }
    if ((status.st_mode & 022) != 0) {
        return Quoted(folder) + " can be written by other users";
    }
    return std::nullopt;
}

// Holds the cache folder of one key for this build: another build with the same key waits.
class CacheLock {
  public:
    ~CacheLock() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }
    bool Take(const fs::path& file, bool quiet) {
        descriptor_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (descriptor_ < 0) {
            return false;
        }
        if (::flock(descriptor_, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if (!quiet) {
            std::printf("waiting for another build that uses the same cached build folder\n");
        }
        while (::flock(descriptor_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                return false;
            }
        }
        return true;
    }

  private:
    int descriptor_ = -1;
};

// ---- The build ------------------------------------------------------------------------------

constexpr char StandardTargetSpec[] = "{CACHE_DIR}\\Calderix\\Runtime\\Tarnwyn\\1.6.0";

// Old versions are the folders beside the launcher's own directory, which are versions of this
// application only when the spec's last component is {VERSION}. Without a spec of its own, a
// launcher with any of the identity settings gets "{CACHE_DIR}\<company>\<product>\{VERSION}"
// (cmake/PyxaroOnefile.cmake) and one without them the standard spec.
void CheckRemoveOldVersions(const BuildArguments& arguments) {
    if (!arguments.removeOldVersions) {
        return;
    }
    const bool ownIdentity = arguments.company || arguments.product || arguments.version ||
                             arguments.fileVersion || arguments.productVersion;
    if (!arguments.targetSpec && ownIdentity) {
        return;
    }
    const std::string spec = arguments.targetSpec.value_or(StandardTargetSpec);
    if (!TargetSpecEndsInVersion(spec.c_str())) {
        throw PackError("--remove-old-versions needs a target spec that ends in \\{VERSION}, so "
                        "that the folders beside the cache directory are versions of this "
                        "application; the target spec is " +
                        Quoted(spec));
    }
}

// The absolute paths a build works with, once the arguments have been checked.
struct CheckedPaths {
    fs::path folder;
    fs::path output;
    fs::path source;
    std::vector<PackEntry> entries;
};

bool HasIdentity(const BuildArguments& arguments) {
    return arguments.company || arguments.product || arguments.version || arguments.fileVersion ||
           arguments.productVersion;
}

// Everything that can be checked here is checked before CMake starts, so that a mistake costs
// no build and is named in the user's own terms. Settings left to their defaults are filled in.
CheckedPaths CheckArguments(BuildArguments& arguments) {
    CheckedPaths paths;
    paths.folder = fs::absolute(arguments.folder).lexically_normal();
    if (!fs::is_directory(paths.folder)) {
        throw PackError("the application folder " + Quoted(arguments.folder) + " is not a folder");
    }
    arguments.program = RelativeProgram(arguments.program, paths.folder);
    paths.entries = CollectFolder(paths.folder, arguments.program, [](const std::string& warning) {
        PrintWarning("build", warning);
    });
    if (std::optional<std::string> why = WhyNotStartable(paths.entries.front().source)) {
        throw PackError("--program " + Quoted(arguments.program) +
                        " is not a Windows program that the launcher can start: " + *why +
                        "; give the application's .exe (a 32- or 64-bit Windows program with "
                        "a window or a console)");
    }
    if (arguments.output.empty()) {
        arguments.output = fs::path(arguments.program).stem().string() + ".exe";
    }
    for (auto [option, text] : {std::pair{"--company", &arguments.company},
                                {"--product", &arguments.product},
                                {"--copyright", &arguments.copyright},
                                {"--description", &arguments.description}}) {
        CheckText(option, *text);
    }
    CheckVersion("--version", arguments.version, arguments);
    CheckVersion("--file-version", arguments.fileVersion, arguments);
    CheckVersion("--product-version", arguments.productVersion, arguments);
    if (HasIdentity(arguments) && !arguments.product) {
        arguments.product = fs::path(arguments.output).stem().string();
        CheckText("--product", arguments.product);
        Note(arguments, "--product taken from the output's name: " + *arguments.product);
    }
    CheckVersionResourceSize(arguments);
    CheckTargetSpec(arguments.targetSpec);
    CheckRemoveOldVersions(arguments);
    if (!arguments.targetSpec && HasIdentity(arguments)) {
        // The cache path that pyxaro_add_launcher() would make, checked and passed on.
        arguments.targetSpec =
            "{CACHE_DIR}\\" +
            CachePathComponent("--company", arguments.company.value_or("Morvane, LLC")) + "\\" +
            CachePathComponent("--product", *arguments.product) + "\\{VERSION}";
    }
    if (arguments.targetSpec) {
        WarnAboutTargetSpec(*arguments.targetSpec);
    } else {
        PrintWarning("build", std::string("no --company, --product or --version: the launcher "
                                          "unpacks into the standard cache directory ") +
                                  StandardTargetSpec +
                                  ", which every launcher built without them shares, so that "
                                  "one application's files overwrite another's");
    }
    CheckIcon(arguments.icon);
    CheckPackOptions(PackOptionsOf(arguments));
    CheckSignOptions(arguments.sign);
    paths.output = fs::absolute(arguments.output).lexically_normal();
    if (fs::is_directory(paths.output)) {
        throw PackError("the output " + Quoted(arguments.output) + " is a folder");
    }
    if (!fs::is_directory(paths.output.parent_path())) {
        throw PackError("the output's folder " + Quoted(paths.output.parent_path()) +
                        " does not exist");
    }
    if (IsInsideFolder(paths.folder, paths.output)) {
        throw PackError("the output " + Quoted(arguments.output) +
                        " lies inside the application folder " + Quoted(arguments.folder));
    }
    paths.source = SourceTreeRoot(arguments.sourceDir);
    return paths;
}

// The folder CMake builds in: the user's --build-dir; else the cached one for this source tree
// and toolchain, held by lock; else (no usable cache) a temporary one that `temporary` removes
// when the command ends.
fs::path PrepareBuildFolder(const BuildArguments& arguments, const fs::path& source,
                            TemporaryFolder& temporary, CacheLock& lock) {
    if (!arguments.buildDir.empty()) {
        fs::path build = fs::absolute(arguments.buildDir).lexically_normal();
        std::error_code error;
        fs::create_directories(build, error);
        if (error) {
            throw PackError("cannot create the build folder " + Quoted(build) + ": " +
                            error.message());
        }
        return build;
    }
    std::optional<std::string> problem = "neither XDG_CACHE_HOME nor HOME is set";
    if (std::optional<fs::path> root = CacheRoot()) {
        std::error_code ignored;
        fs::create_directories(root->parent_path(), ignored);
        problem = PrivateFolder(*root);
        if (!problem) {
            fs::path build = *root / CacheKey(source, OwnHostBuild());
            if (!lock.Take(build.string() + ".lock", arguments.quiet)) {
                problem =
                    "cannot lock " + Quoted(build.string() + ".lock") + ": " + std::strerror(errno);
            } else if (!(problem = PrivateFolder(build))) {
                return build;
            }
        }
    }
    PrintWarning("build", "the cache of compiled parts cannot be used (" + *problem +
                              "); building in a temporary folder, which takes longer");
    std::string pattern = (fs::temp_directory_path() / "pyxaro-build-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw PackError("cannot create a temporary build folder " + Quoted(pattern) + ": " +
                        std::strerror(errno));
    }
    return temporary.path = pattern;
}

// Where CMake's output goes, and how a failed step is reported from it.
struct BuildLog {
    fs::path path; // empty: CMake writes to our own output (--verbose)
    bool temporary = false;

    PackError Failed(const std::string& step) const {
        std::string message = step + " failed";
        if (!path.empty()) {
            message += "; its log is " + Quoted(path) +
                       (temporary ? " (removed with the temporary build folder)" : "") + "; " +
                       LogExcerpt(path);
        }
        return PackError(message);
    }
};

// A one-line display of the build's progress on a terminal, wiped at the end.
class BuildProgress {
  public:
    explicit BuildProgress(bool shown) : shown_(shown) {}
    ~BuildProgress() { Clear(); }
    void Show(const std::string& text) {
        if (shown_) {
            std::fprintf(stderr, "\r%-70.70s", text.c_str());
            std::fflush(stderr);
            drawn_ = true;
        }
    }
    void Clear() {
        if (drawn_) {
            std::fprintf(stderr, "\r%70s\r", "");
            std::fflush(stderr);
            drawn_ = false;
        }
    }
    // The last "[done/total]" line that Ninja wrote to the log.
    void ShowNinjaStep(const fs::path& log) {
        if (!shown_ || log.empty()) {
            return;
        }
        std::ifstream in(log, std::ios::binary);
        in.seekg(0, std::ios::end);
        std::streamoff size = in.tellg();
        in.seekg(std::max<std::streamoff>(0, size - 4096));
        std::string tail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        static const std::regex step("\\[([0-9]+)/([0-9]+)\\] ([A-Za-z]+)");
        std::smatch match;
        std::string last;
        for (auto it = std::sregex_iterator(tail.begin(), tail.end(), step);
             it != std::sregex_iterator(); ++it) {
            last = "compiling and linking: step " + (*it)[1].str() + " of " + (*it)[2].str();
        }
        if (!last.empty()) {
            Quoted(last);
        }
    }

  private:
    bool shown_;
    bool drawn_ = false;
};

std::vector<std::string> ConfigureCommand(const fs::path& source, const fs::path& build,
                                          const fs::path& settings) {
    std::vector<std::string> configure = {"cmake",
                                          "-S",
                                          (source / "cmake/launcher-project").string(),
                                          "-B",
                                          build.string(),
                                          "-DCMAKE_TOOLCHAIN_FILE=" +
                                              (source / "cmake/mingw-w64-x86_64.cmake").string(),
                                          "-DCMAKE_BUILD_TYPE=Release",
                                          "-DPyxaroOnefile_DIR=" + (source / "cmake").string(),
                                          "-DPYXARO_LAUNCHER_SETTINGS=" + settings.string()};
    if (std::optional<fs::path> host = OwnHostBuild()) {
        configure.push_back("-DPYXARO_HOST_TOOLS_DIR=" + host->string());
    }
    if (!fs::exists(build / "CMakeCache.txt") &&
        RunProgram({"ninja", "--version"}, "/dev/null") == 0) {
        configure.push_back("-GNinja");
    }
    return configure;
}

// Packs the folder into the build folder, with its share of the progress display.
fs::path PackPayload(const BuildArguments& arguments, const CheckedPaths& paths,
                     const fs::path& build, BuildProgress& progress) {
    PackOptions options = PackOptionsOf(arguments);
    auto last = std::chrono::steady_clock::now();
    options.progress = [&](std::uint64_t done, std::uint64_t total) {
        auto now = std::chrono::steady_clock::now();
        if (now - last >= std::chrono::milliseconds(100)) {
            last = now;
            progress.Show("packing: " + std::to_string(total == 0 ? 100 : done * 100 / total) +
                          "%");
        }
    };
    fs::path block = build / "payload.bin";
    PackSummary summary = WriteBlockFile(paths.entries, options, block);
    progress.Clear();
    if (!arguments.quiet) {
        std::printf("packed %ju files into a block of %ju bytes\n",
                    static_cast<std::uintmax_t>(summary.files),
                    static_cast<std::uintmax_t>(summary.blockBytes));
    }
    return block;
}

// Configures and builds the launcher project; returns the launcher it built.
fs::path ConfigureAndBuild(const BuildArguments& arguments, const fs::path& source,
                           const fs::path& build, const fs::path& settings, const BuildLog& log,
                           BuildProgress& progress) {
    if (!arguments.quiet) {
        std::printf("configuring the launcher build in %s\n", Quoted(build).c_str());
    }
    progress.Show("configuring");
    if (RunProgram(ConfigureCommand(source, build, settings), log.path, [] {}) != 0) {
        progress.Clear();
        throw log.Failed("configuring the launcher build");
    }
    int jobs = arguments.jobs > 0
                   ? arguments.jobs
                   : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    progress.Clear();
    if (!arguments.quiet) {
        std::printf("building (%d parallel jobs)\n", jobs);
    }
    int status = RunProgram({"cmake", "--build", build.string(), "--target", "launcher",
                             "--parallel", std::to_string(jobs)},
                            log.path, [&] { progress.ShowNinjaStep(log.path); });
    progress.Clear();
    if (status != 0) {
        throw log.Failed("building the launcher");
    }
    return build / "launcher.exe";
}

// Puts the built launcher in place of the output in one rename, so that a failed copy never
// leaves half a launcher under the output's name. The copy goes to a fresh name in the
// output's folder that nobody can have prepared (mkstemp never follows a link).
void InstallOutput(const fs::path& built, const fs::path& output, const std::string& shownAs) {
    std::string pattern =
        (output.parent_path() / ("." + output.filename().string() + ".tmp-XXXXXX")).string();
    int descriptor = ::mkstemp(pattern.data());
    if (descriptor < 0) {
        throw PackError("cannot create a temporary file beside the output " + Quoted(shownAs) +
                        ": " + std::strerror(errno));
    }
    ::close(descriptor);
    std::error_code error;
    fs::copy_file(built, pattern, fs::copy_options::overwrite_existing, error);
    if (!error) {
        mode_t mask = ::umask(0);
        ::umask(mask);
        ::chmod(pattern.c_str(), 0777 & ~mask);
        fs::rename(pattern, output, error);
    }
    if (error) {
        std::error_code ignored;
        fs::remove(pattern, ignored);
        throw PackError("cannot write the output " + Quoted(shownAs) + ": " + error.message());
    }
}

void PrintSummary(const fs::path& build, const fs::path& output, const std::string& shownAs,
                  const SignOptions& sign) {
    std::map<std::string, std::string> summary = ReadSummary(build / "launcher-summary.txt");
    std::printf("built %s: %ju bytes\n", Quoted(shownAs).c_str(),
                static_cast<std::uintmax_t>(fs::file_size(output)));
    for (const char* key : {"COMPANY", "PRODUCT", "VERSION", "FILE_VERSION", "PRODUCT_VERSION",
                            "COPYRIGHT", "DESCRIPTION", "TARGET_SPEC", "ICON", "CONSOLE",
                            "END_CHILD_WITH_LAUNCHER", "REMOVE_OLD_VERSIONS"}) {
        auto it = summary.find(key);
        // The switches show only when they are on.
        if (it != summary.end() && !it->second.empty() && it->second != "false") {
            std::printf("  %-16s %s\n", key, it->second.c_str());
        }
    }
    if (!sign.pkcs12.empty()) {
        std::printf("  %-16s %s%s\n", "SIGNED", Quoted(sign.pkcs12).c_str(),
                    sign.timestampUrl ? ", time-stamped" : "");
    }
}

int RunBuild(BuildArguments arguments) {
    CheckedPaths paths = CheckArguments(arguments);
    TemporaryFolder temporary;
    CacheLock lock;
    fs::path build = PrepareBuildFolder(arguments, paths.source, temporary, lock);
    BuildProgress progress(!arguments.quiet && !arguments.verbose && ::isatty(STDERR_FILENO));
    fs::path block = PackPayload(arguments, paths, build, progress);
    fs::path settings = build / "launcher-settings.cmake";
    WriteSettings(settings, LauncherSettings(arguments, block));
    BuildLog log{arguments.verbose ? fs::path() : build / "build.log", !temporary.path.empty()};
    if (!log.path.empty()) {
        std::error_code ignored;
        fs::remove(log.path, ignored);
    }
    fs::path built = ConfigureAndBuild(arguments, paths.source, build, settings, log, progress);
    if (arguments.sign.pkcs12.empty()) {
        InstallOutput(built, paths.output, arguments.output);
    } else {
        SignExecutable(built, paths.output, arguments.sign);
    }
    if (!arguments.quiet) {
        PrintSummary(build, paths.output, arguments.output, arguments.sign);
    }
    return ExitSuccess;
}

} // namespace

CommandRun SetupBuild(CLI::App& command) {
    auto arguments = std::make_shared<BuildArguments>();
    command.add_option("folder", arguments->folder, "The application folder")->required();
    command
        .add_option("--program", arguments->program,
                    "The file to start, relative to the folder (or a path inside it)")
        ->required();
    command.add_option("--output,-o", arguments->output,
                       "The launcher .exe to write (default: <program base>.exe here)");
    command.add_option("--company", arguments->company,
                       "Company name (version resource, {COMPANY}); default \"Morvane, LLC\"");
    command.add_option("--product", arguments->product,
                       "Product name (version resource, {PRODUCT}); default: the output's base "
                       "name when any other identity is given, else \"Tarnwyn\"");
    command.add_option("--version", arguments->version,
                       "Version a.b.c.d ({VERSION}; fewer parts are padded with .0); also the "
                       "file and product version unless they are given; default 1.6.0.0");
    command.add_option("--file-version", arguments->fileVersion,
                       "File version a.b.c.d ({FILE_VERSION})");
    command.add_option("--product-version", arguments->productVersion,
                       "Product version a.b.c.d ({PRODUCT_VERSION})");
    command.add_option("--copyright", arguments->copyright,
                       "Copyright line of the version resource (LegalCopyright)");
    command.add_option("--description", arguments->description,
                       "File description of the version resource (default: the product name)");
    command.add_option("--target-spec", arguments->targetSpec,
                       "PathSpec of the cache directory; default with any of the settings "
                       "above: {CACHE_DIR}\\<company>\\<product>\\{VERSION}, without them "
                       "{CACHE_DIR}\\Calderix\\Runtime\\Tarnwyn\\1.6.0");
    command.add_option("--icon", arguments->icon,
                       "An .ico file for the application icon (default: the built-in one)");
    command.add_option("--level", arguments->level, "zstd compression level (default 19)");
    command.add_option("--window-log", arguments->windowLog,
                       "zstd window log, at most 27 (default: the level's own)");
    command.add_flag("--checksum,!--no-checksum", arguments->checksum,
                     "Store zstd's content checksum in the frame, so that a launcher damaged "
                     "after the build reports it instead of running a damaged program "
                     "(default: on)");
    command.add_flag("--long", arguments->longDistance, "Long-distance matching");
    command
        .add_option("--threads", arguments->threads,
                    "Compression threads (0: compress on the main thread)")
        ->capture_default_str();
    command.add_flag("--console", arguments->console,
                     "A console launcher (shells wait for it; it shares their console) instead "
                     "of the windowed one");
    AddSignOptions(command, arguments->sign);
    command
        .add_option("--source-dir", arguments->sourceDir,
                    "The pyxaro-onefile source tree to build from")
        ->capture_default_str();
    command.add_option("--build-dir", arguments->buildDir,
                       "A build folder to keep and reuse (default: one in the per-user cache "
                       "$XDG_CACHE_HOME/pyxaro-onefile)");
    command.add_option("--jobs,-j", arguments->jobs,
                       "Parallel build jobs (default: the number of processors)");
    command.add_flag("--end-child-with-launcher", arguments->endChildWithLauncher,
                     "End the program when the launcher ends, however it ends (a job object); "
                     "what the program starts is not affected");
    command.add_flag("--remove-old-versions", arguments->removeOldVersions,
                     "Before the program starts, remove the other versions' folders beside the "
                     "cache directory that are not in use; the target spec must end in "
                     "\\{VERSION}");
    command.add_flag("--no-index", arguments->noIndex,
                     "Leave out the entry index: every start decodes the block (for comparison)");
    command.add_flag("--verbose,-v", arguments->verbose,
                     "Show CMake's output instead of writing it to <build>/build.log");
    command.add_flag("--quiet,-q", arguments->quiet,
                     "No progress display, notes or summary; warnings and errors only");
    return [arguments] { return RunBuild(*arguments); };
}

} // namespace pyxaro::packer::tool
