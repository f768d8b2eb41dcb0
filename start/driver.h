// The start-up sequence. Split out of the entry point so that tests can link the launcher's
// code without its wWinMain.
#pragma once

#include <cstdint>

#include "base/buffers.h"

// Runs the whole launcher and returns the child's exit code; every failure ends the process.
std::uint32_t RunLauncher();
// Takes the current directory out of the DLL search order and, where the system can, leaves
// only System32 in it for every DLL loaded by name from then on.
void RestrictDllSearch();
// Replaces targetDirectory by its full path (relative to the current folder, '/' and '..'
// resolved); a full path of 4096 units or more stops the launcher at its internal limit.
void NormaliseTargetDirectory(PathBuffer& targetDirectory);
