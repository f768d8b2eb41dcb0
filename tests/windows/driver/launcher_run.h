// Running the launchers of these tests: each is copied into a folder of its own first, so that
// what it unpacks next to itself stays there.
#pragma once

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_process.h"

namespace pyxtest {

// Copies <name>.exe from the tests' output folder into dir and returns the copy's path.
inline std::filesystem::path CopyLauncher(const std::wstring& name,
                                          const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    std::filesystem::path copy = dir / (name + L".exe");
    std::filesystem::copy_file(TestBinaryDir() / (name + L".exe"), copy,
                               std::filesystem::copy_options::overwrite_existing);
    return copy;
}

inline ProcessResult RunLauncher(const std::filesystem::path& exe,
                                 StdHandles handles = StdHandles::Pipes,
                                 std::optional<std::vector<std::wstring>> environment = {},
                                 const std::filesystem::path& currentDirectory = {}) {
    ProcessOptions options;
    options.application = exe.wstring();
    options.commandLine = Quote(exe.wstring());
    options.handles = handles;
    options.environment = std::move(environment);
    options.currentDirectory = currentDirectory.wstring();
    return RunProcess(options);
}

// The value of a "key=value" line of the probe's report, or nothing.
inline std::optional<std::string> ProbeValue(const std::string& report, const std::string& key) {
    std::string prefix = key + "=";
    for (std::size_t at = 0; at < report.size();) {
        std::size_t end = report.find('\n', at);
        if (end == std::string::npos) {
            end = report.size();
        }
        std::string line = report.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.compare(0, prefix.size(), prefix) == 0) {
            return line.substr(prefix.size());
        }
        at = end + 1;
    }
    return std::nullopt;
}

// The names in a folder, sorted.
inline std::vector<std::wstring> FolderNames(const std::filesystem::path& dir) {
    std::vector<std::wstring> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().wstring());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace pyxtest
