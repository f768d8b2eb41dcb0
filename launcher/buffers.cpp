/*
 * Defines two of the process-wide path buffers, zero-filled at start.
 */
#include "launcher/buffers.h"

PathBuffer TargetDirectory{};
PathBuffer LaunchTarget{};
