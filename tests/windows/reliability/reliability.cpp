/*
 * Names and checks the large test launcher's files: BigEntries gives the archive order, BigApp the
 * folder of expected bytes, and DifferingFiles compares a cache with that folder, counting a
 * missing file as differing.
 */
#include "reliability.h"

namespace pyxaro::test {

fs::path BigApp() {
    return TestBinaryDir() / L"reliability_big.app";
}

std::vector<std::wstring> BigEntries() {
    std::vector<std::wstring> names = {L"probe.exe"};
    for (int set = 0; set < 8; ++set) {
        for (int file = 0; file < 20; ++file) {
            wchar_t name[64];
            // Set 3, file 7 gives set03\file007.bin, so 8 sets of 20 give 160 names after the
            // probe.
            swprintf(name, 64, L"set%02d\\file%03d.bin", set, file);
            names.emplace_back(name);
        }
    }
    return names;
}

std::vector<std::wstring> DifferingFiles(const fs::path& cache, const fs::path& app,
                                         const std::vector<std::wstring>& names) {
    std::vector<std::wstring> differing;
    for (const std::wstring& name : names) {
        if (!Exists(cache / name) || ReadFileBytes(cache / name) != ReadFileBytes(app / name)) {
            differing.push_back(name);
        }
    }
    return differing;
}

bool Exists(const fs::path& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace pyxaro::test
