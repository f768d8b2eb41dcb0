// pyxaro-pack build: one command from an application folder to a finished launcher .exe. It
// checks the arguments, packs the folder into a Payload block, writes the settings as a
// pyxaro_add_launcher() call for the small CMake project in cmake/launcher-project, configures
// that project with the MinGW-w64 toolchain of the source tree, builds it and puts the launcher
// in place of the output. The build folder is kept in a per-user cache keyed by the source tree
// and the toolchain, so that a second build compiles only what depends on the settings.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>

#include <unistd.h>

#include "packer/error.h"
#include "packer/folder.h"
#include "packer/names.h"
#include "packer/quote.h"
#include "packer/replace_file.h"
#include "packer/pe_image.h"
#include "packer/tool/build/application.h"
#include "packer/tool/build/arguments.h"
#include "packer/tool/build/block_cache.h"
#include "packer/tool/build/build_cache.h"
#include "packer/tool/build/checks.h"
#include "packer/tool/build/cmake_run.h"
#include "packer/tool/build/settings.h"
#include "packer/tool/commands.h"
#include "packer/tool/messages.h"

namespace fs = std::filesystem;

namespace pyxaro::packer::tool {

namespace {

// What a build works with once its arguments have been checked.
struct CheckedBuild {
    fs::path folder;
    fs::path output;
    fs::path source;
    std::vector<PackEntry> entries;
    std::vector<std::u16string> excluded; // what --exclude left out, in archive order
    ApplicationFacts application;
    LauncherSettings settings;
};

// A fixed argument that names a file of the application must name one that the launcher
// carries (or a folder of them): the folder's names compare as Windows compares them.
void CheckFixedArgumentFiles(const LauncherSettings& settings,
                             const std::vector<PackEntry>& entries) {
    for (const std::string& argument : settings.fixedArguments) {
        const std::optional<std::u16string> path = FixedArgumentPath(argument);
        if (!path || path->empty()) {
            continue;
        }
        const std::u16string key = CollisionKey(*path);
        const bool carried = std::any_of(entries.begin(), entries.end(), [&](const PackEntry& e) {
            const std::u16string name = CollisionKey(e.name);
            return name == key || (name.starts_with(key) && name[key.size()] == u'\\');
        });
        if (!carried) {
            throw PackError("--arg " + Quoted(argument) + " names " + Quoted(*path) +
                            ", which is neither a file nor a folder of the application folder");
        }
    }
}

// Everything that can be checked here is checked before CMake starts, so that a mistake costs
// no build and is named in the user's own terms.
CheckedBuild CheckBuildArguments(BuildArguments& arguments) {
    CheckedBuild checked;
    checked.folder = fs::absolute(arguments.folder).lexically_normal();
    if (!fs::is_directory(checked.folder)) {
        throw PackError("the application folder " + Quoted(arguments.folder) + " is not a folder");
    }
    arguments.program = RelativeProgram(arguments.program, checked.folder);
    std::vector<ExcludePattern> exclude;
    for (const std::string& pattern : arguments.exclude) {
        exclude.push_back(ParseExcludePattern(pattern));
    }
    checked.entries = CollectFolder(
        checked.folder, arguments.program,
        [](const std::string& warning) { PrintWarning("build", warning); }, exclude,
        &checked.excluded);
    if (std::optional<std::string> why = WhyNotStartable(checked.entries.front().source)) {
        throw PackError("--program " + Quoted(arguments.program) +
                        " is not a Windows program that the launcher can start: " + *why +
                        "; give the application's .exe (a 32- or 64-bit Windows program with "
                        "a window or a console)");
    }
    if (arguments.output.empty()) {
        arguments.output = fs::path(arguments.program).stem().string() + ".exe";
    }
    const SettingsReport report{"build", arguments.quiet};
    checked.application = ReadApplication(checked.entries, arguments.program);
    checked.settings =
        ResolveSettings(arguments, report, UnknownVariables::Refuse, &checked.application);
    WarnAboutTargetSpec(checked.settings, report);
    CheckFixedArgumentFiles(checked.settings, checked.entries);
    CheckIcon(arguments.icon);
    CheckPackOptions(checked.settings.pack);
    CheckSignOptions(arguments.sign);
    checked.output = fs::absolute(arguments.output).lexically_normal();
    if (fs::is_directory(checked.output)) {
        throw PackError("the output " + Quoted(arguments.output) + " is a folder");
    }
    if (!fs::is_directory(checked.output.parent_path())) {
        throw PackError("the output's folder " + Quoted(checked.output.parent_path()) +
                        " does not exist");
    }
    if (IsInsideFolder(checked.folder, checked.output)) {
        throw PackError("the output " + Quoted(arguments.output) +
                        " lies inside the application folder " + Quoted(arguments.folder));
    }
    checked.source = SourceTreeRoot(arguments.sourceDir);
    return checked;
}

// How many files --exclude left out; -v lists them.
void PrintExcluded(const CheckedBuild& checked, bool verbose) {
    if (!checked.excluded.empty()) {
        std::printf("left out %s that --exclude patterns match%s\n",
                    Counted(checked.excluded.size(), "file", "files").c_str(),
                    verbose ? ":" : " (-v lists them)");
        for (std::size_t i = 0; verbose && i < checked.excluded.size(); ++i) {
            std::printf("  %s\n", Quoted(checked.excluded[i]).c_str());
        }
    }
}

// The block for the folder and the settings in the build folder: the one kept in the build
// cache when the folder and every setting that enters the block are unchanged, else packed
// now, with its share of the progress display, and kept there.
fs::path PackPayload(const CheckedBuild& checked, const fs::path& build, bool quiet, bool verbose,
                     BuildProgress& progress) {
    const fs::path block = build / "payload.bin";
    const fs::path blockKey = build / "payload.key";
    const std::string key = BlockKey(checked.application.digest, checked.settings.pack);
    std::optional<BlockCache> cache = BlockCache::Open();
    const std::string files = Counted(checked.entries.size(), "file", "files");
    if (std::optional<fs::path> cached = cache ? cache->Find(key) : std::nullopt) {
        // The build folder may hold this very block already: then it stays as it is, and
        // nothing that depends on it is built again.
        std::ifstream in(blockKey);
        std::string previous;
        std::getline(in, previous);
        std::error_code error;
        if (previous != key || fs::file_size(block, error) != fs::file_size(*cached, error)) {
            ReplaceFileWithCopy(block, NewFileMode(false), *cached);
            ReplaceFile(blockKey, NewFileMode(false), [&](std::ostream& out) { out << key; });
        }
        if (!quiet) {
            std::printf("%s unchanged: the block of %ju bytes comes from the build cache\n",
                        files.c_str(), static_cast<std::uintmax_t>(fs::file_size(block)));
            PrintExcluded(checked, verbose);
        }
        return block;
    }
    PackOptions options = checked.settings.pack;
    const auto start = std::chrono::steady_clock::now();
    auto last = start;
    options.progress = [&](std::uint64_t done, std::uint64_t total) {
        auto now = std::chrono::steady_clock::now();
        if (now - last >= std::chrono::milliseconds(100)) {
            last = now;
            progress.Show(
                PackingProgress(done, total, std::chrono::duration<double>(now - start).count()));
        }
    };
    std::error_code ignored;
    fs::remove(blockKey, ignored);
    PackSummary summary = WriteBlockFile(checked.entries, options, block);
    progress.Clear();
    if (cache) {
        cache->Store(key, block);
        ReplaceFile(blockKey, NewFileMode(false), [&](std::ostream& out) { out << key; });
    }
    if (!quiet) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("packed %s into a block of %ju bytes (%d compression %s, %.1f s)\n",
                    files.c_str(), static_cast<std::uintmax_t>(summary.blockBytes),
                    CompressionWorkers(options),
                    CompressionWorkers(options) == 1 ? "worker" : "workers", seconds);
        PrintExcluded(checked, verbose);
    }
    return block;
}

// The program's own icon as a file of the build folder, rewritten only when it changes, so
// that an unchanged icon compiles nothing again.
std::string WriteProgramIcon(const std::vector<std::uint8_t>& icon, const fs::path& build) {
    const fs::path path = build / "program-icon.ico";
    std::error_code error;
    if (fs::file_size(path, error) == icon.size()) {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> present(icon.size());
        in.read(present.data(), static_cast<std::streamsize>(present.size()));
        if (in &&
            std::equal(present.begin(), present.end(), icon.begin(),
                       [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
            return path.string();
        }
    }
    ReplaceFile(path, NewFileMode(false), [&](std::ostream& out) {
        out.write(reinterpret_cast<const char*>(icon.data()),
                  static_cast<std::streamsize>(icon.size()));
    });
    return path.string();
}

void PrintSummary(const CheckedBuild& checked, const std::string& shownAs,
                  const SignOptions& sign) {
    std::printf("built %s: %ju bytes\n", Quoted(shownAs).c_str(),
                static_cast<std::uintmax_t>(fs::file_size(checked.output)));
    PrintSettings(checked.settings, false);
    if (!sign.pkcs12.empty()) {
        std::printf("  %-16s %s%s\n", "SIGNED", Quoted(sign.pkcs12).c_str(),
                    sign.timestampUrl ? ", time-stamped" : "");
    }
}

int RunBuild(BuildArguments arguments) {
    CheckedBuild checked = CheckBuildArguments(arguments);
    const std::optional<fs::path> hostTools = OwnHostBuild();
    std::optional<TemporaryFolder> temporary;
    CacheLock lock;
    fs::path build = PrepareBuildFolder(arguments, checked.source, hostTools, temporary, lock);
    BuildProgress progress(!arguments.quiet && !arguments.verbose && ::isatty(STDERR_FILENO));
    fs::path block = PackPayload(checked, build, arguments.quiet, arguments.verbose, progress);
    if (!checked.settings.programIcon.empty()) {
        checked.settings.icon = WriteProgramIcon(checked.settings.programIcon, build);
    }
    fs::path settings = build / "launcher-settings.cmake";
    WriteLauncherCall(settings, block, checked.settings);
    BuildLog log{arguments.verbose ? fs::path() : build / "build.log", temporary.has_value()};
    if (!log.path.empty()) {
        std::error_code ignored;
        fs::remove(log.path, ignored);
    }
    fs::path built = ConfigureAndBuild(checked.source, build, settings, hostTools, arguments.jobs,
                                       arguments.quiet, log, progress);
    // The launcher replaces the output in one rename, so that a failed copy never leaves half
    // a launcher under the output's name.
    if (arguments.sign.pkcs12.empty()) {
        WriteImageChecksum(built);
        ReplaceFileWithCopy(checked.output, NewFileMode(true), built);
    } else {
        SignExecutable(built, checked.output, NewFileMode(true), arguments.sign);
    }
    if (!arguments.quiet) {
        PrintSummary(checked, arguments.output, arguments.sign);
    }
    return ExitSuccess;
}

} // namespace

CommandRun SetupBuild(CLI::App& command) {
    auto arguments = std::make_shared<BuildArguments>();
    AddBuildOptions(command, *arguments);
    return [arguments] { return RunBuild(*arguments); };
}

} // namespace pyxaro::packer::tool
