// What a long unpack shows while it runs: after a short delay, a small window with the
// application's icon, its name, what is happening and a bar (a windowed launcher), or one
// updating line on standard error when that is a console (a console launcher). A thread of its
// own waits for the delay, shows it and pumps its messages; it ends, the window destroyed or
// the line wiped, when the unpack ends. Nothing of it reaches the launcher's streams or files.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "base/wide.h"

// What the driver gives the display.
struct ProgressSettings {
    // The build's switch: off shows nothing, ever.
    bool enabled = true;
    // The application's name, shown as the window's title and in its text.
    const WideChar* product = nullptr;
    // The icon group in the launcher's resources that the window shows.
    int iconId = 0;
};

// The progress of one unpack. The main thread starts it, reports work as it goes and finishes
// it before the child starts; the display's thread only reads what the main thread writes.
class UnpackProgress {
  public:
    UnpackProgress() = default;
    UnpackProgress(const UnpackProgress&) = delete;
    UnpackProgress& operator=(const UnpackProgress&) = delete;
    ~UnpackProgress() { Finish(); }

    // Starts the display's thread when the settings allow a display and there is one to show
    // (a windowed launcher, or a console launcher whose standard error is a console). total is
    // what Advance counts up to, 0 when it is not known (the bar then moves on its own).
    void Start(const ProgressSettings& settings, std::uint64_t total);
    // Work done: bytes of the total.
    void Advance(std::uint64_t bytes) { done_.fetch_add(bytes, std::memory_order_relaxed); }
    // A file is being written. Until then nothing is shown, so a walk that finds every file in
    // place never shows anything, however long it takes.
    void Arm() { armed_.store(true, std::memory_order_relaxed); }
    // Ends the display, the window destroyed or the line wiped, and joins its thread. Returns
    // once nothing of it is left; then again at once.
    void Finish();

    // For the display's thread.
    std::uint64_t Done() const { return done_.load(std::memory_order_relaxed); }
    std::uint64_t Total() const { return total_; }
    bool Armed() const { return armed_.load(std::memory_order_relaxed); }
    const ProgressSettings& Settings() const { return settings_; }
    // Set when the unpack has ended: the display's thread waits on it.
    HANDLE FinishedEvent() const { return finished_; }
    bool OnConsole() const { return console_; }

  private:
    ProgressSettings settings_{};
    std::uint64_t total_ = 0;
    std::atomic<std::uint64_t> done_{0};
    std::atomic<bool> armed_{false};
    bool console_ = false;
    HANDLE finished_ = nullptr;
    HANDLE thread_ = nullptr;
};

// The delay before anything is shown, in milliseconds: an unpack that ends sooner shows nothing.
inline constexpr DWORD ProgressDelayMilliseconds = 500;
// The window's class name, by which tests and tools find it.
inline constexpr wchar_t ProgressWindowClass[] = L"PyxaroOnefileProgress";
