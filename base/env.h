// Access to the process environment. Names are ASCII; values are wide strings.
#pragma once

#include "base/wide.h"

// The variables that the launcher reads and sets, named here and nowhere else.
// The launcher's process id, set before the first expansion; {PID} reads it.
inline constexpr char EnvParentProcessId[] = "PYXARO_ONEFILE_PARENT";
inline constexpr char EnvParentProcessIdNotANumber[] =
    "PYXARO_ONEFILE_PARENT is not a decimal number";
// The values of {TIME}, {TIME_US} and {RANDOM}, fixed once per run and passed on to the child.
inline constexpr char EnvStartTime[] = "PYXARO_ONEFILE_START";
inline constexpr char EnvStartMicroseconds[] = "PYXARO_ONEFILE_TIME_US";
inline constexpr char EnvRandomName[] = "PYXARO_ONEFILE_RANDOM";
// Set for the child: the launcher's folder, and its program name as the caller wrote it.
inline constexpr char EnvLauncherDirectory[] = "PYXARO_ONEFILE_DIRECTORY";
inline constexpr char EnvOriginalProgramName[] = "PYXARO_ORIGINAL_ARGV0";

// A heap copy of the variable's value (the caller owns it), or null when the variable is not
// set, is empty, is longer than 32767 characters or cannot be copied.
WideChar* GetEnvVar(const char* name);
// Sets the variable; a failure goes unnoticed.
void SetEnvVar(const char* name, const WideChar* value);
// Removes the variable; removing one that is not set is no error.
void UnsetEnvVar(const char* name);
