// The two forms of the progress display, each run on the display's thread once the delay has
// passed and a file is being written. Each returns when the unpack has ended, with nothing of
// it left on the screen.
#pragma once

#include <array>
#include <cstdint>

#include "base/wide.h"
#include "progress/progress.h"

// The window of a windowed launcher. Returns at once, showing nothing, when the system's user
// interface DLLs or the window cannot be had.
void RunProgressWindow(const UnpackProgress& progress);
// The line on the console of a console launcher's standard error.
void RunProgressLine(const UnpackProgress& progress);

// A text of the display: room for a long product name, which is cut short beyond it.
using ProgressText = std::array<WideChar, 512>;
// "Preparing <product> for its first start", the product cut to fit with "..." after it.
void PreparingText(ProgressText& text, const WideChar* product);
// The share of the work done, in thousandths, up to 1000; -1 when the total is not known.
int DoneThousandths(const UnpackProgress& progress);
// Appends text at the end of the text in out, as much of it as fits; returns its new length.
std::size_t AppendCut(ProgressText& out, const WideChar* text);
