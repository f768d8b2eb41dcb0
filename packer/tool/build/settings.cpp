#include "packer/tool/build/settings.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>

#include "packer/error.h"
#include "packer/names.h"
#include "packer/quote.h"
#include "packer/target_spec.h"
#include "packer/tool/build/checks.h"
#include "packer/tool/messages.h"

namespace fs = std::filesystem;

namespace pyxaro::packer::tool {

namespace {

// A company or product name as one folder name of the default cache path: the characters that
// Windows forbids in file names and the braces, which a PathSpec would read as a variable,
// become '_'; leading spaces and trailing spaces and dots go. The result must then pass the
// packer's name rules (a device name such as "NUL .x" stays a device name) and fit into a
// component of 255 characters, or the launcher could never unpack. why says what is wrong.
std::optional<std::string> CacheFolderName(const std::string& text, std::string& why) {
    std::string component;
    for (char c : text) {
        bool forbidden = static_cast<unsigned char>(c) < 0x20 ||
                         std::string_view("<>:\"/\\|?*{}").find(c) != std::string_view::npos;
        component += forbidden ? '_' : c;
    }
    component.erase(0, component.find_first_not_of(' '));
    component.erase(component.find_last_not_of(" .") + 1);
    std::u16string units = ToUtf16(component).value_or(u"");
    std::optional<std::string> problem =
        units.empty() ? std::optional<std::string>("it is empty") : EntryNameProblem(units);
    if (!problem && units.size() > 255) {
        problem = "it is " + std::to_string(units.size()) +
                  " UTF-16 units long, more than the 255 of a Windows file name";
    }
    if (problem) {
        why = *problem;
        return std::nullopt;
    }
    return component;
}

std::string CachePathComponent(const char* option, const std::string& text) {
    std::string why;
    std::optional<std::string> component = CacheFolderName(text, why);
    if (!component) {
        throw PackError(std::string(option) + " " + Quoted(text) +
                        " cannot name the folder of the default cache path " + OwnTargetSpecForm +
                        " (" + why + "); give another " + option + " or a --target-spec");
    }
    return *component;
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

namespace {

// A text of the program's version resource that can stand as a setting: spaces around it
// dropped, not empty, no TextProblem, and not so long that the launcher's own version resource
// could not hold it. A text with a control or bidirectional character is dropped with a note
// (the program is not the user's to fix; the setting can be given instead).
std::optional<std::string> ProgramText(const std::string& text, const char* what,
                                       const SettingsReport& report) {
    constexpr std::size_t MaxUnits = 1024;
    std::string trimmed = text;
    trimmed.erase(0, trimmed.find_first_not_of(' '));
    trimmed.erase(trimmed.find_last_not_of(' ') + 1);
    if (std::optional<std::string> problem = TextProblem(trimmed)) {
        report.Note(std::string("the program's ") + what + " is not taken: it " + *problem);
        return std::nullopt;
    }
    std::optional<std::u16string> units = ToUtf16(trimmed);
    if (trimmed.empty() || !units || units->size() > MaxUnits) {
        return std::nullopt;
    }
    return trimmed;
}

std::string VersionText(const std::array<std::uint16_t, 4>& parts) {
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
           std::to_string(parts[2]) + "." + std::to_string(parts[3]);
}

// A version the program gives: its fixed part's, unless that is all zeros, else the leading
// numbers of its text ("18.20.8", "10.0.19041.1 (WinBuild...)").
std::optional<std::string> ProgramVersion(const std::optional<std::array<std::uint16_t, 4>>& fixed,
                                          const std::string& text) {
    if (fixed && *fixed != std::array<std::uint16_t, 4>{}) {
        return VersionText(*fixed);
    }
    return LeadingVersion(text);
}

} // namespace

LauncherSettings ResolveSettings(const BuildArguments& arguments, const SettingsReport& report,
                                 UnknownVariables unknown, const ApplicationFacts* application) {
    for (auto [option, text] : {std::pair{"--company", &arguments.company},
                                {"--product", &arguments.product},
                                {"--copyright", &arguments.copyright},
                                {"--description", &arguments.description}}) {
        CheckText(option, *text);
    }
    if (arguments.noCompany && arguments.company) {
        throw PackError("--no-company and --company exclude each other");
    }
    std::optional<std::string> version = arguments.version;
    std::optional<std::string> fileVersion = arguments.fileVersion;
    std::optional<std::string> productVersion = arguments.productVersion;
    CheckVersion("--version", version, report);
    CheckVersion("--file-version", fileVersion, report);
    CheckVersion("--product-version", productVersion, report);
    std::optional<std::string> company = arguments.company;
    std::optional<std::string> product = arguments.product;
    std::optional<std::string> copyright = arguments.copyright;
    std::optional<std::string> description = arguments.description;
    // A launcher with an identity of its own gets a cache directory of its own, named after
    // its company and product: a product name it must have, so the output's stands in.
    const bool ownIdentity = arguments.company || arguments.product || arguments.version ||
                             arguments.fileVersion || arguments.productVersion ||
                             arguments.noCompany || application;
    if (application) {
        // What the user does not give, the program may say: each value on its own, each said.
        const ProgramInfo& info = application->info;
        const std::string from =
            " taken from the version resource of " + Quoted(application->program);
        auto take = [&](const char* what, std::optional<std::string>& value,
                        std::optional<std::string> given) {
            if (!value && given) {
                value = given;
                report.Note(std::string(what) + " " + Quoted(*given) + from);
            }
        };
        std::string why;
        auto folderName = [&](const std::string& text,
                              const char* what) -> std::optional<std::string> {
            std::optional<std::string> usable = ProgramText(text, what, report);
            return usable && CacheFolderName(*usable, why) ? usable : std::nullopt;
        };
        if (!arguments.noCompany) {
            take("company", company, folderName(info.company, "company"));
        }
        take("product", product, folderName(info.product, "product"));
        take("description", description, ProgramText(info.description, "description", report));
        take("copyright", copyright, ProgramText(info.copyright, "copyright", report));
        if (!version) {
            take("version", version, ProgramVersion(info.productVersion, info.productVersionText));
            take("version", version, ProgramVersion(info.fileVersion, info.fileVersionText));
        }
        if (!arguments.version) {
            take("file version", fileVersion,
                 ProgramVersion(info.fileVersion, info.fileVersionText));
            take("product version", productVersion,
                 ProgramVersion(info.productVersion, info.productVersionText));
        }
    }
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
    // Only a launcher built without its application falls back on the standard company: with
    // it, a company that neither the user nor the program names stays unnamed.
    settings.company = arguments.noCompany || application ? company.value_or("")
                                                          : company.value_or(StandardCompany);
    settings.product = product.value_or(StandardProduct);
    settings.version = version.value_or(StandardVersion);
    settings.fileVersion = fileVersion.value_or(settings.version);
    settings.productVersion = productVersion.value_or(settings.version);
    settings.copyright = copyright;
    settings.description = description;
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
    // Without a product that the user names, nothing tells this application from another one
    // built around the same program or with the same output name: the folder's digest does.
    const bool digestInSpec = application && !arguments.product && !arguments.targetSpec;
    settings.standardTargetSpec = !arguments.targetSpec && !ownIdentity;
    if (arguments.targetSpec) {
        settings.targetSpec = *arguments.targetSpec;
    } else if (!ownIdentity) {
        settings.targetSpec = StandardTargetSpec;
    } else {
        settings.targetSpec = "{CACHE_DIR}\\";
        if (!settings.company.empty()) {
            settings.targetSpec += CachePathComponent("--company", settings.company) + "\\";
        }
        settings.targetSpec += CachePathComponent("--product", settings.product) + "\\{VERSION}";
        if (digestInSpec) {
            settings.targetSpec += "-" + application->digest.substr(0, CacheDigestDigits);
        }
    }
    // Old versions are the folders beside the launcher's own directory: they must be this
    // application's (packer/target_spec.h holds the rule).
    settings.removeOldVersions = arguments.removeOldVersions;
    if (settings.removeOldVersions) {
        if (std::optional<std::string> problem = RemoveOldVersionsProblem(
                ToUtf16(settings.targetSpec).value_or(u""), ToUtf16(settings.company).value_or(u""),
                ToUtf16(settings.product).value_or(u""))) {
            throw PackError("--remove-old-versions " + *problem +
                            (digestInSpec ? ", named by the folder's contents for want of a "
                                            "product name: give --product, and the versions of "
                                            "the application share its folder"
                                          : ""));
        }
    }

    if (arguments.icon) {
        settings.icon = fs::absolute(*arguments.icon).lexically_normal().string();
    } else if (application && !application->info.icon.empty()) {
        settings.programIcon = application->info.icon;
        report.Note("icon taken from the icon group of " + Quoted(application->program));
    }
    settings.pack.level = arguments.level.value_or(StandardLevel);
    settings.pack.windowLog = arguments.windowLog;
    settings.pack.longDistance = arguments.longDistance;
    settings.pack.checksum = arguments.checksum;
    settings.pack.threads = arguments.threads;
    if (application) {
        settings.programName = fs::path(application->program).filename().string();
    }
    const std::string program = Quoted(settings.programName);
    if (arguments.console || arguments.windowed) {
        settings.console = arguments.console;
        settings.kindReason = arguments.console ? "given with --console" : "given with --windowed";
    } else if (application && application->info.subsystem == 3) {
        settings.console = true;
        settings.kindReason = program + " is a console program";
    } else if (application) {
        settings.kindReason = program + " is a windowed program";
    }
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
        if (key == "ICON" && !settings.programIcon.empty()) {
            std::printf("  %-16s %s\n", key.c_str(),
                        Escaped("(the icon of " + settings.programName + ")").c_str());
        } else if (key == "ICON" && value.empty()) {
            std::printf("  %-16s %s\n", key.c_str(), "(built-in)");
        } else if (key == "CONSOLE" && !settings.kindReason.empty()) {
            std::printf("  %-16s %s: %s\n", key.c_str(), value.c_str(),
                        Escaped(settings.kindReason).c_str());
        } else if (!value.empty() && value != "false") {
            std::printf("  %-16s %s\n", key.c_str(), Escaped(value).c_str());
        }
    }
}

} // namespace pyxaro::packer::tool
