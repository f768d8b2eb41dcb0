// pyxaro-pack: packs an application folder into a Payload block, lists or verifies blocks and
// the launchers that carry them, and builds a finished launcher for a folder.
#include <cstdio>
#include <exception>
#include <vector>

#include "packer/mapped_file.h"
#include "packer/quote.h"
#include "packer/tool/commands.h"
#include "packer/tool/messages.h"

using namespace pyxaro::packer;
using namespace pyxaro::packer::tool;

namespace {

// Every subcommand of the tool; a new one needs a line here and its Setup function.
constexpr Subcommand Subcommands[] = {
    {"pack", "Pack a folder into a Payload block", SetupPack},
    {"list", "List the entries of a block or of a launcher that carries one", SetupList},
    {"verify", "Check a block's layout and contents, optionally against a folder", SetupVerify},
    {"extract", "Write the files a block or a launcher carries into a new or empty folder",
     SetupExtract},
    {"build", "Build a launcher .exe for an application folder, with its settings", SetupBuild},
    {"settings", "Show the settings a build would use, every default filled in", SetupSettings},
    {"index", "Check a block and make its entry index (a step of a launcher's build)", SetupIndex},
    {"sign", "Sign a launcher .exe with Authenticode (osslsigncode)", SetupSign},
};

} // namespace

int main(int argc, char** argv) {
    EndOnInputCutShort("pyxaro-pack");
    CLI::App app{
        "Packs application folders into Payload blocks or finished launchers, and inspects them.",
        "pyxaro-pack"};
    app.set_version_flag("--version", std::string("pyxaro-pack ") + PYXARO_VERSION);
    app.require_subcommand(1);
    // The parser's reports quote the arguments that it could not take, which may hold anything
    // (an escape sequence, a newline): they are escaped like every name the tool prints. The
    // report is its first line; the hint after it is the parser's own text.
    app.failure_message([](const CLI::App* parsed, const CLI::Error& error) {
        std::string message = CLI::FailureMessage::simple(parsed, error);
        const std::string what = error.what();
        if (message.compare(0, what.size(), what) == 0) {
            message.replace(0, what.size(), Escaped(what));
        }
        return message;
    });
    std::vector<std::pair<CLI::App*, CommandRun>> commands;
    for (const Subcommand& subcommand : Subcommands) {
        CLI::App* command = app.add_subcommand(subcommand.name, subcommand.description);
        commands.emplace_back(command, subcommand.setup(*command));
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (argc > 1 && argv[1][0] != '-' && app.get_subcommands().empty()) {
            std::string known;
            for (const Subcommand& subcommand : Subcommands) {
                known += std::string(known.empty() ? "" : ", ") + subcommand.name;
            }
            std::fprintf(stderr, "pyxaro-pack: error: unknown subcommand %s (known: %s)\n",
                         Quoted(argv[1]).c_str(), known.c_str());
            return ExitError;
        }
        return app.exit(error) == 0 ? ExitSuccess : ExitError;
    }
    for (auto& [command, run] : commands) {
        if (command->parsed()) {
            try {
                return run();
            } catch (const std::exception& error) {
                PrintError(command->get_name(), error.what());
                return ExitError;
            }
        }
    }
    return ExitError;
}
