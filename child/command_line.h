// Building a command line from an argument vector so that the platform's parser gives the same
// arguments back. No Win32 here: the quoting is also tested and fuzzed natively.
#pragma once

#include <cstddef>

#include "launcher/wide.h"

// Appends argument to the command line of length *length in line (capacity counts the NUL),
// quoted and escaped when it contains a space, tab, line feed, vertical tab or double quote.
// Returns false, with nothing written past the capacity, when the result would not fit.
bool AppendArgument(WideChar* line, std::size_t capacity, std::size_t* length,
                    const WideChar* argument);
