// The progress window of a windowed launcher, made with the system's own controls. USER32,
// COMCTL32 and GDI32 are loaded from System32 at run time, never imported (the launcher imports
// KERNEL32 and the C runtime only), and only once an unpack has run past the delay.
#include <windows.h>
#include <commctrl.h>

#include "base/system_dll.h"
#include "progress/display.h"

namespace {

// The calls the window needs, looked up in the DLLs that export them.
struct UserInterface {
    decltype(&RegisterClassExW) registerClass;
    decltype(&UnregisterClassW) unregisterClass;
    decltype(&CreateWindowExW) createWindow;
    decltype(&DestroyWindow) destroyWindow;
    decltype(&ShowWindow) showWindow;
    decltype(&UpdateWindow) updateWindow;
    decltype(&SendMessageW) sendMessage;
    decltype(&PeekMessageW) peekMessage;
    decltype(&TranslateMessage) translateMessage;
    decltype(&DispatchMessageW) dispatchMessage;
    decltype(&MsgWaitForMultipleObjects) waitForMessages;
    decltype(&DefWindowProcW) defaultWindowProcedure;
    decltype(&LoadImageW) loadImage;
    decltype(&DestroyIcon) destroyIcon;
    decltype(&GetSystemMetrics) systemMetrics;
    decltype(&SystemParametersInfoW) systemParameters;
    decltype(&AdjustWindowRectEx) adjustWindowRect;
    decltype(&InitCommonControlsEx) initCommonControls;
    decltype(&CreateFontIndirectW) createFont;
    decltype(&DeleteObject) deleteObject;
};

template <typename Fn> bool Find(HMODULE module, const char* name, Fn& function) {
    function =
        module == nullptr
            ? nullptr
            : reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
    return function != nullptr;
}

bool LoadUserInterface(UserInterface& ui) {
    HMODULE user32 = LoadSystemDll(L"user32.dll");
    HMODULE comctl32 = LoadSystemDll(L"comctl32.dll");
    HMODULE gdi32 = LoadSystemDll(L"gdi32.dll");
    return Find(user32, "RegisterClassExW", ui.registerClass) &&
           Find(user32, "UnregisterClassW", ui.unregisterClass) &&
           Find(user32, "CreateWindowExW", ui.createWindow) &&
           Find(user32, "DestroyWindow", ui.destroyWindow) &&
           Find(user32, "ShowWindow", ui.showWindow) &&
           Find(user32, "UpdateWindow", ui.updateWindow) &&
           Find(user32, "SendMessageW", ui.sendMessage) &&
           Find(user32, "PeekMessageW", ui.peekMessage) &&
           Find(user32, "TranslateMessage", ui.translateMessage) &&
           Find(user32, "DispatchMessageW", ui.dispatchMessage) &&
           Find(user32, "MsgWaitForMultipleObjects", ui.waitForMessages) &&
           Find(user32, "DefWindowProcW", ui.defaultWindowProcedure) &&
           Find(user32, "LoadImageW", ui.loadImage) &&
           Find(user32, "DestroyIcon", ui.destroyIcon) &&
           Find(user32, "GetSystemMetrics", ui.systemMetrics) &&
           Find(user32, "SystemParametersInfoW", ui.systemParameters) &&
           Find(user32, "AdjustWindowRectEx", ui.adjustWindowRect) &&
           Find(comctl32, "InitCommonControlsEx", ui.initCommonControls) &&
           Find(gdi32, "CreateFontIndirectW", ui.createFont) &&
           Find(gdi32, "DeleteObject", ui.deleteObject);
}

// The window procedure reaches DefWindowProcW through this: the system calls it with the
// message alone, and only the display's thread ever sets or reads it.
decltype(&DefWindowProcW) DefaultProcedure = nullptr;

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    // Closing the window would stop nothing: the files are written all the same, and the
    // application starts when they are. Alt+F4 leaves it, as the title bar has no close button.
    if (message == WM_CLOSE) {
        return 0;
    }
    return DefaultProcedure(window, message, w, l);
}

// The layout, in pixels of a 96-dpi screen: the icon on the left, the text and the bar beside it.
constexpr int Margin = 16;
constexpr int IconSize = 32;
constexpr int TextLeft = Margin + IconSize + Margin;
constexpr int TextWidth = 320;
constexpr int TextHeight = 36;
constexpr int BarTop = Margin + TextHeight + 8;
constexpr int BarHeight = 16;
constexpr int ClientWidth = TextLeft + TextWidth + Margin;
constexpr int ClientHeight = BarTop + BarHeight + Margin;
constexpr int BarRange = 1000;

// What the thread made, released in reverse order at its end.
struct Made {
    const UserInterface& ui;
    HINSTANCE instance;
    bool registered = false;
    HWND window = nullptr;
    HFONT font = nullptr;
    HICON icon = nullptr;
    HICON smallIcon = nullptr;
    ~Made() {
        if (window != nullptr) {
            ui.destroyWindow(window);
        }
        if (registered) {
            ui.unregisterClass(ProgressWindowClass, instance);
        }
        if (font != nullptr) {
            ui.deleteObject(font);
        }
        if (icon != nullptr) {
            ui.destroyIcon(icon);
        }
        if (smallIcon != nullptr) {
            ui.destroyIcon(smallIcon);
        }
    }
};

