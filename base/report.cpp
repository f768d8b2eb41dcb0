#include "base/report.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "base/image_kind.h"

namespace {

// Ends the process at once, as the C runtime's abort does by default: no exit handlers, no
// flushing of buffered streams, status 3. The runtime's own abort may open an error dialog in a
// GUI program on Windows; a launcher that nobody watches must never wait for a person.
[[noreturn]] void EndAbnormally() {
    TerminateProcess(GetCurrentProcess(), 3);
    _exit(3); // not reached
}

// Paths go to the narrow streams one code unit at a time: 1 to 127 as the byte of the same
// value, anything the default locale cannot show as '?'. Converting here keeps the runtime from
// cutting the line short at the first character it cannot convert.
void WriteNarrowed(FILE* stream, const WideChar* text) {
    for (; *text != 0; ++text) {
        std::fputc(*text < 128 ? static_cast<int>(*text) : '?', stream);
    }
}

void ReportPath(const char* before, const WideChar* path, const char* after) {
    // The runtime buffers stderr fully when it is a pipe or a file rather than a console:
    // flush, so that the whole line has reached the handle before the process ends.
    std::fputs(before, stderr);
    WriteNarrowed(stderr, path);
    std::fputs(after, stderr);
    std::fflush(stderr);
}

} // namespace

void ReportFatal(const char* message) {
    // A windowed launcher writes these four to standard output, as it always has. A console
    // launcher's output is often redirected into a file of the application's own
    // (`app.exe > out.bin`), which must not receive the launcher's line: there it goes to
    // standard error, with every other report.
    FILE* stream = IsConsoleImage() ? stderr : stdout;
    std::fputs(message, stream);
    std::fputc('\n', stream);
    std::fflush(stream);
    std::exit(2);
}

void ReportFatalWithSystemError(const char* message, std::uint32_t errorCode) {
    char* text = nullptr;
    DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
        nullptr, errorCode, 1033, reinterpret_cast<char*>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) {
        // No text for this code: the third field stays empty.
        text = const_cast<char*>("");
    } else {
        // Trim CR and LF from the end, never past the first character.
        for (DWORD i = length - 1;; --i) {
            if (text[i] != '\r' && text[i] != '\n') {
                break;
            }
            text[i] = '\0';
            if (i == 0) {
                break;
            }
        }
    }
    std::fprintf(stderr, "%s ([Error %ld] %s)\n", message, static_cast<long>(errorCode), text);
    std::exit(2);
}

void ReportOpenFailure(const WideChar* path) {
    ReportPath("Error, failed to open '", path, "' for writing.\n");
    std::exit(2);
}

void ReportUnsafeEntryName(const WideChar* name) {
    ReportPath("Error, unsafe file name '", name, "' in attached data.\n");
    std::exit(2);
}

void ReportCacheOverrideNotFullPath(const char* variable, const WideChar* value) {
    std::fputs("Error, the cache folder in ", stderr);
    std::fputs(variable, stderr);
    ReportPath(" is not a full path: '", value, "'.\n");
    std::exit(2);
}

void ReportExpansionFailure(const WideChar* spec) {
    ReportPath("Error, couldn't runtime expand spec '", spec, "'.\n");
    EndAbnormally();
}

void ReportInternalLimit(const char* what, const WideChar* value) {
    std::fputs("Error, internal limit: ", stderr);
    std::fputs(what, stderr);
    if (value != nullptr) {
        std::fputs(" '", stderr);
        WriteNarrowed(stderr, value);
        std::fputs("'", stderr);
    }
    std::fputs(".\n", stderr);
    std::fflush(stderr);
    EndAbnormally();
}
