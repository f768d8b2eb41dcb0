/*
 * Builds the launcher with CMake. WriteLauncherCall turns the settings into a pyxaro_add_launcher
 * call in a file that the launcher project includes. ConfigureAndBuild then runs the configure
 * step and the build of the launcher target, each writing into the build log. A failed step
 * becomes a PackError with an excerpt of that log. BuildProgress keeps one overwritten line on
 * stderr, which during the build shows the last ninja step counter found near the end of the log.
 */
#include "packer/tool/build/cmake_run.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "packer/error.h"
#include "packer/quote.h"
#include "packer/replace_file.h"
#include "packer/tool/run.h"

namespace fs = std::filesystem;

namespace pyxaro::packer::tool {

namespace {

// What the user sees of a failed step's log: the first line that reports an error, with the
// lines around it (the reason often sits in the first error, long before the end), then the
// end of the log.
std::string LogExcerpt(const fs::path& log) {
    std::ifstream in(log);
    std::vector<std::string> all;
    // At most a million lines are kept, so that a runaway log cannot fill memory.
    for (std::string line; std::getline(in, line) && all.size() < 1000000;) {
        all.push_back(line);
    }
    // Matches "error" as a whole word in three casings: "error:" and "Error 1" match, while
    // "errors", "ErrorCode" and "-Werror" do not.
    static const std::regex error("(^|[^A-Za-z_])(error|Error|ERROR)([^A-Za-z_]|$)");
    std::string excerpt;
    // By default the excerpt is the last 20 lines of the log.
    std::size_t tailStart = all.size() > 20 ? all.size() - 20 : 0;
    auto first = std::find_if(all.begin(), all.end(), [](const std::string& line) {
        return std::regex_search(line, error);
    });
    if (first != all.end()) {
        std::size_t at = static_cast<std::size_t>(first - all.begin());
        std::size_t end = std::min(all.size(), at + 8);
        excerpt += "the first error, at line " + std::to_string(at + 1) + ":\n";
        // The excerpt runs from two lines before the first error to eight lines from it: an error
        // at index 50 shows indices 48 to 57.
        for (std::size_t i = at > 2 ? at - 2 : 0; i < end; ++i) {
            excerpt += "  " + all[i] + "\n";
        }
        // The tail starts after the error excerpt, so no line is shown twice. In a 100-line log
        // with the error at index 90, end is 98 and the tail holds only indices 98 and 99.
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

PackError StepFailed(const BuildLog& log, const std::string& step) {
    std::string message = step + " failed";
    // Without a log path the message is the step's name alone.
    if (!log.path.empty()) {
        message += "; its log is " + Quoted(log.path) +
                   (log.temporary ? " (removed with the temporary build folder)" : "") + "; " +
                   LogExcerpt(log.path);
    }
    return PackError(message);
}

std::vector<std::string> ConfigureCommand(const fs::path& source, const fs::path& build,
                                          const fs::path& settings,
                                          const std::optional<fs::path>& hostTools) {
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
    if (hostTools) {
        configure.push_back("-DPYXARO_HOST_TOOLS_DIR=" + hostTools->string());
    }
    // The generator is chosen only for a fresh folder, since CMake refuses another generator for a
    // folder that it has already configured; a zero status from "ninja --version" means ninja can
    // run.
    if (!fs::exists(build / "CMakeCache.txt") &&
        RunProgram({"ninja", "--version"}, "/dev/null") == 0) {
        configure.push_back("-GNinja");
    }
    return configure;
}

} // namespace

// Its level of '=' exceeds that of any "]=*]" inside and of a "]=*" at the end, which would
// otherwise close the bracket early together with the closing one.
std::string Bracket(const std::string& text) {
    std::string equals;
    // Example: "a]" ends with "]", so one '=' is needed, and the result is "[=[a]]=]". "a]]" also
    // needs one, because it holds "]]".
    while (text.find("]" + equals + "]") != std::string::npos || text.ends_with("]" + equals)) {
        equals += '=';
    }
    // A newline right after the opening bracket would be dropped; a leading one is impossible
    // here (control characters are refused), and paths never start with one.
    return "[" + equals + "[" + text + "]" + equals + "]";
}

void WriteLauncherCall(const fs::path& file, const fs::path& block,
                       const LauncherSettings& settings) {
    std::ostringstream call;
    call << "# Written by pyxaro-pack build; the launcher project includes it.\n"
         << "pyxaro_add_launcher(launcher\n";
    auto value = [&](const char* key, const std::optional<std::string>& text) {
        if (text) {
            call << "  " << key << " " << Bracket(*text) << "\n";
        }
    };
    auto flag = [&](const char* key, bool on) {
        if (on) {
            call << "  " << key << "\n";
        }
    };
    value("PAYLOAD", block.string());
    // An empty company is passed as the NO_COMPANY flag instead of an empty value.
    if (settings.company.empty()) {
        flag("NO_COMPANY", true);
    } else {
        value("COMPANY", settings.company);
    }
    value("PRODUCT", settings.product);
    value("VERSION", settings.version);
    value("FILE_VERSION", settings.fileVersion);
    value("PRODUCT_VERSION", settings.productVersion);
    value("COPYRIGHT", settings.copyright);
    value("DESCRIPTION", settings.description);
    value("TARGET_SPEC", settings.targetSpec);
    value("ICON", settings.icon);
    flag("CONSOLE", settings.console);
    flag("END_CHILD_WITH_LAUNCHER", settings.endChildWithLauncher);
    flag("REMOVE_OLD_VERSIONS", settings.removeOldVersions);
    // INDEX and PROGRESS are written only to turn them off; when they are on, the launcher
    // project's default applies.
    value("INDEX", settings.index ? std::nullopt : std::optional<std::string>("OFF"));
    value("PROGRESS", settings.progress ? std::nullopt : std::optional<std::string>("OFF"));
    if (!settings.targetOverrideVariable.empty()) {
        value("TARGET_OVERRIDE_VARIABLE", settings.targetOverrideVariable);
    }
    // The name "launcher" is what ConfigureAndBuild later returns as launcher.exe in the build
    // folder.
    call << "  OUTPUT_NAME launcher";
    if (!settings.fixedArguments.empty()) {
        // Last, as the one list; one bracket argument each, so that an empty one stays one.
        call << "\n  ARGUMENTS";
        for (const std::string& argument : settings.fixedArguments) {
            call << " " << Bracket(argument);
        }
    }
    call << ")\n";
    ReplaceFile(file, NewFileMode(false), [&](std::ostream& out) { out << call.str(); });
}

std::optional<fs::path> OwnHostBuild() {
    std::error_code error;
    // The path comes from Linux's /proc/self/exe; when it cannot be read, there is no own host
    // build.
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::nullopt;
    }
    // Two levels above the executable, and it counts as a host build only when both host tools are
    // there.
    fs::path host = self.parent_path().parent_path();
    if (fs::is_regular_file(host / "packer/pyxaro-pack") &&
        fs::is_regular_file(host / "resources/pyxaro-make-icon")) {
        return host;
    }
    return std::nullopt;
}

void BuildProgress::Show(const std::string& text) {
    if (shown_) {
        // The '\r' returns to the line's start, and padding or cutting to 70 columns lets a short
        // text cover a longer one drawn before it.
        std::fprintf(stderr, "\r%-70.70s", text.c_str());
        std::fflush(stderr);
        drawn_ = true;
    }
}

void BuildProgress::Clear() {
    if (drawn_) {
        // Seventy spaces wipe the drawn text, and the second '\r' leaves the cursor where the next
        // output can begin the line.
        std::fprintf(stderr, "\r%70s\r", "");
        std::fflush(stderr);
        drawn_ = false;
    }
}

void BuildProgress::ShowNinjaStep(const fs::path& log) {
    if (!shown_ || log.empty()) {
        return;
    }
    std::ifstream in(log, std::ios::binary);
    // Only the last 4096 bytes are read. The last "[n/m] " counter in them is the newest, for
    // example "[12/40] Building" gives step 12 of 40.
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    in.seekg(std::max<std::streamoff>(0, size - 4096));
    std::string tail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static const std::regex step("\\[([0-9]+)/([0-9]+)\\] [A-Za-z]");
    std::string last;
    for (auto it = std::sregex_iterator(tail.begin(), tail.end(), step);
         it != std::sregex_iterator(); ++it) {
        last = "compiling and linking: step " + (*it)[1].str() + " of " + (*it)[2].str();
    }
    if (!last.empty()) {
        Show(last);
    }
}

fs::path ConfigureAndBuild(const fs::path& source, const fs::path& build, const fs::path& settings,
                           const std::optional<fs::path>& hostTools, int jobs, bool quiet,
                           const BuildLog& log, BuildProgress& progress) {
    if (!quiet) {
        std::printf("configuring the launcher build in %s\n", Quoted(build).c_str());
    }
    progress.Show("configuring");
    // During the configure step no progress is drawn, only "configuring".
    if (RunProgram(ConfigureCommand(source, build, settings, hostTools), log.path, [] {}) != 0) {
        progress.Clear();
        throw StepFailed(log, "configuring the launcher build");
    }
    if (jobs <= 0) {
        // A zero or negative jobs count means one job per hardware thread, and at least one, since
        // hardware_concurrency may report 0.
        jobs = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    }
    // The line is cleared before printing, so that the message does not land on top of the
    // progress text.
    progress.Clear();
    if (!quiet) {
        std::printf("building (%d parallel jobs)\n", jobs);
    }
    int status = RunProgram({"cmake", "--build", build.string(), "--target", "launcher",
                             "--parallel", std::to_string(jobs)},
                            log.path, [&] { progress.ShowNinjaStep(log.path); });
    // Cleared before the status is checked, so that both success and failure leave a clean line.
    progress.Clear();
    if (status != 0) {
        throw StepFailed(log, "building the launcher");
    }
    return build / "launcher.exe";
}

} // namespace pyxaro::packer::tool
