#include "packer/tool/build/settings.h"

#include <cstdio>
#include <filesystem>

#include "cache/version_folders.h"
#include "packer/error.h"
#include "packer/names.h"
#include "packer/quote.h"
#include "packer/tool/build/checks.h"
#include "packer/tool/messages.h"

namespace fs = std::filesystem;

namespace pyxaro::packer::tool {

namespace {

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
                        " cannot name the folder of the default cache path " + OwnTargetSpecForm +
                        " (" + *why + "); give another " + option + " or a --target-spec");
    }
    return component;
}

// The cache directory of a launcher of its own: OwnTargetSpecForm with its two names.
std::string OwnTargetSpec(const std::string& company, const std::string& product) {
    std::string spec = OwnTargetSpecForm;
    for (const auto& [placeholder, name] :
         {std::pair{std::string("<company>"), CachePathComponent("--company", company)},
          std::pair{std::string("<product>"), CachePathComponent("--product", product)}}) {
        spec.replace(spec.find(placeholder), placeholder.size(), name);
    }
    return spec;
}

std::size_t Units(const std::string& text) {
    return ToUtf16(text).value_or(u"").size();
}

std::optional<std::size_t> Units(const std::optional<std::string>& text) {
    return text ? std::optional<std::size_t>(Units(*text)) : std::nullopt;
}

} // namespace

void SettingsReport::Note(const std::string& note) const {
    if (!quiet) {
        PrintNote(command, note);
    }
}

void SettingsReport::Warning(const std::string& warning) const {
    PrintWarning(command, warning);
}

LauncherSettings ResolveSettings(const BuildArguments& arguments, const SettingsReport& report,
                                 UnknownVariables unknown) {
    for (auto [option, text] : {std::pair{"--company", &arguments.company},
                                {"--product", &arguments.product},
                                {"--copyright", &arguments.copyright},
                                {"--description", &arguments.description}}) {
        CheckText(option, *text);
    }
    std::optional<std::string> version = arguments.version;
    std::optional<std::string> fileVersion = arguments.fileVersion;
    std::optional<std::string> productVersion = arguments.productVersion;
    CheckVersion("--version", version, report);
    CheckVersion("--file-version", fileVersion, report);
    CheckVersion("--product-version", productVersion, report);
    // A launcher with an identity of its own gets a cache directory of its own, named after
    // its company and product: a product name it must have, so the output's stands in.
    const bool ownIdentity = arguments.company || arguments.product || arguments.version ||
                             arguments.fileVersion || arguments.productVersion;
    std::optional<std::string> product = arguments.product;
    if (ownIdentity && !product) {
        if (arguments.output.empty()) {
            throw PackError("a launcher with a company or a version needs a product name: give "
                            "--product, or --output for it to be taken from");
        }
        product = fs::path(arguments.output).stem().string();
        CheckText("--product", product);
        report.Note("--product taken from the output's name: " + *product);
    }

    LauncherSettings settings;
    settings.company = arguments.company.value_or(StandardCompany);
    settings.product = product.value_or(StandardProduct);
    settings.version = version.value_or(StandardVersion);
    settings.fileVersion = fileVersion.value_or(settings.version);
    settings.productVersion = productVersion.value_or(settings.version);
    settings.copyright = arguments.copyright;
    settings.description = arguments.description;
    CheckVersionResourceSize(Units(settings.company), Units(settings.product),
                             Units(settings.description), Units(settings.copyright));

    // A name the launcher does not know would stop it at every start.
    CheckText("--target-spec", arguments.targetSpec);
    if (arguments.targetSpec) {
        if (std::optional<std::string> problem = TargetSpecVariableProblem(*arguments.targetSpec)) {
            if (unknown == UnknownVariables::Refuse) {
                throw PackError(*problem);
            }
            report.Warning(*problem + "; the launcher reports it at every start");
        }
    }
    settings.standardTargetSpec = !arguments.targetSpec && !ownIdentity;
    settings.targetSpec = arguments.targetSpec ? *arguments.targetSpec
                          : ownIdentity        ? OwnTargetSpec(settings.company, settings.product)
                                               : StandardTargetSpec;
    // Old versions are the folders beside the launcher's own directory, which are versions of
    // this application only when the spec's last component is {VERSION}.
    settings.removeOldVersions = arguments.removeOldVersions;
    if (settings.removeOldVersions && !TargetSpecEndsInVersion(settings.targetSpec.c_str())) {
        throw PackError("--remove-old-versions needs a target spec that ends in \\{VERSION}, so "
                        "that the folders beside the cache directory are versions of this "
                        "application; the target spec is " +
                        Quoted(settings.targetSpec));
    }

    if (arguments.icon) {
        settings.icon = fs::absolute(*arguments.icon).lexically_normal().string();
    }
    settings.pack.level = arguments.level.value_or(StandardLevel);
    settings.pack.windowLog = arguments.windowLog;
    settings.pack.longDistance = arguments.longDistance;
    settings.pack.checksum = arguments.checksum;
    settings.pack.threads = arguments.threads;
    settings.console = arguments.console;
    settings.endChildWithLauncher = arguments.endChildWithLauncher;
    for (const std::string& argument : arguments.fixedArguments) {
        CheckFixedArgument(argument);
    }
    CheckFixedArgumentsFit(arguments.fixedArguments);
    settings.fixedArguments = arguments.fixedArguments;
    settings.progress = !arguments.noProgress;
    if (arguments.targetOverrideVariable) {
        CheckOverrideVariable(*arguments.targetOverrideVariable);
        settings.targetOverrideVariable = *arguments.targetOverrideVariable;
        if (!TargetSpecUsesCacheDir(settings.targetSpec)) {
            report.Warning("--target-override-variable " + Quoted(settings.targetOverrideVariable) +
                           " moves {CACHE_DIR} only, and the target spec " +
                           Quoted(settings.targetSpec) + " does not use it");
        }
    }
    settings.index = !arguments.noIndex;
    return settings;
}

