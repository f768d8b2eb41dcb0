// What the reliability tests share: the large launcher and its files, installing a launcher
// copy into a fresh folder, running it, and comparing the cache with the archive.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_process.h"

namespace reliability {

namespace fs = std::filesystem;

// reliability_big's application folder and its archive order: the probe, then the data files
// by name.
fs::path BigApp();
std::vector<std::wstring> BigEntries();

// A copy of a launcher of the tests' output folder in dir, unpacking into dir\cache.
struct Installed {
    fs::path exe;
    fs::path cache;
};
Installed Install(const fs::path& dir, const std::wstring& launcher = L"reliability_big");

// The environment for a launcher run: the current one with the given variables set.
std::vector<std::wstring>
Environment(const std::vector<std::pair<std::wstring, std::wstring>>& variables);

pyxtest::ProcessOptions LaunchOptions(const Installed& launcher,
                                      const std::vector<std::wstring>& environment);
pyxtest::ProcessResult
RunInstalled(const Installed& launcher,
             const std::vector<std::pair<std::wstring, std::wstring>>& variables = {});

// Names of the files in the cache that differ from the application folder's, or are missing.
std::vector<std::wstring> DifferingFiles(const fs::path& cache, const fs::path& app,
                                         const std::vector<std::wstring>& names);

bool Exists(const fs::path& path);

} // namespace reliability
