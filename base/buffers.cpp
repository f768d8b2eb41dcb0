/*
 * Defines two global path buffers, zero-filled at startup, so each reads as an empty string until
 * written.
 */
#include "base/buffers.h"

PathBuffer TargetDirectory{};
PathBuffer LaunchTarget{};
