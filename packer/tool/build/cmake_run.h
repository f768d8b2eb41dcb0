// Running the launcher's CMake build for `pyxaro-pack build`: the pyxaro_add_launcher() call
// with the settings, the configure and build commands, the progress display on a terminal,
// and what the user sees of a failed step's log.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "packer/tool/build/settings.h"

namespace pyxaro::packer::tool {

// A CMake bracket argument that holds the text exactly, whatever it contains.
std::string Bracket(const std::string& text);

// Writes the pyxaro_add_launcher() call that the launcher project includes: the target
// "launcher" from the block, with the settings.
void WriteLauncherCall(const std::filesystem::path& file, const std::filesystem::path& block,
                       const LauncherSettings& settings);

// The host build this tool runs from, when it also holds the icon drawer: the launcher build
// then uses both instead of building its own host tools.
std::optional<std::filesystem::path> OwnHostBuild();

// A one-line display of the build's progress on a terminal, wiped at the end.
class BuildProgress {
  public:
    explicit BuildProgress(bool shown) : shown_(shown) {}
    ~BuildProgress() { Clear(); }
    BuildProgress(const BuildProgress&) = delete;
    BuildProgress& operator=(const BuildProgress&) = delete;
    void Show(const std::string& text);
    void Clear();
    // The step that Ninja's last "[done/total]" line in the log names.
    void ShowNinjaStep(const std::filesystem::path& log);

  private:
    bool shown_;
    bool drawn_ = false;
};

// Where CMake's output goes (empty: our own output, for --verbose), and whether it is removed
// with a temporary build folder.
struct BuildLog {
    std::filesystem::path path;
    bool temporary = false;
};

// Configures and builds the launcher project of the source tree in the build folder with the
// pyxaro_add_launcher() call in settings; returns the launcher it built.
std::filesystem::path ConfigureAndBuild(const std::filesystem::path& source,
                                        const std::filesystem::path& build,
                                        const std::filesystem::path& settings,
                                        const std::optional<std::filesystem::path>& hostTools,
                                        int jobs, bool quiet, const BuildLog& log,
                                        BuildProgress& progress);

} // namespace pyxaro::packer::tool
