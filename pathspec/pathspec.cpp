#include "pathspec/pathspec.h"

#include <windows.h>
#include <shlobj.h>

#include "base/system_dll.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cwctype>

#include "base/assert.h"
#include "base/env.h"
#include "base/report.h"
#include "pathspec/random_name.h"
#include "pathspec/scan.h"
#include "pathspec/time_text.h"

namespace {

WideChar FoldAscii(WideChar c) {
    return (c >= L'a' && c <= L'z') ? c - (L'a' - L'A') : c;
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
        // Every call used here terminates what it writes within the room it was given; a
        // build without assertions keeps the text terminated all the same.
        PYXARO_ASSERT(n < room);
        if (n == room) {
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
    WideChar* stored = GetEnvVar(EnvParentProcessId);
    if (stored != nullptr) {
        for (const WideChar* c = stored; *c != 0; ++c) {
            if (!std::iswdigit(*c)) {
                ReportInternalLimit(EnvParentProcessIdNotANumber, stored);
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

// The variables whose values are fixed when the launcher is built: the value that the caller
// gave, and the internal-limit report when it does not fit.
void AppendBuildValue(Output& out, PathSpecVariable variable, const PathSpecValues& values) {
    switch (variable) {
    case PathSpecVariable::Company:
        AppendValue(out, values.company, "the value of {COMPANY} does not fit in the path");
        return;
    case PathSpecVariable::Product:
        AppendValue(out, values.product, "the value of {PRODUCT} does not fit in the path");
        return;
    case PathSpecVariable::Version:
        AppendValue(out, values.version, "the value of {VERSION} does not fit in the path");
        return;
    case PathSpecVariable::FileVersion:
        AppendValue(out, values.fileVersion,
                    "the value of {FILE_VERSION} does not fit in the path");
        return;
    case PathSpecVariable::ProductVersion:
        AppendValue(out, values.productVersion,
                    "the value of {PRODUCT_VERSION} does not fit in the path");
        return;
    default:
        PYXARO_ASSERT(!"a variable whose value is fixed at build time");
        return;
    }
}

bool AppendVariable(Output& out, PathSpecVariable variable, const PathSpecValues& values) {
    switch (variable) {
    case PathSpecVariable::Temp:
        // Bounded by the room given; on failure or when the folder does not fit, nothing.
        {
            DWORD room = out.CallRoom();
            DWORD n = GetTempPathW(room, out.end());
            if (n == 0 || n >= room) {
                *out.end() = 0;
            }
        }
        out.Rescan();
        return true;
    case PathSpecVariable::Program: {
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
    case PathSpecVariable::ProgramBase:
    case PathSpecVariable::ProgramDir: {
        WideChar* value = out.end();
        if (!ExpandPathSpec(value, L"{PROGRAM}", out.room(), values)) {
            return false;
        }
        std::size_t n = WideLength(value);
        if (variable == PathSpecVariable::ProgramBase) {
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
    case PathSpecVariable::CacheDir:
        if (values.cacheDir != nullptr) {
            AppendValue(out, values.cacheDir, "the value of {CACHE_DIR} does not fit in the path");
            return true;
        }
        [[fallthrough]];
    case PathSpecVariable::Home:
        if (!AppendShellFolder(
                out.end(), variable == PathSpecVariable::Home ? CSIDL_PROFILE : CSIDL_LOCAL_APPDATA,
                out.room())) {
            return false;
        }
        out.Rescan();
        return true;
    case PathSpecVariable::Company:
    case PathSpecVariable::Product:
    case PathSpecVariable::Version:
    case PathSpecVariable::FileVersion:
    case PathSpecVariable::ProductVersion:
        AppendBuildValue(out, variable, values);
        return true;
    case PathSpecVariable::Pid:
        AppendProcessId(out);
        return true;
    case PathSpecVariable::Random:
        AppendRunValue(out, EnvRandomName, "the value of {RANDOM} does not fit in the path",
                       [](std::array<WideChar, 32>& value) {
                           RandomName name = MakeRandomName();
                           for (std::size_t i = 0; i < name.size(); ++i) {
                               value[i] = name[i];
                           }
                       });
        return true;
    case PathSpecVariable::TimeUs:
        AppendRunValue(out, EnvStartMicroseconds, "the value of {TIME_US} does not fit in the path",
                       [](std::array<WideChar, 32>& value) {
                           WidenNarrow(TimeUsText(SystemTime()).data(), value);
                       });
        return true;
    case PathSpecVariable::Time:
        AppendRunValue(out, EnvStartTime, "the value of {TIME} does not fit in the path",
                       [](std::array<WideChar, 32>& value) {
                           WidenNarrow(TimeText(SystemTime()).data(), value);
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

bool ExpandPathSpec(WideChar* output, const WideChar* spec, std::uint64_t capacity,
                    const PathSpecValues& values) {
    if (capacity == 0) {
        return false;
    }
    Output out{output, capacity, 0};
    output[0] = 0;

    PathSpecScanner scanner = StartPathSpecScan(spec);
    for (;;) {
        PathSpecToken token = NextPathSpecToken(scanner);
        switch (token.kind) {
        case PathSpecTokenKind::End:
            output[out.length] = 0;
            return true;
        case PathSpecTokenKind::Unknown:
            return false;
        case PathSpecTokenKind::Variable:
            if (!AppendVariable(out, token.info->variable, values)) {
                return false;
            }
            if (token.info->trimsBackslashes) {
                out.TrimBackslashes();
            }
            break;
        case PathSpecTokenKind::Literal:
            if (out.room() <= 1) {
                return false;
            }
            output[out.length++] = token.literal;
            output[out.length] = 0;
            break;
        }
    }
}
