/*
 * Builds a greeting naming the file of the module that holds GreetingText, found from the
 * function's own address, in a buffer at file level.
 */
#include "greeting.h"

#include <windows.h>

namespace {
// Returned to callers, so it outlives each call; every call overwrites it.
wchar_t Text[MAX_PATH + 64];
} // namespace

extern "C" const wchar_t* GreetingText() {
    wchar_t path[MAX_PATH] = L"?";
    HMODULE self = nullptr;
    // The flag takes no reference, so the handle needs no FreeLibrary.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&GreetingText), &self);
    GetModuleFileNameW(self, path, MAX_PATH);
    lstrcpyW(Text, L"hello from ");
    lstrcatW(Text, path);
    return Text;
}
