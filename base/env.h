// Access to the process environment. Names are ASCII; values are wide strings.
#pragma once

#include "base/wide.h"

// A heap copy of the variable's value (the caller owns it), or null when the variable is not
// set, is empty, is longer than 32767 characters or cannot be copied.
WideChar* GetEnvVar(const char* name);
// Sets the variable; a failure goes unnoticed.
void SetEnvVar(const char* name, const WideChar* value);
// Removes the variable; removing one that is not set is no error.
void UnsetEnvVar(const char* name);