HICON LoadApplicationIcon(const UserInterface& ui, HINSTANCE instance, int iconId, int metric) {
    const int size = ui.systemMetrics(metric);
    return static_cast<HICON>(
        ui.loadImage(instance, MAKEINTRESOURCEW(iconId), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

HWND Child(const Made& made, const wchar_t* className, const wchar_t* text, DWORD style, int x,
           int y, int width, int height) {
    return made.ui.createWindow(0, className, text, WS_CHILD | WS_VISIBLE | style, x, y, width,
                                height, made.window, nullptr, made.instance, nullptr);
}

// Makes the window with its controls, shown; false when any part cannot be made.
bool MakeWindow(Made& made, const UnpackProgress& progress, HWND& bar) {
    const UserInterface& ui = made.ui;
    const ProgressSettings& settings = progress.Settings();
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    if (!ui.initCommonControls(&controls)) {
        return false;
    }
    made.icon = LoadApplicationIcon(ui, made.instance, settings.iconId, SM_CXICON);
    made.smallIcon = LoadApplicationIcon(ui, made.instance, settings.iconId, SM_CXSMICON);

    DefaultProcedure = ui.defaultWindowProcedure;
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = made.instance;
    windowClass.hIcon = made.icon;
    windowClass.hIconSm = made.smallIcon;
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = ProgressWindowClass;
    made.registered = ui.registerClass(&windowClass) != 0;
    if (!made.registered) {
        return false;
    }

    // A caption without a system menu: the title and nothing to press. Centred in the work
    // area of the primary screen.
    const DWORD style = WS_POPUP | WS_CAPTION;
    RECT frame{0, 0, ClientWidth, ClientHeight};
    ui.adjustWindowRect(&frame, style, FALSE, 0);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    RECT area{0, 0, ui.systemMetrics(SM_CXSCREEN), ui.systemMetrics(SM_CYSCREEN)};
    ui.systemParameters(SPI_GETWORKAREA, 0, &area, 0);
    ProgressText title{};
    AppendCut(title, settings.product);
    made.window = ui.createWindow(0, ProgressWindowClass, title.data(), style,
                                  area.left + (area.right - area.left - width) / 2,
                                  area.top + (area.bottom - area.top - height) / 2, width, height,
                                  nullptr, nullptr, made.instance, nullptr);
    if (made.window == nullptr) {
        return false;
    }

    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (ui.systemParameters(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        made.font = ui.createFont(&metrics.lfMessageFont);
    }
    HWND icon = Child(made, L"Static", L"", SS_ICON, Margin, Margin, IconSize, IconSize);
    if (icon != nullptr && made.icon != nullptr) {
        ui.sendMessage(icon, STM_SETICON, reinterpret_cast<WPARAM>(made.icon), 0);
    }
    ProgressText text{};
    PreparingText(text, settings.product);
    HWND label = Child(made, L"Static", text.data(), SS_LEFT | SS_NOPREFIX, TextLeft, Margin,
                       TextWidth, TextHeight);
    if (label != nullptr && made.font != nullptr) {
        ui.sendMessage(label, WM_SETFONT, reinterpret_cast<WPARAM>(made.font), FALSE);
    }
    const bool known = DoneThousandths(progress) >= 0;
    bar = Child(made, PROGRESS_CLASSW, L"", known ? 0 : PBS_MARQUEE, TextLeft, BarTop, TextWidth,
                BarHeight);
    if (bar != nullptr) {
        ui.sendMessage(bar, PBM_SETRANGE32, 0, BarRange);
        if (!known) {
            ui.sendMessage(bar, PBM_SETMARQUEE, TRUE, 0);
        }
    }
    // Shown without taking the focus: the launcher neither takes the foreground from the window
    // the user is in nor hands it on when its window goes, so the application's first window
    // gets it as it would without this one.
    ui.showWindow(made.window, SW_SHOWNOACTIVATE);
    ui.updateWindow(made.window);
    return true;
}

} // namespace

void RunProgressWindow(const UnpackProgress& progress) {
    UserInterface ui{};
    if (!LoadUserInterface(ui)) {
        return;
    }
    Made made{ui, GetModuleHandleW(nullptr)};
    HWND bar = nullptr;
    if (!MakeWindow(made, progress, bar)) {
        return;
    }
    int shown = -1;
    for (;;) {
        const int done = DoneThousandths(progress);
        if (bar != nullptr && done >= 0 && done != shown) {
            ui.sendMessage(bar, PBM_SETPOS, static_cast<WPARAM>(done), 0);
            shown = done;
        }
        const HANDLE finished = progress.FinishedEvent();
        if (ui.waitForMessages(1, &finished, FALSE, 100, QS_ALLINPUT) == WAIT_OBJECT_0) {
            break;
        }
        MSG message;
        while (ui.peekMessage(&message, nullptr, 0, 0, PM_REMOVE)) {
            ui.translateMessage(&message);
            ui.dispatchMessage(&message);
        }
    }
    // Made's end destroys the window and everything else.
}
