// The progress line of a console launcher: one line on the console of its standard error,
// rewritten in place and wiped at the end. It is started only when standard error is a console,
// and writes through the console alone (WriteConsoleW), never into a redirected stream.
#include <windows.h>

#include <array>
#include <cstdio>

#include "progress/display.h"

namespace {

// Writes "\r" and the text over the line, cut to the console's width less one column so that
// it never wraps onto a second row (a carriage return would go back to the start of that one
// only), with blanks over what is left of the longest text written before. An empty text wipes
// the line and leaves the cursor at its start.
void DrawLine(HANDLE console, const WideChar* text, std::size_t& drawn) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    std::size_t room = 79;
    if (GetConsoleScreenBufferInfo(console, &info) && info.dwSize.X > 1) {
        room = static_cast<std::size_t>(info.dwSize.X) - 1;
    }
    ProgressText line{};
    std::size_t length = 0;
    line[length++] = L'\r';
    for (const WideChar* c = text; *c != 0 && length - 1 < room && length + 2 < line.size(); ++c) {
        line[length++] = *c;
    }
    const std::size_t written = length - 1;
    while (length - 1 < drawn && length + 2 < line.size()) {
        line[length++] = L' ';
    }
    if (written == 0) {
        line[length++] = L'\r';
    }
    DWORD count = 0;
    WriteConsoleW(console, line.data(), static_cast<DWORD>(length), &count, nullptr);
    if (written > drawn) {
        drawn = written;
    }
}

} // namespace

void RunProgressLine(const UnpackProgress& progress) {
    HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    ProgressText base{};
    PreparingText(base, progress.Settings().product);
    std::size_t drawn = 0;
    int shown = -2;
    for (;;) {
        const int done = DoneThousandths(progress);
        if (done / 10 != shown / 10 || shown == -2) {
            ProgressText text = base;
            std::array<char, 16> percent{};
            std::snprintf(percent.data(), percent.size(), done < 0 ? "..." : ": %d%%", done / 10);
            std::array<WideChar, 16> wide{};
            for (std::size_t i = 0; percent[i] != 0; ++i) {
                wide[i] = static_cast<unsigned char>(percent[i]);
            }
            AppendCut(text, wide.data());
            DrawLine(console, text.data(), drawn);
            shown = done;
        }
        if (WaitForSingleObject(progress.FinishedEvent(), 100) == WAIT_OBJECT_0) {
            break;
        }
    }
    // Wiped: blanks over what was written, and the cursor back at the start of the line.
    DrawLine(console, L"", drawn);
}
