// Alone in its object file, so that a test launcher's definition takes its place.
#include "start/unpack_pace.h"

void PaceUnpack() {}
