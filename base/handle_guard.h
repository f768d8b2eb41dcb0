// A scoped owner for a Win32 handle: closed once, when the guard goes out of scope.
#pragma once

#include <windows.h>

class HandleGuard {
  public:
    explicit HandleGuard(HANDLE handle) : handle_(handle) {}
    HandleGuard(const HandleGuard&) = delete;
    HandleGuard& operator=(const HandleGuard&) = delete;
    ~HandleGuard() {
        if (valid()) {
            CloseHandle(handle_);
        }
    }

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

  private:
    HANDLE handle_;
};

// Whether the open handle is a reparse point (a link of any kind) itself. Only the attributes
// are asked for: GetFileInformationByHandle would also fetch the volume's serial number, which
// Wine answers by a round trip to its mount manager, about a third of a millisecond per file
// in a warm start's checksum pass. A handle without attributes (a device) is no link.
inline bool IsReparsePointHandle(HANDLE handle) {
    FILE_ATTRIBUTE_TAG_INFO information{};
    return GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &information,
                                        sizeof information) != 0 &&
           (information.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
