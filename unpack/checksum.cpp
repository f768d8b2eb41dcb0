#include <windows.h>

#include "base/handle_guard.h"
#include "unpack/cache_files.h"
#include "unpack/crc32.h"

namespace {

class ViewGuard {
  public:
    explicit ViewGuard(const void* view) : view_(view) {}
    ViewGuard(const ViewGuard&) = delete;
    ViewGuard& operator=(const ViewGuard&) = delete;
    ~ViewGuard() {
        if (view_ != nullptr) {
            UnmapViewOfFile(view_);
        }
    }
    const void* get() const { return view_; }

  private:
    const void* view_;
};

} // namespace

std::uint32_t ComputeFileChecksum(const WideChar* path, const WideChar* expectedFinalPath) {
    // Guards close in reverse order of their making: the view, the mapping, then the file.
    // A link in the file's place is opened itself, not followed, and counts as no file: what
    // it points to is never taken for the application's file (LookAtFile).
    HandleGuard file(CreateFileW(
        path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) {
        return 0;
    }
    // An empty file cannot be mapped and counts as no file.
    const FileFacts facts = LookAtFile(file.get(), expectedFinalPath);
    if (!facts.regular || facts.size == 0) {
        return 0;
    }
    LARGE_INTEGER size{};
    size.QuadPart = static_cast<LONGLONG>(facts.size);
    HandleGuard mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping.valid()) {
        return 0;
    }
    ViewGuard view(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0));
    if (view.get() == nullptr) {
        return 0;
    }
    // Another process may have cut the file short between the size query and the mapping;
    // once the mapping exists the file can no longer be truncated (Windows refuses to while a
    // mapping of it is open), so the size taken now holds for the whole pass. The smaller of
    // the two is what the view covers for certain.
    LARGE_INTEGER mappedSize{};
    if (!GetFileSizeEx(file.get(), &mappedSize)) {
        return 0;
    }
    if (mappedSize.QuadPart < size.QuadPart) {
        size.QuadPart = mappedSize.QuadPart;
    }
    if (size.QuadPart <= 0) {
        return 0;
    }
    const auto length = static_cast<std::uint64_t>(size.QuadPart);
    return StoredChecksum(ContinueCrc32(0, static_cast<const std::uint8_t*>(view.get()), length),
                          length);
}
