// The example application: a console program with a DLL of its own and a data file in a
// subfolder. It prints what it received from the launcher (its arguments and the PYXARO_
// variables) and shows that its DLL and its data file were found next to it.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "greeting.h"

namespace {

std::string ToUtf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

// UTF-8 bytes to standard output as they are: the launcher passes its own handle on, which
// under Wine from a shell is the shell's terminal or pipe.
void Print(const std::wstring& line) {
    std::string bytes = ToUtf8(line) + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
              &written, nullptr);
}

std::wstring OwnFolder() {
    wchar_t path[32768];
    DWORD n = GetModuleFileNameW(nullptr, path, 32768);
    std::wstring folder(path, n);
    return folder.substr(0, folder.rfind(L'\\'));
}

std::wstring ReadDataFile(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return L"(cannot open " + path + L")";
    }
    char buffer[4096];
    DWORD got = 0;
    ReadFile(file, buffer, sizeof buffer, &got, nullptr);
    CloseHandle(file);
    std::string text(buffer, got);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

} // namespace

int wmain() {
    const std::wstring folder = OwnFolder();
    Print(L"Example application running from " + folder);
    Print(L"greeting.dll: " + std::wstring(GreetingText()));
    Print(L"data\\message.txt: " + ReadDataFile(folder + L"\\data\\message.txt"));

    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    Print(L"arguments: " + std::to_wstring(argc));
    for (int i = 0; i < argc; ++i) {
        Print(L"  [" + std::to_wstring(i) + L"] " + argv[i]);
    }
    LocalFree(argv);

    Print(L"PYXARO_ variables:");
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* p = block; *p != 0; p += lstrlenW(p) + 1) {
        if (CompareStringOrdinal(p, 7, L"PYXARO_", 7, TRUE) == CSTR_EQUAL) {
            Print(std::wstring(L"  ") + p);
        }
    }
    FreeEnvironmentStringsW(block);
    return 0;
}
