// The start-up sequence. Split out of the entry point so that tests can link the launcher's
// code without its wWinMain.
#pragma once

#include <cstdint>

// Runs the whole launcher and returns the child's exit code; every failure ends the process.
std::uint32_t RunLauncher();
// Resolves TargetDirectory to a full path in place.
void NormaliseTargetDirectory();
