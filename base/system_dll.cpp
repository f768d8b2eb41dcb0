#include "base/system_dll.h"

#include <array>

#include "base/wide.h"

namespace {

template <typename Fn> Fn FindInShell32(const char* name) {
    static HMODULE shell32 = LoadSystemDll(L"shell32.dll");
    if (shell32 == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(shell32, name)));
}

} // namespace

HMODULE LoadSystemDll(const wchar_t* name) {
    // LOAD_LIBRARY_SEARCH_SYSTEM32 covers the DLL and everything it imports. Windows 7 without
    // KB2533623 does not know the flag; there the full System32 path at least fixes the DLL
    // itself (its dependencies then follow the older search order).
    HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module != nullptr || GetLastError() != ERROR_INVALID_PARAMETER) {
        return module;
    }
    std::array<wchar_t, MAX_PATH> path{};
    UINT n = GetSystemDirectoryW(path.data(), MAX_PATH);
    if (n == 0 || n >= MAX_PATH || !WideAppend(path.data(), path.size(), L"\\") ||
        !WideAppend(path.data(), path.size(), name)) {
        return nullptr;
    }
    return LoadLibraryExW(path.data(), nullptr, 0);
}

HRESULT ShellGetFolderPath(int csidl, wchar_t* path) {
    using Fn = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);
    static Fn getFolderPath = FindInShell32<Fn>("SHGetFolderPathW");
    if (getFolderPath == nullptr) {
        return E_FAIL;
    }
    return getFolderPath(nullptr, csidl, nullptr, 0 /* SHGFP_TYPE_CURRENT */, path);
}

wchar_t** ShellCommandLineToArgv(const wchar_t* commandLine, int* count) {
    using Fn = LPWSTR*(WINAPI*)(LPCWSTR, int*);
    static Fn commandLineToArgv = FindInShell32<Fn>("CommandLineToArgvW");
    if (commandLineToArgv == nullptr) {
        return nullptr;
    }
    return commandLineToArgv(commandLine, count);
}
