// The launcher's entry point. A GUI-subsystem program: it neither creates nor attaches a
// console, and it reports only on the standard handles that its starter passed it.
#include <windows.h>

#include "launcher/driver.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // The exit code is an unsigned 32-bit value; returning it through int keeps all 32 bits.
    return static_cast<int>(RunLauncher());
}
