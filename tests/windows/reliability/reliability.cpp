#include "reliability.h"

namespace reliability {

fs::path BigApp() {
    return pyxtest::TestBinaryDir() / L"reliability_big.app";
}

std::vector<std::wstring> BigEntries() {
    std::vector<std::wstring> names = {L"probe.exe"};
    for (int set = 0; set < 8; ++set) {
        for (int file = 0; file < 20; ++file) {
            wchar_t name[64];
            swprintf(name, 64, L"set%02d\\file%03d.bin", set, file);
            names.emplace_back(name);
        }
    }
    return names;
}

Installed Install(const fs::path& dir, const std::wstring& launcher) {
    Installed installed{dir / (launcher + L".exe"), dir / L"cache"};
    // The prefix lets the copy go into folders whose paths pass 260 characters.
    std::wstring to = L"\\\\?\\" + installed.exe.wstring();
    if (!CopyFileW((pyxtest::TestBinaryDir() / (launcher + L".exe")).c_str(), to.c_str(), TRUE)) {
        throw std::runtime_error("cannot copy " + pyxtest::ToUtf8(launcher) + ", error " +
                                 std::to_string(GetLastError()));
    }
    return installed;
}

std::vector<std::wstring>
Environment(const std::vector<std::pair<std::wstring, std::wstring>>& variables) {
    std::vector<std::wstring> env = pyxtest::CurrentEnvironment();
    for (const auto& [name, value] : variables) {
        env = pyxtest::WithVariable(env, name, value);
    }
    return env;
}

pyxtest::ProcessOptions LaunchOptions(const Installed& launcher,
                                      const std::vector<std::wstring>& environment) {
    pyxtest::ProcessOptions options;
    options.application = launcher.exe.wstring();
    options.commandLine = pyxtest::Quote(launcher.exe.wstring());
    options.environment = environment;
    return options;
}

pyxtest::ProcessResult
RunInstalled(const Installed& launcher,
             const std::vector<std::pair<std::wstring, std::wstring>>& variables) {
    return pyxtest::RunProcess(LaunchOptions(launcher, Environment(variables)));
}

std::vector<std::wstring> DifferingFiles(const fs::path& cache, const fs::path& app,
                                         const std::vector<std::wstring>& names) {
    std::vector<std::wstring> differing;
    for (const std::wstring& name : names) {
        if (!Exists(cache / name) ||
            pyxtest::ReadFileBytes(cache / name) != pyxtest::ReadFileBytes(app / name)) {
            differing.push_back(name);
        }
    }
    return differing;
}

bool Exists(const fs::path& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace reliability
