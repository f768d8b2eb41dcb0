// A test launcher's definitions of the hooks in cache/test_hooks.h (a launcher's own are
// empty). When the variable PYXARO_TEST_PAUSE holds "<point>:<name>", the first time the start
// reaches that point (listed, checked, written, child) it sets the event "<name>-reached" and
// waits up to 60 s for the event "<name>-go", so that a test can act at that exact moment. The
// retry at a file's replacement is bounded by 1 s, so that a test sees its report quickly.
#include <windows.h>

#include <cwchar>

#include "cache/test_hooks.h"

namespace {

bool Paused[4] = {};

const wchar_t* PointName(HookPoint point) {
    switch (point) {
    case HookPoint::VersionsListed:
        return L"listed";
    case HookPoint::FileChecked:
        return L"checked";
    case HookPoint::PieceWritten:
        return L"written";
    case HookPoint::BeforeChild:
        return L"child";
    }
    return L"";
}

} // namespace

void TestHook(HookPoint point) {
    const int index = static_cast<int>(point);
    if (Paused[index]) {
        return;
    }
    wchar_t value[256];
    DWORD length = GetEnvironmentVariableW(L"PYXARO_TEST_PAUSE", value, 256);
    if (length == 0 || length >= 256) {
        return;
    }
    const wchar_t* colon = std::wcschr(value, L':');
    const wchar_t* name = PointName(point);
    if (colon == nullptr || static_cast<std::size_t>(colon - value) != std::wcslen(name) ||
        std::wcsncmp(value, name, std::wcslen(name)) != 0) {
        return;
    }
    Paused[index] = true;
    wchar_t event[300];
    std::swprintf(event, 300, L"%ls-reached", colon + 1);
    HANDLE reached = OpenEventW(EVENT_MODIFY_STATE, FALSE, event);
    std::swprintf(event, 300, L"%ls-go", colon + 1);
    HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, event);
    if (reached != nullptr) {
        SetEvent(reached);
        CloseHandle(reached);
    }
    if (go != nullptr) {
        WaitForSingleObject(go, 60000);
        CloseHandle(go);
    }
}

unsigned long ReplaceRetryBound() {
    return 1000;
}
