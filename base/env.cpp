#include "base/env.h"

#include <windows.h>

#include <array>
#include <cstdlib>
#include <cwchar>

#include "base/report.h"

namespace {

constexpr std::size_t EnvNameCapacity = 40;
constexpr std::size_t EnvValueCapacity = 32768;

using EnvNameBuffer = std::array<WideChar, EnvNameCapacity>;

// Widens an ASCII name byte by byte. No name of the launcher comes near the limit; one that
// would overflow the buffer, or a byte that is not ASCII, stops the launcher.
void WidenName(const char* name, EnvNameBuffer& wide) {
    std::size_t i = 0;
    for (; name[i] != '\0'; ++i) {
        auto byte = static_cast<unsigned char>(name[i]);
        if (i + 1 >= wide.size() || byte > 127) {
            ReportInternalLimit("environment variable name not made of at most 39 ASCII "
                                "characters");
        }
        wide[i] = static_cast<WideChar>(byte);
    }
    wide[i] = 0;
}

} // namespace

WideChar* GetEnvVar(const char* name) {
    EnvNameBuffer wideName;
    WidenName(name, wideName);
    std::array<WideChar, EnvValueCapacity> value;
    DWORD length = GetEnvironmentVariableW(wideName.data(), value.data(), EnvValueCapacity);
    if (length == 0 || length >= EnvValueCapacity) {
        return nullptr;
    }
    return _wcsdup(value.data());
}

void SetEnvVar(const char* name, const WideChar* value) {
    EnvNameBuffer wideName;
    WidenName(name, wideName);
    SetEnvironmentVariableW(wideName.data(), value);
}

void UnsetEnvVar(const char* name) {
    EnvNameBuffer wideName;
    WidenName(name, wideName);
    SetEnvironmentVariableW(wideName.data(), nullptr);
}
