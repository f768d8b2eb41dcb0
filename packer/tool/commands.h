// The subcommands of pyxaro-pack. Each one adds its options to its CLI11 subcommand and
// returns the function that runs it once the command line has been parsed.
#pragma once

#include <functional>

#include <CLI/CLI.hpp>

#include "packer/tool/messages.h"

namespace pyxaro::packer::tool {

using CommandRun = std::function<int()>;

struct Subcommand {
    const char* name;
    const char* description;
    CommandRun (*setup)(CLI::App& command);
};

CommandRun SetupPack(CLI::App& command);
CommandRun SetupList(CLI::App& command);
CommandRun SetupVerify(CLI::App& command);
CommandRun SetupBuild(CLI::App& command);
CommandRun SetupSettings(CLI::App& command);
CommandRun SetupIndex(CLI::App& command);
CommandRun SetupSign(CLI::App& command);
CommandRun SetupExtract(CLI::App& command);

} // namespace pyxaro::packer::tool
