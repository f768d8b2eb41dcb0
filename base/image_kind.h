// Which kind of program the running image is: a console launcher or a windowed one. Both are
// the same code linked for two subsystems, and base/ cannot read the build's configuration, so
// the image's own PE header tells, from the first instruction on and wherever it is asked
// (under Wine, which attaches a windowed program to its starter's console too, nothing else
// tells them apart).
#pragma once

// True when the process's image is linked for the console subsystem.
bool IsConsoleImage();
