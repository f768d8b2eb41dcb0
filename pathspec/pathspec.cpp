#include "pathspec/pathspec.h"

#include <windows.h>
#include <shlobj.h>

#include "launcher/system_dll.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cwctype>

#include "launcher/build_config.h"
#include "launcher/env.h"
#include "launcher/report.h"
#include "pathspec/random_name.h"

namespace {

// A name holds at most 1023 characters; a longer one makes the expansion fail.
constexpr std::size_t NameCapacity = 1024;

enum class Variable {
    Temp,
    Program,
    ProgramBase,
    ProgramDir,
    Home,
    CacheDir,
    Company,
    Product,
    Version,
    FileVersion,
    ProductVersion,
    Pid,
    Random,
    TimeUs,
    Time,
};

struct VariableName {
    const char* name;
    Variable variable;
};

constexpr std::array<VariableName, 15> Variables = {{
    {"TEMP", Variable::Temp},
    {"PROGRAM", Variable::Program},
    {"PROGRAM_BASE", Variable::ProgramBase},
    {"PROGRAM_DIR", Variable::ProgramDir},
    {"HOME", Variable::Home},
    {"CACHE_DIR", Variable::CacheDir},
    {"COMPANY", Variable::Company},
    {"PRODUCT", Variable::Product},
    {"VERSION", Variable::Version},
    {"FILE_VERSION", Variable::FileVersion},
    {"PRODUCT_VERSION", Variable::ProductVersion},
    {"PID", Variable::Pid},
    {"RANDOM", Variable::Random},
    {"TIME_US", Variable::TimeUs},
    {"TIME", Variable::Time},
}};

WideChar FoldAscii(WideChar c) {
    return (c >= L'a' && c <= L'z') ? c - (L'a' - L'A') : c;
}

// Whole-name comparison, ASCII letters without regard to case.
bool NameMatches(const WideChar* name, const char* upper) {
    std::size_t i = 0;
    for (; upper[i] != '\0'; ++i) {
        if (FoldAscii(name[i]) != static_cast<WideChar>(upper[i])) {
            return false;
        }
    }
    return name[i] == 0;
}

bool EndsWithExe(const WideChar* text, std::size_t length) {
    return length >= 4 && text[length - 4] == L'.' && FoldAscii(text[length - 3]) == L'E' &&
           FoldAscii(text[length - 2]) == L'X' && FoldAscii(text[length - 1]) == L'E';
}

// The output under construction: text and length, within a capacity that counts the NUL.
struct Output {
    WideChar* text;
    std::uint64_t capacity;
    std::uint64_t length;

    WideChar* end() const { return text + length; }
    std::uint64_t room() const { return capacity - length; }
    // The room as the buffer size of a Win32 call. A room beyond what a DWORD holds is handed
    // over as the largest DWORD: truncating the 64-bit count could give a call less room than
    // the checks after it assume (or none at all).
    DWORD CallRoom() const { return room() > MAXDWORD ? MAXDWORD : static_cast<DWORD>(room()); }

    // Takes in what a system call or a nested expansion wrote at the end, NUL-terminated within
    // the room it was given.
    void Rescan() {
        std::uint64_t n = 0;
        std::uint64_t room = capacity - length;
        while (n < room && text[length + n] != 0) {
            ++n;
        }
        if (n == room) {
            // Never the case for the calls used here; keep the text terminated all the same.
            text[capacity - 1] = 0;
            n = room - 1;
        }
        length += n;
    }

