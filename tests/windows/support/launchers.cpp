/*
 * Copies a built launcher from the tests' output folder into a folder of its own, starts it with
 * its quoted full path as the whole command line, and reads back what the probe program reports.
 * Install pairs a copy with its cache path, and RunInstalled chains Environment and LaunchOptions
 * into RunProcess. ParseProbeReport sorts report lines into fields, arguments and variables, and
 * ProbeValue looks up one key in a parsed report.
 */
#include "launchers.h"

#include <algorithm>
#include <stdexcept>

namespace pyxaro::test {

namespace fs = std::filesystem;

fs::path CopyLauncher(const std::wstring& name, const fs::path& dir, const std::wstring& fileName) {
    fs::create_directories(dir);
    fs::path copy = dir / (fileName.empty() ? name + L".exe" : fileName);
    // The prefix lets the copy go into folders whose paths pass 260 characters.
    std::wstring to = L"\\\\?\\" + copy.wstring();
    // FALSE lets the copy overwrite an earlier copy at the same path.
    if (!CopyFileW((TestBinaryDir() / (name + L".exe")).c_str(), to.c_str(), FALSE)) {
        throw std::runtime_error("cannot copy " + ToUtf8(name) + ", error " +
                                 std::to_string(GetLastError()));
    }
    return copy;
}

Installed Install(const fs::path& dir, const std::wstring& launcher) {
    return Installed{CopyLauncher(launcher, dir), dir / L"cache"};
}

std::vector<std::wstring>
Environment(const std::vector<std::pair<std::wstring, std::wstring>>& variables) {
    std::vector<std::wstring> env = CurrentEnvironment();
    // Each pair replaces any entry of that name, matched without case by WithVariable, so when two
    // pairs share a name the later one wins.
    for (const auto& [name, value] : variables) {
        env = WithVariable(env, name, value);
    }
    return env;
}

ProcessOptions LaunchOptions(const Installed& launcher,
                             const std::vector<std::wstring>& environment) {
    ProcessOptions options;
    options.application = launcher.exe.wstring();
    options.commandLine = Quote(launcher.exe.wstring());
    options.environment = environment;
    return options;
}

ProcessResult RunInstalled(const Installed& launcher,
                           const std::vector<std::pair<std::wstring, std::wstring>>& variables) {
    return RunProcess(LaunchOptions(launcher, Environment(variables)));
}

ProcessResult RunLauncher(const fs::path& exe, StdHandles handles,
                          std::optional<std::vector<std::wstring>> environment,
                          const fs::path& currentDirectory) {
    ProcessOptions options;
    options.application = exe.wstring();
    options.commandLine = Quote(exe.wstring());
    options.handles = handles;
    // An empty optional leaves the child this process's environment. An empty folder gives an
    // empty string, which StartWith passes as nullptr.
    options.environment = std::move(environment);
    options.currentDirectory = currentDirectory.wstring();
    return RunProcess(options);
}

ProbeReport ParseProbeReport(const std::string& text) {
    ProbeReport report;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // Splits at the first '=', so a=b=c gives name a and value b=c. Lines without '=' are
        // skipped.
        std::size_t eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        std::string name = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        // env:PATH=x goes to variables as PATH. arg0, arg1 and any longer name starting with arg,
        // except argc, go to arguments in the order of the lines. emplace keeps the first value of
        // a repeated name.
        if (name.rfind("env:", 0) == 0) {
            report.variables.emplace(name.substr(4), value);
        } else if (name.rfind("arg", 0) == 0 && name.size() > 3 && name != "argc") {
            report.arguments.push_back(value);
        } else {
            report.fields.emplace(name, value);
        }
    }
    return report;
}

std::optional<std::string> ProbeValue(const std::string& report, const std::string& key) {
    ProbeReport parsed = ParseProbeReport(report);
    const bool variable = key.rfind("env:", 0) == 0;
    const auto& map = variable ? parsed.variables : parsed.fields;
    auto it = map.find(variable ? key.substr(4) : key);
    if (it == map.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::wstring FullPath(const fs::path& path) {
    wchar_t full[4096];
    DWORD n = GetFullPathNameW(path.c_str(), 4096, full, nullptr);
    // GetFullPathNameW returns 0 on failure and more than 4096 when the path does not fit; both
    // give an empty string.
    return std::wstring(full, n < 4096 ? n : 0);
}

std::vector<std::wstring> FolderNames(const fs::path& dir) {
    std::vector<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().wstring());
    }
    // directory_iterator has no set order. Sorting by code unit puts upper case before lower.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace pyxaro::test
