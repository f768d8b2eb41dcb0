// pyxaro-pack build: one command from an application folder to a finished launcher .exe. It
// checks the settings, writes them as a pyxaro_add_launcher() call for the small CMake project
// in cmake/launcher-project, configures that project with the MinGW-w64 toolchain of the
// source tree, builds it and copies the launcher to the output. The packing itself runs inside
// that build, with this same tool when it sits in a host build beside the icon drawer.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "packer/packer.h"
#include "packer/quote.h"
#include "packer/target_spec.h"
#include "packer/tool/commands.h"
#include "unpack/version_folders.h"

#ifndef PYXARO_DEFAULT_SOURCE_DIR
#define PYXARO_DEFAULT_SOURCE_DIR ""
#endif

namespace fs = std::filesystem;

namespace pyxaro::packer::tool {

namespace {

struct BuildArguments {
    std::string folder;
    std::string program;
    std::string output;
    std::optional<std::string> company;
    std::optional<std::string> product;
    std::optional<std::string> version;
    std::optional<std::string> fileVersion;
    std::optional<std::string> productVersion;
    std::optional<std::string> targetSpec;
    std::optional<std::string> icon;
    std::optional<int> level;
    std::optional<int> windowLog;
    bool console = false;
    SignOptions sign;
    bool endChildWithLauncher = false;
    bool removeOldVersions = false;
    std::string sourceDir = PYXARO_DEFAULT_SOURCE_DIR;
    std::string buildDir;
    int jobs = 0;
    bool verbose = false;
    bool noIndex = false;
};

// ---- Checks ---------------------------------------------------------------------------------

void CheckVersion(const char* option, const std::optional<std::string>& version) {
    if (!version) {
        return;
    }
    // The same rule by which a launcher tells the version folders beside its own.
    if (!IsFourPartVersion(version->c_str())) {
        throw PackError(std::string(option) + " " + Quoted(*version) +
                        " is not a four-part version a.b.c.d with parts from 0 to 65535");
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

void CheckIcon(const std::optional<std::string>& icon) {
    if (!icon) {
        return;
    }
    std::ifstream in(*icon, std::ios::binary);
    if (!in) {
        throw PackError("cannot read the icon " + Quoted(*icon) + ": " + std::strerror(errno));
    }
    unsigned char header[6] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    if (in.gcount() != 6 || header[0] != 0 || header[1] != 0 || header[2] != 1 || header[3] != 0 ||
        (header[4] == 0 && header[5] == 0)) {
        throw PackError("the icon " + Quoted(*icon) +
                        " is not an .ico file (it must begin with an icon directory of at least "
                        "one image)");
    }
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

// Runs a program and waits for it. Its output goes to the log file, or to ours when log is
// empty. Returns the exit status, or -1 when it could not run or was killed.
int Run(const std::vector<std::string>& arguments, const fs::path& log) {
    int logFd = -1;
    if (!log.empty()) {
        logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (logFd < 0) {
            throw PackError("cannot write the log " + Quoted(log) + ": " + std::strerror(errno));
        }
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = ::fork();
    if (child == 0) {
        if (logFd >= 0) {
            ::dup2(logFd, STDOUT_FILENO);
            ::dup2(logFd, STDERR_FILENO);
        }
        ::execvp(argv[0], argv.data());
        std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
        ::_exit(127);
    }
    if (logFd >= 0) {
        ::close(logFd);
    }
    if (child < 0) {
        throw PackError(std::string("cannot start ") + argv[0] + ": " + std::strerror(errno));
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string LogTail(const fs::path& log, std::size_t lines) {
    std::ifstream in(log);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) {
        all.push_back(line);
    }
    std::string tail;
    for (std::size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) {
        tail += "  " + all[i] + "\n";
    }
    return tail;
}

// A CMake bracket argument that holds the text exactly, whatever it contains.
std::string Bracket(const std::string& text) {
    std::string equals;
    while (text.find("]" + equals + "]") != std::string::npos) {
        equals += '=';
    }
    // A newline right after the opening bracket would be dropped; a leading one is impossible
    // here (control characters are refused), and paths never start with one.
    return "[" + equals + "[" + text + "]" + equals + "]";
}

// The pyxaro_add_launcher() keywords and values that this build passes on, in order. A new
// build option is one line here (and its field and CLI option): WriteSettings writes what this
// returns and the summary shows it.
std::vector<std::pair<std::string, std::optional<std::string>>>
LauncherSettings(const BuildArguments& arguments, const fs::path& folder) {
    std::vector<std::pair<std::string, std::optional<std::string>>> settings;
    auto add = [&](const char* key, const std::optional<std::string>& value) {
        if (value) {
            settings.emplace_back(key, *value);
        }
    };
    auto number = [&](const char* key, const std::optional<int>& value) {
        if (value) {
            settings.emplace_back(key, std::to_string(*value));
        }
    };
    settings.emplace_back("APP_DIR", folder.string());
    settings.emplace_back("PROGRAM", arguments.program);
    add("COMPANY", arguments.company);
    add("PRODUCT", arguments.product);
    add("VERSION", arguments.version);
    add("FILE_VERSION", arguments.fileVersion);
    add("PRODUCT_VERSION", arguments.productVersion);
    add("TARGET_SPEC", arguments.targetSpec);
    if (arguments.icon) {
        add("ICON", fs::absolute(*arguments.icon).lexically_normal().string());
    }
    number("LEVEL", arguments.level);
    number("WINDOW_LOG", arguments.windowLog);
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

void WriteSettings(
    const fs::path& file,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& settings) {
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
};

// Everything that can be checked here is checked before CMake starts, so that a mistake costs
// no build and is named in the user's own terms.
CheckedPaths CheckArguments(const BuildArguments& arguments) {
    CheckedPaths paths;
    paths.folder = fs::absolute(arguments.folder).lexically_normal();
    if (!fs::is_directory(paths.folder)) {
        throw PackError("the application folder " + Quoted(arguments.folder) + " is not a folder");
    }
    CollectFolder(paths.folder, arguments.program,
                  [](const std::string& warning) { PrintWarning("build", warning); });
    CheckText("--company", arguments.company);
    CheckText("--product", arguments.product);
    CheckVersion("--version", arguments.version);
    CheckVersion("--file-version", arguments.fileVersion);
    CheckVersion("--product-version", arguments.productVersion);
    CheckTargetSpec(arguments.targetSpec);
    CheckRemoveOldVersions(arguments);
    CheckIcon(arguments.icon);
    PackOptions packOptions;
    packOptions.level = arguments.level.value_or(19);
    packOptions.windowLog = arguments.windowLog;
    CheckPackOptions(packOptions);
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

// The folder CMake builds in: the user's --build-dir, or a temporary one that `temporary`
// removes when the command ends.
fs::path PrepareBuildFolder(const BuildArguments& arguments, TemporaryFolder& temporary) {
    if (arguments.buildDir.empty()) {
        std::string pattern = (fs::temp_directory_path() / "pyxaro-build-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw PackError("cannot create a temporary build folder " + Quoted(pattern) + ": " +
                            std::strerror(errno));
        }
        return temporary.path = pattern;
    }
    fs::path build = fs::absolute(arguments.buildDir).lexically_normal();
    std::error_code error;
    fs::create_directories(build, error);
    if (error) {
        throw PackError("cannot create the build folder " + Quoted(build) + ": " + error.message());
    }
    return build;
}

// Where CMake's output goes, and how a failed step is reported from it.
struct BuildLog {
    fs::path path; // empty: CMake writes to our own output (--verbose)
    bool temporary = false;

    PackError Failed(const std::string& step) const {
        std::string message = step + " failed";
        if (!path.empty()) {
            message += "; the end of its log " + Quoted(path) +
                       (temporary ? " (removed with the temporary build folder)" : "") + ":\n" +
                       LogTail(path, 40);
        }
        return PackError(message);
    }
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
    if (!fs::exists(build / "CMakeCache.txt") && Run({"ninja", "--version"}, "/dev/null") == 0) {
        configure.push_back("-GNinja");
    }
    return configure;
}

// Configures and builds the launcher project; returns the launcher it built.
fs::path ConfigureAndBuild(const BuildArguments& arguments, const fs::path& source,
                           const fs::path& build, const fs::path& settings, const BuildLog& log) {
    std::printf("configuring the launcher build in %s\n", Quoted(build).c_str());
    if (Run(ConfigureCommand(source, build, settings), log.path) != 0) {
        throw log.Failed("configuring the launcher build");
    }
    int jobs = arguments.jobs > 0
                   ? arguments.jobs
                   : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    std::printf("building (%d parallel jobs)\n", jobs);
    if (Run({"cmake", "--build", build.string(), "--target", "launcher", "--parallel",
             std::to_string(jobs)},
            log.path) != 0) {
        throw log.Failed("building the launcher");
    }
    return build / "launcher.exe";
}

// Puts the built launcher in place of the output in one rename, so that a failed copy never
// leaves half a launcher under the output's name.
void InstallOutput(const fs::path& built, const fs::path& output, const std::string& shownAs) {
    fs::path staged = output;
    staged += ".tmp";
    std::error_code error;
    fs::copy_file(built, staged, fs::copy_options::overwrite_existing, error);
    if (!error) {
        fs::rename(staged, output, error);
    }
    if (error) {
        fs::remove(staged);
        throw PackError("cannot write the output " + Quoted(shownAs) + ": " + error.message());
    }
}

void PrintSummary(const fs::path& build, const fs::path& output, const std::string& shownAs,
                  const SignOptions& sign) {
    std::map<std::string, std::string> summary = ReadSummary(build / "launcher-summary.txt");
    std::printf("built %s: %ju bytes\n", Quoted(shownAs).c_str(),
                static_cast<std::uintmax_t>(fs::file_size(output)));
    for (const char* key :
         {"COMPANY", "PRODUCT", "VERSION", "FILE_VERSION", "PRODUCT_VERSION", "TARGET_SPEC", "ICON",
          "CONSOLE", "END_CHILD_WITH_LAUNCHER", "REMOVE_OLD_VERSIONS"}) {
        auto it = summary.find(key);
        // The switches show only when they are on.
        if (it != summary.end() && it->second != "false") {
            std::printf("  %-16s %s\n", key, it->second.c_str());
        }
    }
    if (!sign.pkcs12.empty()) {
        std::printf("  %-16s %s%s\n", "SIGNED", Quoted(sign.pkcs12).c_str(),
                    sign.timestampUrl ? ", time-stamped" : "");
    }
}

int RunBuild(const BuildArguments& arguments) {
    CheckedPaths paths = CheckArguments(arguments);
    TemporaryFolder temporary;
    fs::path build = PrepareBuildFolder(arguments, temporary);
    fs::path settings = build / "launcher-settings.cmake";
    WriteSettings(settings, LauncherSettings(arguments, paths.folder));
    BuildLog log{arguments.verbose ? fs::path() : build / "build.log", !temporary.path.empty()};
    if (!log.path.empty()) {
        fs::remove(log.path);
    }
    fs::path built = ConfigureAndBuild(arguments, paths.source, build, settings, log);
    if (arguments.sign.pkcs12.empty()) {
        InstallOutput(built, paths.output, arguments.output);
    } else {
        SignExecutable(built, paths.output, arguments.sign);
    }
    PrintSummary(build, paths.output, arguments.output, arguments.sign);
    return ExitSuccess;
}

} // namespace

CommandRun SetupBuild(CLI::App& command) {
    auto arguments = std::make_shared<BuildArguments>();
    command.add_option("folder", arguments->folder, "The application folder")->required();
    command
        .add_option("--program", arguments->program, "The file to start, relative to the folder")
        ->required();
    command.add_option("--output,-o", arguments->output, "The launcher .exe to write")->required();
    command.add_option("--company", arguments->company,
                       "Company name (version resource, {COMPANY}); default \"Morvane, LLC\"");
    command.add_option("--product", arguments->product,
                       "Product name (version resource, {PRODUCT}); default \"Tarnwyn\"");
    command.add_option("--version", arguments->version,
                       "Four-part version a.b.c.d ({VERSION}); also the file and product version "
                       "unless they are given; default 1.6.0.0");
    command.add_option("--file-version", arguments->fileVersion,
                       "Four-part file version ({FILE_VERSION})");
    command.add_option("--product-version", arguments->productVersion,
                       "Four-part product version ({PRODUCT_VERSION})");
    command.add_option("--target-spec", arguments->targetSpec,
                       "PathSpec of the cache directory; default with any of the settings "
                       "above: {CACHE_DIR}\\<company>\\<product>\\{VERSION}, without them "
                       "{CACHE_DIR}\\Calderix\\Runtime\\Tarnwyn\\1.6.0");
    command.add_option("--icon", arguments->icon,
                       "An .ico file for the application icon (default: the built-in one)");
    command.add_option("--level", arguments->level, "zstd compression level (default 19)");
    command.add_option("--window-log", arguments->windowLog,
                       "zstd window log, at most 27 (default: the level's own)");
    command.add_flag("--console", arguments->console,
                     "A console launcher (shells wait for it; it shares their console) instead "
                     "of the windowed one");
    AddSignOptions(command, arguments->sign);
    command
        .add_option("--source-dir", arguments->sourceDir,
                    "The pyxaro-onefile source tree to build from")
        ->capture_default_str();
    command.add_option("--build-dir", arguments->buildDir,
                       "A build folder to keep and reuse (default: a temporary one)");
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
    return [arguments] { return RunBuild(*arguments); };
}

} // namespace pyxaro::packer::tool