std::vector<std::pair<std::string, std::string>> SettingTexts(const LauncherSettings& settings) {
    auto flag = [](bool on, const char* yes, const char* no) { return std::string(on ? yes : no); };
    return {
        {"COMPANY", settings.company},
        {"PRODUCT", settings.product},
        {"VERSION", settings.version},
        {"FILE_VERSION", settings.fileVersion},
        {"PRODUCT_VERSION", settings.productVersion},
        {"COPYRIGHT", settings.copyright.value_or("")},
        {"DESCRIPTION", settings.description.value_or("")},
        {"TARGET_SPEC", settings.targetSpec},
        {"ICON", settings.icon.value_or("")},
        {"CONSOLE", flag(settings.console, "console", "windowed")},
        {"END_CHILD_WITH_LAUNCHER", flag(settings.endChildWithLauncher, "true", "false")},
        {"REMOVE_OLD_VERSIONS", flag(settings.removeOldVersions, "true", "false")},
        {"TARGET_OVERRIDE_VARIABLE", settings.targetOverrideVariable},
        {"LEVEL", std::to_string(settings.pack.level)},
        {"WINDOW_LOG", settings.pack.windowLog ? std::to_string(*settings.pack.windowLog) : ""},
        {"CHECKSUM", flag(settings.pack.checksum, "ON", "OFF")},
        {"LONG", flag(settings.pack.longDistance, "ON", "OFF")},
        {"THREADS", std::to_string(settings.pack.threads)},
        {"INDEX", flag(settings.index, "ON", "OFF")},
        {"PROGRESS", flag(settings.progress, "ON", "OFF")},
    };
}

void PrintSettings(const LauncherSettings& settings, bool packing) {
    for (const auto& [key, value] : SettingTexts(settings)) {
        if (key == "LEVEL") {
            if (!settings.fixedArguments.empty()) {
                std::string shown;
                for (const std::string& argument : settings.fixedArguments) {
                    shown += (shown.empty() ? "" : " ") + Quoted(argument);
                }
                std::printf("  %-16s %s\n", "ARGUMENTS", shown.c_str());
            }
            if (!packing) {
                break;
            }
        }
        if (key == "ICON" && value.empty()) {
            std::printf("  %-16s %s\n", key.c_str(), "(built-in)");
        } else if (!value.empty() && value != "false") {
            std::printf("  %-16s %s\n", key.c_str(), Escaped(value).c_str());
        }
    }
}

} // namespace pyxaro::packer::tool
