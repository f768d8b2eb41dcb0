// Points at which a test launcher can hold a start, so that the tests can swap folders or end
// the process at an exact moment, and the bound of the retry at a file's replacement, which a
// test launcher shortens. A launcher links the definitions in cache/test_hooks.cpp: the hook
// does nothing and the bound is ReplaceRetryBoundMs. A test launcher adds an object of its own
// that defines both functions (tests/windows/support/pause_hook.cpp); the linker then takes
// those and never the library's. No setting, variable or file changes what a launcher that
// was built without that object does.
#pragma once

enum class HookPoint {
    VersionsListed, // old-version removal has listed the folder that holds the versions
    FileChecked,    // the checksum pass has looked at a file
    PieceWritten,   // a piece of a file's contents is written under its temporary name
    BeforeChild,    // everything is in place; the child is about to start
};

void TestHook(HookPoint point);

// How long, in total, the replacement of a file that another program holds open (a scanner
// looking at the new file, the program itself running) is tried again before the start fails
// with the open-failure line. On-access scanners hold a file they look at for well under a
// second as a rule, rarely for many seconds; the program running from the file never lets go.
inline constexpr unsigned long ReplaceRetryBoundMs = 20000;
unsigned long ReplaceRetryBound();
