// The launcher's entry point. The standard launcher is a GUI-subsystem program: it neither
// creates nor attaches a console, and it reports only on the standard handles that its starter
// passed it. A console launcher (pyxaro_add_launcher CONSOLE) is this same code linked for the
// console subsystem, where the C runtime's console start-up calls this wWinMain: the system
// then attaches it to its starter's console, or gives it one.
#include <windows.h>

#include "start/driver.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // The exit code is an unsigned 32-bit value; returning it through int keeps all 32 bits.
    return static_cast<int>(RunLauncher());
}
