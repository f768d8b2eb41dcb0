#include "progress/progress.h"

#include "base/image_kind.h"
#include "progress/display.h"

namespace {

DWORD WINAPI DisplayThread(void* context) {
    const auto& progress = *static_cast<const UnpackProgress*>(context);
    // The delay first: an unpack that ends within it shows nothing.
    if (WaitForSingleObject(progress.FinishedEvent(), ProgressDelayMilliseconds) == WAIT_OBJECT_0) {
        return 0;
    }
    while (!progress.Armed()) {
        if (WaitForSingleObject(progress.FinishedEvent(), 50) == WAIT_OBJECT_0) {
            return 0;
        }
    }
    if (progress.OnConsole()) {
        RunProgressLine(progress);
    } else {
        RunProgressWindow(progress);
    }
    return 0;
}

// Whether standard error is a console, which only a console launcher's can be: a redirected
// stream (a file, a pipe) gets no progress line, so that nothing but the launcher's reports and
// the application's own output ever reaches it.
bool StandardErrorIsConsole() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

} // namespace

void UnpackProgress::Start(const ProgressSettings& settings, std::uint64_t total) {
    if (!settings.enabled || thread_ != nullptr) {
        return;
    }
    settings_ = settings;
    total_ = total;
    console_ = IsConsoleImage();
    if (console_ && !StandardErrorIsConsole()) {
        return;
    }
    // Manual reset: once the unpack has ended, every wait of the display's thread sees it.
    finished_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (finished_ == nullptr) {
        return;
    }
    // A display that cannot be had is no reason to stop a start: without its thread, nothing
    // is shown.
    thread_ = CreateThread(nullptr, 0, DisplayThread, this, 0, nullptr);
    if (thread_ == nullptr) {
        CloseHandle(finished_);
        finished_ = nullptr;
    }
}

void UnpackProgress::Finish() {
    if (thread_ == nullptr) {
        return;
    }
    SetEvent(finished_);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    CloseHandle(finished_);
    thread_ = nullptr;
    finished_ = nullptr;
}

int DoneThousandths(const UnpackProgress& progress) {
    const std::uint64_t total = progress.Total();
    if (total == 0) {
        return -1;
    }
    const std::uint64_t done = progress.Done();
    if (done >= total) {
        return 1000;
    }
    return static_cast<int>(static_cast<double>(done) * 1000.0 / static_cast<double>(total));
}

std::size_t AppendCut(ProgressText& out, const WideChar* text) {
    std::size_t length = WideLength(out.data());
    for (; *text != 0 && length + 1 < out.size(); ++text) {
        out[length++] = *text;
    }
    out[length] = 0;
    return length;
}

void PreparingText(ProgressText& text, const WideChar* product) {
    static constexpr WideChar Before[] = L"Preparing ";
    static constexpr WideChar After[] = L" for its first start";
    static constexpr WideChar Cut[] = L"...";
    constexpr std::size_t Fixed = sizeof Before / 2 + sizeof After / 2 + sizeof Cut / 2;
    static_assert(Fixed < std::tuple_size_v<ProgressText>, "the fixed words fit");
    text[0] = 0;
    AppendCut(text, Before);
    const std::size_t room = text.size() - Fixed;
    if (WideLength(product) > room) {
        std::size_t keep = room;
        // A pair of surrogates stays whole or goes whole.
        if (product[keep - 1] >= 0xD800 && product[keep - 1] <= 0xDBFF) {
            --keep;
        }
        std::size_t length = WideLength(text.data());
        for (std::size_t i = 0; i < keep; ++i) {
            text[length++] = product[i];
        }
        text[length] = 0;
        AppendCut(text, Cut);
    } else {
        AppendCut(text, product);
    }
    AppendCut(text, After);
}
