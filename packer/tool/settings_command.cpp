// pyxaro-pack settings: the settings that a build with the same options would use, every
// default filled in. For a person, the lines of the build's summary and the packing; for
// pyxaro_add_launcher() (--from-cmake), which asks here instead of keeping the build's rules
// itself, CMake commands that set PYXARO_SETTING_<KEY>.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "packer/error.h"
#include "packer/quote.h"
#include "packer/folder.h"
#include "packer/tool/build/application.h"
#include "packer/tool/build/arguments.h"
#include "packer/tool/build/checks.h"
#include "packer/tool/build/cmake_run.h"
#include "packer/tool/build/settings.h"
#include "packer/tool/commands.h"

namespace fs = std::filesystem;

namespace pyxaro::packer::tool {

namespace {

struct SettingsArguments {
    BuildArguments launcher;
    std::string appDir;
    bool fromCMake = false;
    std::vector<std::string> encoded;
};

// The options that decide a launcher's settings, and the output and program whose names a
// product name may be taken from.
void AddSettingsOptions(CLI::App& command, BuildArguments& arguments) {
    command.add_option("--output,-o", arguments.output,
                       "The launcher .exe that the build would write (its base name is the "
                       "product name when any other identity is given)");
    command.add_option("--program", arguments.program,
                       "The file to start, whose base name names the output when none is given");
    AddLauncherOptions(command, arguments);
    AddLauncherSwitches(command, arguments);
}

// pyxaro_add_launcher() gives each argument as 'x' and the hexadecimal digits of its bytes, so
// that no character of a setting reaches the command line as a CMake list separator or bracket
// and an empty one is kept.
std::string Decoded(const std::string& encoded) {
    auto digit = [&](char c) {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        throw PackError("the argument " + Quoted(encoded) +
                        " from pyxaro_add_launcher() is not "
                        "'x' and hexadecimal digits");
    };
    if (encoded.empty() || encoded[0] != 'x' || encoded.size() % 2 == 0) {
        digit('?');
    }
    std::string text;
    for (std::size_t i = 1; i < encoded.size(); i += 2) {
        text += static_cast<char>(digit(encoded[i]) * 16 + digit(encoded[i + 1]));
    }
    return text;
}

BuildArguments FromCMake(const std::vector<std::string>& encoded) {
    BuildArguments arguments;
    CLI::App parser{"", "pyxaro_add_launcher()"};
    AddSettingsOptions(parser, arguments);
    std::vector<std::string> decoded;
    for (const std::string& argument : encoded) {
        decoded.push_back(Decoded(argument));
    }
    std::reverse(decoded.begin(), decoded.end()); // the parser takes them last first
    try {
        parser.parse(decoded);
    } catch (const CLI::ParseError& error) {
        throw PackError(Escaped(error.what()));
    }
    return arguments;
}

int RunSettings(const SettingsArguments& given) {
    if (!given.fromCMake && !given.encoded.empty()) {
        throw PackError("unexpected argument " + Quoted(given.encoded.front()) +
                        "; the settings are given as options, as to the build command");
    }
    BuildArguments arguments = given.fromCMake ? FromCMake(given.encoded) : given.launcher;
    if (arguments.output.empty() && !arguments.program.empty()) {
        arguments.output = fs::path(arguments.program).stem().string() + ".exe";
    }
    const SettingsReport report{"settings", false};
    // With the application folder, what its program says and the folder's digest count as in
    // a build.
    std::optional<ApplicationFacts> application;
    if (!given.appDir.empty()) {
        if (arguments.program.empty()) {
            throw PackError("--app-dir needs --program");
        }
        const fs::path folder = fs::absolute(given.appDir).lexically_normal();
        arguments.program = RelativeProgram(arguments.program, folder);
        application = ReadApplication(CollectFolder(folder, arguments.program), arguments.program);
    }
    LauncherSettings settings = ResolveSettings(
        arguments, report, given.fromCMake ? UnknownVariables::Warn : UnknownVariables::Refuse,
        application ? &*application : nullptr);
    CheckPackOptions(settings.pack);
    if (given.fromCMake) {
        for (const auto& [key, text] : SettingTexts(settings)) {
            std::printf("set(PYXARO_SETTING_%s %s)\n", key.c_str(), Bracket(text).c_str());
        }
        return ExitSuccess;
    }
    WarnAboutTargetSpec(settings, report);
    PrintSettings(settings, true);
    return ExitSuccess;
}

} // namespace

CommandRun SetupSettings(CLI::App& command) {
    auto arguments = std::make_shared<SettingsArguments>();
    AddSettingsOptions(command, arguments->launcher);
    command.add_option("--app-dir", arguments->appDir,
                       "The application folder: the program's version resource, icon and "
                       "subsystem and the folder's digest then count as in a build");
    command.add_flag("--from-cmake", arguments->fromCMake,
                     "For pyxaro_add_launcher(): the options come encoded as the arguments, the "
                     "settings go out as CMake set() commands");
    command.add_option("encoded", arguments->encoded)->group("");
    return [arguments] { return RunSettings(*arguments); };
}

} // namespace pyxaro::packer::tool
