// The launcher's wide character: a UTF-16 code unit. On Windows that is wchar_t, which the
// Win32 API takes directly; elsewhere (host tools, native tests, fuzzing) it is char16_t, so
// that code with no Win32 in it compiles and behaves the same on both sides.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
using WideChar = wchar_t;
#else
using WideChar = char16_t;
#endif
static_assert(sizeof(WideChar) == 2, "WideChar must be a UTF-16 code unit");

// Length of a NUL-terminated wide string.
inline std::size_t WideLength(const WideChar* s) {
    std::size_t n = 0;
    while (s[n] != 0) {
        ++n;
    }
    return n;
}

// Copies src over dst, whose capacity counts the NUL. Returns false, with dst untouched, when
// src does not fit.
inline bool WideCopy(WideChar* dst, std::size_t capacity, const WideChar* src) {
    std::size_t n = WideLength(src);
    if (n + 1 > capacity) {
        return false;
    }
    for (std::size_t i = 0; i <= n; ++i) {
        dst[i] = src[i];
    }
    return true;
}

// Appends src to the NUL-terminated text in dst. Returns false, with dst untouched, when the
// result would not fit in the capacity.
inline bool WideAppend(WideChar* dst, std::size_t capacity, const WideChar* src) {
    std::size_t used = WideLength(dst);
    if (used >= capacity) {
        return false;
    }
    return WideCopy(dst + used, capacity - used, src);
}
