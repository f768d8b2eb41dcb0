// A launcher's own definitions: no hook, the full retry bound. Alone in this file, so that a
// test launcher's definitions replace both (cache/test_hooks.h).
#include "cache/test_hooks.h"

void TestHook(HookPoint) {}

unsigned long ReplaceRetryBound() {
    return ReplaceRetryBoundMs;
}
