// Linked into the progress tests' launchers in place of the launcher's own PaceUnpack
// (start/unpack_pace.h): each entry looked at costs a quarter of a second, so that a walk over
// nine files lasts well past the display's delay on any machine, as a large application's would.
#include <windows.h>

#include "start/unpack_pace.h"

void PaceUnpack() {
    Sleep(250);
}