    void TrimBackslashes() {
        while (length > 0 && text[length - 1] == L'\\') {
            text[--length] = 0;
        }
    }
};

// Appends a value whose length the engine does not bound by the room left: when it does not
// fit, the launcher stops before anything is written past the capacity.
void AppendValue(Output& out, const WideChar* value, const char* what) {
    std::uint64_t n = WideLength(value);
    if (n + 1 > out.room()) {
        ReportInternalLimit(what, value);
    }
    for (std::uint64_t i = 0; i <= n; ++i) {
        out.text[out.length + i] = value[i];
    }
    out.length += n;
}

// Widens ASCII digits produced by a format.
void WidenNarrow(const char* narrow, std::array<WideChar, 32>& wide) {
    std::size_t i = 0;
    for (; narrow[i] != '\0' && i + 1 < wide.size(); ++i) {
        wide[i] = static_cast<unsigned char>(narrow[i]);
    }
    wide[i] = 0;
}

void AppendNarrow(Output& out, const char* narrow, const char* what) {
    std::array<WideChar, 32> wide{};
    WidenNarrow(narrow, wide);
    AppendValue(out, wide.data(), what);
}

std::uint64_t SystemTime() {
    FILETIME time{};
    GetSystemTimeAsFileTime(&time);
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

void AppendProcessId(Output& out) {
    WideChar* stored = GetEnvVar("PYXARO_ONEFILE_PARENT");
    if (stored != nullptr) {
        for (const WideChar* c = stored; *c != 0; ++c) {
            if (!std::iswdigit(*c)) {
                ReportInternalLimit("PYXARO_ONEFILE_PARENT is not a decimal number", stored);
            }
        }
        AppendValue(out, stored, "the value of {PID} does not fit in the path");
        std::free(stored);
        return;
    }
    std::array<char, 32> digits{};
    std::snprintf(digits.data(), digits.size(), "%ld", static_cast<long>(GetCurrentProcessId()));
    AppendNarrow(out, digits.data(), "the value of {PID} does not fit in the path");
}

// RANDOM, TIME_US and TIME: the stored value of this run if there is one, else a new value,
// stored for the rest of the run and for the child.
template <typename Produce>
void AppendRunValue(Output& out, const char* variable, const char* what, Produce produce) {
    WideChar* stored = GetEnvVar(variable);
    if (stored != nullptr) {
        AppendValue(out, stored, what);
        std::free(stored);
        return;
    }
    std::array<WideChar, 32> value{};
    produce(value);
    SetEnvVar(variable, value.data());
    AppendValue(out, value.data(), what);
}

bool AppendVariable(Output& out, Variable variable) {
    switch (variable) {
    case Variable::Temp:
        // Bounded by the room given; on failure or when the folder does not fit, nothing.
        {
            DWORD room = out.CallRoom();
            DWORD n = GetTempPathW(room, out.end());
            if (n == 0 || n >= room) {
                *out.end() = 0;
            }
        }
        out.Rescan();
        out.TrimBackslashes();
        return true;
    case Variable::Program: {
        DWORD room = out.CallRoom();
        DWORD n = GetModuleFileNameW(nullptr, out.end(), room);
        if (n == 0) {
            return false;
        }
        // A path cut to the room would send the files to a wrong directory: refuse it.
        if (n >= room) {
            out.end()[room - 1] = 0;
            ReportInternalLimit("the launcher's path does not fit in the path", out.end());
        }
        out.Rescan();
        return true;
    }
    case Variable::ProgramBase:
    case Variable::ProgramDir: {
        WideChar* value = out.end();
        if (!ExpandPathSpec(value, L"{PROGRAM}", out.room())) {
            return false;
        }
        std::size_t n = WideLength(value);
        if (variable == Variable::ProgramBase) {
            if (EndsWithExe(value, n)) {
                value[n - 4] = 0;
            }
        } else {
            for (std::size_t i = n; i > 0; --i) {
                if (value[i - 1] == L'\\') {
                    value[i - 1] = 0;
                    break;
                }
            }
        }
        out.Rescan();
        return true;
    }
    case Variable::Home:
    case Variable::CacheDir:
        if (!AppendShellFolder(out.end(),
                               variable == Variable::Home ? CSIDL_PROFILE : CSIDL_LOCAL_APPDATA,
                               out.room())) {
            return false;
        }
        out.Rescan();
        out.TrimBackslashes();
        return true;
    case Variable::Company:
        AppendValue(out, BuildConfig::Company, "the value of {COMPANY} does not fit in the path");
        return true;
    case Variable::Product:
        AppendValue(out, BuildConfig::Product, "the value of {PRODUCT} does not fit in the path");
        return true;
    case Variable::Version:
        AppendValue(out, BuildConfig::Version, "the value of {VERSION} does not fit in the path");
        return true;
    case Variable::FileVersion:
        AppendValue(out, BuildConfig::FileVersion,
                    "the value of {FILE_VERSION} does not fit in the path");
        return true;
    case Variable::ProductVersion:
        AppendValue(out, BuildConfig::ProductVersion,
                    "the value of {PRODUCT_VERSION} does not fit in the path");
        return true;
    case Variable::Pid:
        AppendProcessId(out);
        return true;
    case Variable::Random:
        AppendRunValue(out, "PYXARO_ONEFILE_RANDOM",
                       "the value of {RANDOM} does not fit in the path",
                       [](std::array<WideChar, 32>& value) {
                           RandomName name = MakeRandomName();
                           for (std::size_t i = 0; i < name.size(); ++i) {
                               value[i] = name[i];
                           }
                       });
        return true;
    case Variable::TimeUs:
        AppendRunValue(out, "PYXARO_ONEFILE_TIME_US",
                       "the value of {TIME_US} does not fit in the path",
                       [](std::array<WideChar, 32>& value) {
                           std::array<char, 32> digits{};
                           std::snprintf(digits.data(), digits.size(), "%06ld",
                                         static_cast<long>((SystemTime() / 10) % 1000000));
                           WidenNarrow(digits.data(), value);
                       });
        return true;
    case Variable::Time:
        AppendRunValue(out, "PYXARO_ONEFILE_START", "the value of {TIME} does not fit in the path",
                       [](std::array<WideChar, 32>& value) {
                           std::array<char, 32> digits{};
                           std::snprintf(digits.data(), digits.size(), "%lld",
                                         static_cast<long long>(SystemTime()));
                           WidenNarrow(digits.data(), value);
                       });
        return true;
    }
    return false;
}

} // namespace

RandomName MakeRandomName() {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    auto q = static_cast<std::uint64_t>(counter.QuadPart);
    auto a = reinterpret_cast<std::uint64_t>(&counter); // varies with address-space layout
    std::uint32_t p = GetCurrentProcessId();
    auto x = static_cast<std::uint32_t>(p ^ (a >> 32) ^ (q >> 32) ^ (q & 0xFFFFFFFFu) ^
                                        (a & 0xFFFFFFFFu));
    return EncodeRandomName(x);
}

bool AppendShellFolder(WideChar* end, int csidl, std::uint64_t room) {
    std::array<WideChar, MAX_PATH> folder{};
    if (ShellGetFolderPath(csidl, folder.data()) != S_OK) {
        return false;
    }
    folder[MAX_PATH - 1] = 0;
    std::uint64_t n = WideLength(folder.data());
    if (n + 1 > room) {
        ReportInternalLimit("a shell folder does not fit in the path", folder.data());
    }
    for (std::uint64_t i = 0; i <= n; ++i) {
        end[i] = folder[i];
    }
    return true;
}

bool ExpandPathSpec(WideChar* output, const WideChar* spec, std::uint64_t capacity) {
    if (capacity == 0) {
        return false;
    }
    Output out{output, capacity, 0};
    output[0] = 0;

    std::array<WideChar, NameCapacity> name{};
    std::size_t nameLength = 0;
    bool collecting = false;

    for (const WideChar* c = spec; *c != 0; ++c) {
        if (*c == L'{') {
            // A second '{' drops what was collected so far.
            collecting = true;
            nameLength = 0;
            continue;
        }
        if (collecting) {
            if (*c == L'}') {
                name[nameLength] = 0;
                collecting = false;
                const VariableName* found = nullptr;
                for (const auto& v : Variables) {
                    if (NameMatches(name.data(), v.name)) {
                        found = &v;
                        break;
                    }
                }
                if (found == nullptr || !AppendVariable(out, found->variable)) {
                    return false;
                }
            } else {
                if (nameLength + 1 >= NameCapacity) {
                    return false; // no variable has a name this long
                }
                name[nameLength++] = *c;
            }
            continue;
        }
        // A literal; a '}' outside a name is one too.
        if (out.room() <= 1) {
            return false;
        }
        output[out.length++] = *c;
        output[out.length] = 0;
    }
    output[out.length] = 0;
    return true;
}
