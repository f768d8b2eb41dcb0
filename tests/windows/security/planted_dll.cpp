// A DLL planted where a program might look for a system DLL. When a process loads it, it
// appends that process's image path to "<the DLL's own path>.loaded".
#include <windows.h>

extern "C" {
__declspec(dllexport) DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR, LPDWORD) {
    return 0;
}
__declspec(dllexport) BOOL WINAPI GetFileVersionInfoW(LPCWSTR, DWORD, DWORD, LPVOID) {
    return FALSE;
}
__declspec(dllexport) BOOL WINAPI VerQueryValueW(LPCVOID, LPCWSTR, LPVOID*, PUINT) {
    return FALSE;
}
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) {
        return TRUE;
    }
    wchar_t record[MAX_PATH + 8];
    DWORD n = GetModuleFileNameW(self, record, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        return TRUE;
    }
    lstrcpyW(record + n, L".loaded");
    HANDLE file = CreateFileW(record, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        char image[MAX_PATH * 3];
        wchar_t path[MAX_PATH];
        DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
        int bytes = WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(length), image,
                                        sizeof image - 1, nullptr, nullptr);
        image[bytes] = '\n';
        DWORD written = 0;
        WriteFile(file, image, static_cast<DWORD>(bytes + 1), &written, nullptr);
        CloseHandle(file);
    }
    return TRUE;
}
