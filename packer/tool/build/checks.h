// The build's checks of its arguments, each with a message that names the file or setting and
// says what to do: texts, versions and the version resource's size, the target spec, the icon,
// the program and the source tree. Each throws PackError.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pyxaro::packer::tool {

struct LauncherSettings;
struct SettingsReport;

// Why a text cannot enter the version resource, or nothing: it is not UTF-8, or it holds a
// control character (C0, DEL or C1) or a bidirectional mark, embedding, override or isolate
// (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069), which would make Windows show the
// text otherwise than it reads. The reason names the character.
std::optional<std::string> TextProblem(const std::string& text);

// A text setting given on the command line: not empty, and no TextProblem.
void CheckText(const char* option, const std::optional<std::string>& text);

// A version of one to four numbers, written as four without leading zeros ("1.2.3" is
// "1.2.3.0", "21.07" is "21.7.0.0") with a note; one with a suffix is refused with a hint.
void CheckVersion(const char* option, std::optional<std::string>& version,
                  const SettingsReport& report);

// The four-part version that the numbers at the start of a text make ("18.20.8" gives
// "18.20.8.0", "10.0.19041.1 (WinBuild)" gives "10.0.19041.1"); nothing without numbers.
std::optional<std::string> LeadingVersion(const std::string& text);

// The texts of the version resource must fit its 16-bit lengths. Each count is in UTF-16 units;
// the description is the product's unless given.
void CheckVersionResourceSize(std::size_t company, std::size_t product,
                              std::optional<std::size_t> description,
                              std::optional<std::size_t> copyright);

// Why the launcher would refuse the target spec at every start, as a line naming it; nothing
// when it expands it.
std::optional<std::string> TargetSpecVariableProblem(const std::string& spec);

// Warns about a cache directory that others share: the standard one, for want of an identity,
// or one that is relative or not below the user's own folders.
void WarnAboutTargetSpec(const LauncherSettings& settings, const SettingsReport& report);

// A fixed argument (--arg): UTF-8 without control characters (it may be empty), and "{APP_DIR}"
// only at its start, alone or before a separator and a path that passes the archive's name
// rules (child/command_line.h), so that no argument is read as a file by mistake.
void CheckFixedArgument(const std::string& argument);
// The fixed arguments, quoted, must leave room in the command line's 32767 units for the
// launcher's path, however short the cache directory that {APP_DIR} becomes.
void CheckFixedArgumentsFit(const std::vector<std::string>& arguments);
// The path in the folder that a fixed argument names (see ApplicationPathOf), '\'-separated;
// nothing for an argument that is text.
std::optional<std::u16string> FixedArgumentPath(const std::string& argument);

// The name of the run-time override variable: a name that any shell can set (ASCII letters,
// digits and '_', not starting with a digit, at most 255 characters), and not one of the
// launcher's own PYXARO_ variables, whose values it sets itself.
void CheckOverrideVariable(const std::string& name);
// Whether the target spec uses {CACHE_DIR}, the one variable that the override replaces.
bool TargetSpecUsesCacheDir(const std::string& spec);

// An .ico file whose images all lie within it.
void CheckIcon(const std::optional<std::string>& icon);

// Why a file is not a Windows program that the launcher can start, or nothing when it is one.
std::optional<std::string> WhyNotStartable(const std::filesystem::path& file);

// The program as a name relative to the folder; an absolute path must lie inside it.
std::string RelativeProgram(const std::string& program, const std::filesystem::path& folder);

// The root of a pyxaro-onefile source tree, absolute.
std::filesystem::path SourceTreeRoot(const std::string& sourceDir);

} // namespace pyxaro::packer::tool
