// Fatal error reporting. Every error the launcher detects ends the process from here; none of
// these functions returns. The declarations carry no Win32 types so that the portable code
// (the payload reader) can report through them; the host programs that run that code (the
// packer's index step, the native tests, the fuzzers) link packer/launcher_report.cpp in place
// of report.cpp.
#pragma once

#include <cstdint>

#include "base/wide.h"

// The four fixed messages that a windowed launcher writes to standard output; a console
// launcher writes them to standard error, as every other report, so that a redirected output
// never holds the launcher's own lines.
inline constexpr char MessageSignalHandler[] = "Error, failed to register signal handler.";
inline constexpr char MessageNoHeader[] = "Error, couldn't find attached data header.";
inline constexpr char MessageNoMemory[] = "Error, couldn't allocate memory.";
inline constexpr char MessageDecodeFailed[] = "Error, couldn't decode attached data.";
// The target directory, or a folder made for it, is not the user's alone: someone else owns
// it or may write to it, and could plant files there that the launcher would run.
inline constexpr char MessageTargetNotPrivate[] =
    "Error, target directory is writable by other users.";
// The two that carry a system error and go to standard error.
inline constexpr char MessageUnpackFailed[] = "Error, couldn't unpack file to target path.";
inline constexpr char MessageLaunchFailed[] = "Error, couldn't launch child";

// Writes the message and a newline to standard output (standard error in a console
// launcher), then exits with code 2.
[[noreturn]] void ReportFatal(const char* message);
// Writes "<message> ([Error <code>] <system text>)" to standard error, then exits with code 2.
[[noreturn]] void ReportFatalWithSystemError(const char* message, std::uint32_t errorCode);
// Writes "Error, failed to open '<path>' for writing." to standard error, then exits with code 2.
[[noreturn]] void ReportOpenFailure(const WideChar* path);
// Writes "Error, unsafe file name '<name>' in attached data." to standard error, then exits
// with code 2: the name would place a file outside the TargetDirectory.
[[noreturn]] void ReportUnsafeEntryName(const WideChar* name);
// Writes "Error, the cache folder in <variable> is not a full path: '<value>'." to standard
// error, then exits with code 2: the run-time override of {CACHE_DIR} holds a value the
// launcher does not take (pathspec/cache_override.h).
[[noreturn]] void ReportCacheOverrideNotFullPath(const char* variable, const WideChar* value);
// Writes "Error, couldn't runtime expand spec '<spec>'." to standard error, then ends abnormally.
[[noreturn]] void ReportExpansionFailure(const WideChar* spec);
// A fixed buffer would overflow: writes "Error, internal limit: <what>." (with " '<value>'"
// before the full stop when a value is given) to standard error, then ends abnormally.
// Nothing has been written past the buffer when this is called.
[[noreturn]] void ReportInternalLimit(const char* what, const WideChar* value = nullptr);
