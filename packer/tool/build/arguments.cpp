/*
 * Registers the build command's options on a CLI11 App, binding each one to a field of
 * BuildArguments. AddBuildOptions places the folder and program first, then adds the launcher
 * options, the signing options, the source and build folders and jobs, the launcher switches, and
 * the output flags, in that order. Options that contradict each other are tied with excludes, so
 * CLI11 rejects a command line that gives both before any build work starts.
 */
#include "packer/tool/build/arguments.h"

#include "packer/tool/build/settings.h"

namespace pyxaro::packer::tool {

void AddLauncherOptions(CLI::App& command, BuildArguments& arguments) {
    // The option's pointer is kept so that --no-company below can exclude it.
    auto* company = command.add_option(
        "--company", arguments.company,
        "Company name (version resource, {COMPANY}); default: the program's CompanyName, else "
        "none");
    command
        .add_flag("--no-company", arguments.noCompany,
                  "No company: no CompanyName, {COMPANY} empty, no company folder in the default "
                  "cache directory")
        ->excludes(company);
    command.add_option("--product", arguments.product,
                       "Product name (version resource, {PRODUCT}); default: the program's "
                       "ProductName, else the output's base name");
    // The help text is built as a std::string so that StandardVersion from settings.h can be
    // appended. --level and --target-spec build theirs the same way.
    command.add_option("--version", arguments.version,
                       std::string("Version a.b.c.d ({VERSION}; fewer parts are padded with .0); "
                                   "also the file and product version unless they are given; "
                                   "default: the program's product version, else ") +
                           StandardVersion);
    command.add_option("--file-version", arguments.fileVersion,
                       "File version a.b.c.d ({FILE_VERSION})");
    command.add_option("--product-version", arguments.productVersion,
                       "Product version a.b.c.d ({PRODUCT_VERSION})");
    command.add_option("--copyright", arguments.copyright,
                       "Copyright line of the version resource (LegalCopyright; default: the "
                       "program's)");
    command.add_option("--description", arguments.description,
                       "File description of the version resource (default: the program's, else "
                       "the product name)");
    command.add_option("--target-spec", arguments.targetSpec,
                       std::string("PathSpec of the cache directory; default: ") +
                           OwnTargetSpecForm +
                           ", with -<the folder's digest> after {VERSION} unless --product is "
                           "given");
    command.add_option("--icon", arguments.icon,
                       "An .ico file for the application icon (default: the program's own, else "
                       "the built-in one)");
    command.add_option("--level", arguments.level,
                       "zstd compression level (default " + std::to_string(StandardLevel) + ")");
    command.add_option("--window-log", arguments.windowLog,
                       "zstd window log, at most 27 (default: the level's own)");
    // In CLI11, the "!" name makes --no-checksum set the same bool to false, so the last of the
    // two given wins.
    command.add_flag("--checksum,!--no-checksum", arguments.checksum,
                     "Store zstd's content checksum in the frame, so that a launcher damaged "
                     "after the build reports it instead of running a damaged program "
                     "(default: on)");
    command.add_flag("--long", arguments.longDistance, "Long-distance matching");
    command.add_option("--threads", arguments.threads,
                       "Compression workers (default, or 0: one per processor); the block is "
                       "the same for any number");
    // Kept like company, so that --windowed can exclude --console.
    auto* console = command.add_flag(
        "--console", arguments.console,
        "A console launcher (shells wait for it; it shares their console); the default for a "
        "console program");
    command
        .add_flag("--windowed", arguments.windowed,
                  "A windowed launcher (no console); the default for a program with a window")
        ->excludes(console);
}

void AddLauncherSwitches(CLI::App& command, BuildArguments& arguments) {
    command.add_flag("--end-child-with-launcher", arguments.endChildWithLauncher,
                     "End the program when the launcher ends, however it ends (a job object); "
                     "what the program starts is not affected");
    command.add_flag("--remove-old-versions", arguments.removeOldVersions,
                     "Before the program starts, remove the other versions' folders beside the "
                     "cache directory that are not in use; the target spec must end in "
                     "\\{VERSION}");
    command
        .add_option("--arg", arguments.fixedArguments,
                    "An argument that goes before the caller's in the program's command line "
                    "(repeatable, in order; write --arg=-x for one that starts with '-'); "
                    "{APP_DIR}\\<path> names a file of the folder by its path there")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command.add_flag("--no-progress", arguments.noProgress,
                     "Show no progress window (console line) while a long first start unpacks");
    command.add_option("--target-override-variable", arguments.targetOverrideVariable,
                       "An environment variable whose value, when set and not empty at run time, "
                       "takes the place of {CACHE_DIR} in the target spec");
    command.add_flag("--no-index", arguments.noIndex,
                     "Leave out the entry index: every start decodes the block (for comparison)");
}

void AddBuildOptions(CLI::App& command, BuildArguments& arguments) {
    // A positional argument, because the name has no dashes. Because it is required, parsing fails
    // when it is missing.
    command.add_option("folder", arguments.folder, "The application folder")->required();
    command
        .add_option("--program", arguments.program,
                    "The file to start, relative to the folder (or a path inside it)")
        ->required();
    command.add_option("--output,-o", arguments.output,
                       "The launcher .exe to write (default: <program base>.exe here)");
    command
        .add_option("--exclude", arguments.exclude,
                    "Leave out the files of the folder that match a pattern (repeatable): '*' "
                    "within a name, '**' any number of folders, a trailing '/' folders only, a "
                    "leading '/' the folder's top; letters in any case; never the program")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    AddLauncherOptions(command, arguments);
    // The signing options fill their own nested set of fields, arguments.sign.
    AddSignOptions(command, arguments.sign);
    command
        .add_option("--source-dir", arguments.sourceDir,
                    "The pyxaro-onefile source tree to build from")
        ->capture_default_str();
    command.add_option("--build-dir", arguments.buildDir,
                       "A build folder to keep and reuse (default: one in the per-user cache "
                       "$XDG_CACHE_HOME/pyxaro-onefile)");
    command.add_option("--jobs,-j", arguments.jobs,
                       "Parallel build jobs (default: the number of processors)");
    AddLauncherSwitches(command, arguments);
    command.add_flag("--verbose,-v", arguments.verbose,
                     "Show CMake's output instead of writing it to <build>/build.log");
    command.add_flag("--quiet,-q", arguments.quiet,
                     "No progress display, notes or summary; warnings and errors only");
}

} // namespace pyxaro::packer::tool
