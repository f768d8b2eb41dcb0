// What the reliability tests share: the large launcher and its files, and comparing the cache
// with the archive.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "launchers.h"

namespace pyxaro::test {

namespace fs = std::filesystem;

// reliability_big's application folder and its archive order: the probe, then the data files
// by name.
fs::path BigApp();
std::vector<std::wstring> BigEntries();

// The launcher that carries reliability_big's archive.
inline constexpr wchar_t BigLauncher[] = L"reliability_big";

// Names of the files in the cache that differ from the application folder's, or are missing.
std::vector<std::wstring> DifferingFiles(const fs::path& cache, const fs::path& app,
                                         const std::vector<std::wstring>& names);

bool Exists(const fs::path& path);

} // namespace pyxaro::test
