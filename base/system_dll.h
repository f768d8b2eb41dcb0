// SHELL32 is not imported: the loader would resolve its dependencies (user32's version.dll,
// for one) before the driver restricts the DLL search order, searching the launcher's own
// folder first, where a planted DLL of that name would be loaded into the launcher. It is
// loaded at run time instead, from System32, with its dependencies from System32 only.
#pragma once

#include <windows.h>

// The module of a system DLL, loaded from System32 with its dependencies searched there only.
// Null when it cannot be loaded.
HMODULE LoadSystemDll(const wchar_t* name);

// SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path); E_FAIL when SHELL32
// cannot be loaded.
HRESULT ShellGetFolderPath(int csidl, wchar_t* path);

// CommandLineToArgvW; null when SHELL32 cannot be loaded.
wchar_t** ShellCommandLineToArgv(const wchar_t* commandLine, int* count);
