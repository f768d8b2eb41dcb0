// Building a command line from an argument vector so that the platform's parser gives the same
// arguments back, and reading the program name out of a command line. No Win32 here: both are
// also tested and fuzzed natively.
#pragma once

#include <cstddef>

#include "base/wide.h"

// Appends argument to the command line of length *length in line (capacity counts the NUL),
// quoted and escaped when it contains a space, tab, line feed, vertical tab or double quote.
// An empty argument is written as "" so that it stays an argument. Returns false, with nothing
// written past the capacity, when the result would not fit.
bool AppendArgument(WideChar* line, std::size_t capacity, std::size_t* length,
                    const WideChar* argument);

// Writes the count arguments into line (capacity counts the NUL), one space between two, each
// through AppendArgument: the child's command line. Returns false, with nothing written past
// the capacity, when they do not fit; line then holds a NUL-terminated prefix.
bool JoinArguments(WideChar* line, std::size_t capacity, const WideChar* const* arguments,
                   std::size_t count);

// Copies the program-name token of commandLine into name (capacity counts the NUL): the
// characters up to the first space or tab outside double quotes, each double quote toggling
// "inside" and itself removed, backslashes taken as they are. An empty command line is read
// from modulePath instead, by the same rule. Returns false, with name holding a NUL-terminated
// prefix, when the token does not fit.
bool ProgramNameToken(const WideChar* commandLine, const WideChar* modulePath, WideChar* name,
                      std::size_t capacity);
