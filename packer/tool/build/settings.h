// The build's rules for a launcher's settings, in one place: the standard settings, the
// defaults a launcher of its own gets (its product name, its versions, its own cache
// directory) and the checks of the values. `pyxaro-pack build` builds with what
// ResolveSettings gives; pyxaro_add_launcher() asks for it through `pyxaro-pack settings`.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "packer/program_info.h"
#include "packer/tool/build/arguments.h"
#include "packer/writer.h"

namespace pyxaro::packer::tool {

// The settings of a launcher built without any.
inline constexpr char StandardCompany[] = "Morvane, LLC";
inline constexpr char StandardProduct[] = "Tarnwyn";
inline constexpr char StandardVersion[] = "1.6.0.0";
inline constexpr char StandardTargetSpec[] = "{CACHE_DIR}\\Calderix\\Runtime\\Tarnwyn\\1.6.0";
inline constexpr int StandardLevel = 19;
// The cache directory of a launcher with an identity of its own but no target spec.
inline constexpr char OwnTargetSpecForm[] = "{CACHE_DIR}\\<company>\\<product>\\{VERSION}";

// What the build knows of the application it packs: the program's name in the folder, what
// the program says about itself, and a digest of the folder's contents (names, bytes and order
// as packed), which names a cache directory of its own when the user names no product.
struct ApplicationFacts {
    std::string program; // as given, relative to the folder
    ProgramInfo info;
    std::string digest; // hexadecimal
};

// The digits of the folder's digest in a default cache directory.
inline constexpr std::size_t CacheDigestDigits = 12;

// A launcher's settings with every default filled in.
struct LauncherSettings {
    std::string company;
    std::string product;
    std::string version;
    std::string fileVersion;
    std::string productVersion;
    std::optional<std::string> copyright;   // none: no LegalCopyright
    std::optional<std::string> description; // none: the product name
    std::string targetSpec;
    bool standardTargetSpec = false;       // the standard one, for want of an identity or a spec
    std::optional<std::string> icon;       // absolute; none: the built-in icon or the program's
    std::vector<std::uint8_t> programIcon; // the program's own icon group as an .ico file
    std::string programName;               // the program's file name, for what is said
    PackOptions pack;
    bool console = false;
    std::string kindReason; // why the launcher is of its kind, for the summary
    bool endChildWithLauncher = false;
    bool removeOldVersions = false;
    std::vector<std::string> fixedArguments;
    bool progress = true;
    std::string targetOverrideVariable; // empty: none
    bool index = true;
};

// Where the rules' notes (what was filled in or changed) and warnings go.
struct SettingsReport {
    std::string command; // the subcommand that prints them
    bool quiet = false;  // no notes
    void Note(const std::string& note) const;
    void Warning(const std::string& warning) const;
};

// A target spec with a name that is no variable: the build refuses it; pyxaro_add_launcher()
// lets it through with a warning, for the launcher's own tests of its report.
enum class UnknownVariables { Refuse, Warn };

// Checks the arguments' settings and fills in every default. Without the application (the
// CMake function at configure time, `settings` without --app-dir) a launcher without identity
// settings gets the standard ones, and the product name of a launcher with an identity of its
// own but no --product is the base name of arguments.output. With the application, every
// value that the user does not give comes from the program where it has one (each said in a
// note), the product else from the output's name, the kind from the program's subsystem, and
// a launcher whose product the user does not name unpacks into a directory named also by the
// folder's digest, so that two applications never share one.
LauncherSettings ResolveSettings(const BuildArguments& arguments, const SettingsReport& report,
                                 UnknownVariables unknown,
                                 const ApplicationFacts* application = nullptr);

// The settings as KEY and text, in the order the build's summary shows them: the identity and
// the switches first (up to TARGET_OVERRIDE_VARIABLE), the packing after them. An unset text is
// empty, a switch "true" or "false", a packing switch "ON" or "OFF". The fixed arguments, a
// list, are not among them.
std::vector<std::pair<std::string, std::string>> SettingTexts(const LauncherSettings& settings);

// The lines "  KEY  value" of the settings (without the packing unless asked for), as the
// build's summary and `pyxaro-pack settings` show them: a switch that is off and an unset
// text are left out.
void PrintSettings(const LauncherSettings& settings, bool packing);

} // namespace pyxaro::packer::tool
