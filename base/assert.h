// Assertions for the invariants of the launcher's own code: what would otherwise be a comment
// saying that something "cannot happen". They are checked where PYXARO_ASSERTIONS is defined
// (the native test build and the fuzzers), where a broken one names its place and aborts, so
// that the sanitizers and the fuzzer report it. The launcher's own build compiles them out:
// the condition is not even evaluated there, and the launcher's bytes do not depend on them.
#pragma once

#if defined(PYXARO_ASSERTIONS)

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void PyxaroAssertionFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, condition);
    std::abort();
}

#define PYXARO_ASSERT(condition)                                                                   \
    ((condition) ? static_cast<void>(0) : PyxaroAssertionFailed(#condition, __FILE__, __LINE__))

#else

#define PYXARO_ASSERT(condition) static_cast<void>(sizeof(condition))

#endif
