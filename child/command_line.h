// Building a command line from an argument vector so that the platform's parser gives the same
// arguments back, and reading the program name out of a command line. No Win32 here: both are
// also tested and fuzzed natively.
#pragma once

#include <cstddef>

#include "base/wide.h"

// The room of a command line: Windows takes at most 32767 units and the NUL. The build tool
// checks fixed arguments against it too.
inline constexpr std::size_t CommandLineCapacity = 32768;

// Appends argument to the command line of length *length in line (capacity counts the NUL),
// quoted and escaped when it contains a space, tab, line feed, vertical tab or double quote.
// An empty argument is written as "" so that it stays an argument. Returns false, with nothing
// written past the capacity, when the result would not fit.
bool AppendArgument(WideChar* line, std::size_t capacity, std::size_t* length,
                    const WideChar* argument);

// Appends the count arguments to the command line of length *length in line (capacity counts
// the NUL), each through AppendArgument and after one space, except the first when the line is
// empty. Returns false, with nothing written past the capacity, when they do not fit; line then
// holds a NUL-terminated prefix.
bool AppendArguments(WideChar* line, std::size_t capacity, std::size_t* length,
                     const WideChar* const* arguments, std::size_t count);

// Writes the count arguments into line (capacity counts the NUL), one space between two, each
// through AppendArgument: the child's command line. Returns false, with nothing written past
// the capacity, when they do not fit; line then holds a NUL-terminated prefix.
bool JoinArguments(WideChar* line, std::size_t capacity, const WideChar* const* arguments,
                   std::size_t count);

// Fixed arguments, which the build gives and which go before the caller's: each is text, passed
// as it is, or names a file of the application by its path in the application folder:
// "{APP_DIR}" followed by '\' or '/' and the path, or "{APP_DIR}" alone for the folder itself
// (the name's letters in any case, as in a PathSpec). The launcher writes the folder's full
// path, the cache directory, in place of "{APP_DIR}". The build refuses "{APP_DIR}" anywhere
// else in an argument, so no text is ever read as a file by mistake or the other way round.
inline constexpr char AppDirVariable[] = "{APP_DIR}";

// Whether text starts with AppDirVariable.
bool StartsWithAppDir(const WideChar* text);

// The path in the application folder that a fixed argument names: what follows "{APP_DIR}" and
// its separator, empty for "{APP_DIR}" alone; null for an argument that is text.
const WideChar* ApplicationPathOf(const WideChar* argument);

// Writes the fixed argument as the child receives it into out (capacity counts the NUL): text as
// it is; a file of the application as applicationDirectory, a backslash and its path with every
// '/' turned into '\' (the folder alone for an empty path). Returns false, with out holding a
// NUL-terminated prefix, when it does not fit.
bool ExpandFixedArgument(WideChar* out, std::size_t capacity, const WideChar* argument,
                         const WideChar* applicationDirectory);

// Copies the program-name token of commandLine into name (capacity counts the NUL): the
// characters up to the first space or tab outside double quotes, each double quote toggling
// "inside" and itself removed, backslashes taken as they are. An empty command line is read
// from modulePath instead, by the same rule. Returns false, with name holding a NUL-terminated
// prefix, when the token does not fit.
bool ProgramNameToken(const WideChar* commandLine, const WideChar* modulePath, WideChar* name,
                      std::size_t capacity);
