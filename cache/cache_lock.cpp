#include "cache/cache_lock.h"

#include "base/assert.h"
#include "base/buffers.h"

namespace {

constexpr WideChar CacheLockPrefix[] = L"Local\\pyxaro-onefile-";
constexpr std::size_t CacheLockPrefixLength = sizeof CacheLockPrefix / sizeof(WideChar) - 1;
static_assert(CacheLockPrefixLength + 16 + 1 <= CacheLockNameCapacity);
constexpr WideChar InUsePrefix[] = L"Local\\pyxaro-onefile-u-";
static_assert(sizeof InUsePrefix / sizeof(WideChar) - 1 + 16 + 1 <= CacheLockNameCapacity);

// The lock's name with "u-" after the common prefix.
void MakeInUseName(const WideChar* folder, WideChar* name) {
    MakeCacheLockName(folder, name);
    WideChar digits[17];
    for (std::size_t i = 0; i <= 16; ++i) {
        digits[i] = name[CacheLockPrefixLength + i];
    }
    std::size_t n = 0;
    for (; InUsePrefix[n] != 0; ++n) {
        name[n] = InUsePrefix[n];
    }
    for (std::size_t i = 0; i <= 16; ++i) {
        name[n + i] = digits[i];
    }
}

} // namespace

std::uint64_t CacheLockHash(const WideChar* text) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (; *text != 0; ++text) {
        auto unit = static_cast<std::uint16_t>(*text);
        for (int byte = 0; byte < 2; ++byte) {
            hash ^= (unit >> (8 * byte)) & 0xFF;
            hash *= 0x100000001b3u;
        }
    }
    return hash;
}

void MakeCacheLockName(const WideChar* targetDirectory, WideChar* name) {
    // Upper-cased with the invariant locale's simple mapping, which keeps the length. A path of
    // ASCII characters only is folded by hand, with the same result: the locale call costs more
    // than the rest of the lock at start-up. If the call fails, ASCII letters are folded by hand.
    PathBuffer folded{};
    // A target directory is a PathBuffer's text; a build without assertions hashes an empty
    // name for anything longer rather than read past the buffer.
    const bool copied = WideCopy(folded.data(), folded.size(), targetDirectory);
    PYXARO_ASSERT(copied);
    if (!copied) {
        folded[0] = 0;
    }
    int length = static_cast<int>(WideLength(folded.data()));
    bool ascii = true;
    for (int i = 0; i < length; ++i) {
        ascii = ascii && folded[i] < 0x80;
    }
    PathBuffer upper{};
    if (!ascii &&
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, folded.data(), length, upper.data(),
                      static_cast<int>(upper.size() - 1), nullptr, nullptr, 0) == length) {
        upper[length] = 0;
        folded = upper;
    } else {
        for (int i = 0; i < length; ++i) {
            if (folded[i] >= L'a' && folded[i] <= L'z') {
                folded[i] = static_cast<WideChar>(folded[i] - L'a' + L'A');
            }
        }
    }
    std::uint64_t hash = CacheLockHash(folded.data());
    std::size_t n = 0;
    for (; n < CacheLockPrefixLength; ++n) {
        name[n] = CacheLockPrefix[n];
    }
    for (int shift = 60; shift >= 0; shift -= 4) {
        name[n++] = L"0123456789abcdef"[(hash >> shift) & 0xF];
    }
    name[n] = 0;
}

CacheLock::CacheLock(const WideChar* targetDirectory, unsigned long waitMs) {
    WideChar name[CacheLockNameCapacity];
    MakeCacheLockName(targetDirectory, name);
    // No security attributes: the handle is not inheritable, so the child never holds it.
    mutex_ = CreateMutexW(nullptr, FALSE, name);
    if (mutex_ == nullptr) {
        return; // go on without the lock
    }
    for (unsigned long waited = 0;;) {
        DWORD slice = waitMs - waited < CacheLockSliceMs ? waitMs - waited : CacheLockSliceMs;
        DWORD result = WaitForSingleObject(mutex_, slice);
        if (result != WAIT_TIMEOUT) {
            held_ = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
            return;
        }
        waited += slice;
        if (waited >= waitMs) {
            return; // the bound is reached: go on without the lock
        }
    }
}

CacheLock::~CacheLock() {
    if (held_) {
        ReleaseMutex(mutex_);
    }
    if (mutex_ != nullptr) {
        CloseHandle(mutex_);
    }
}

InUseMark::InUseMark(const WideChar* targetDirectory) {
    WideChar name[CacheLockNameCapacity];
    MakeInUseName(targetDirectory, name);
    // No security attributes: the child does not inherit it; the mark ends with the launcher.
    event_ = CreateEventW(nullptr, TRUE, FALSE, name);
}

InUseMark::~InUseMark() {
    if (event_ != nullptr) {
        CloseHandle(event_);
    }
}

bool FolderInUse(const WideChar* folder) {
    WideChar name[CacheLockNameCapacity];
    MakeInUseName(folder, name);
    HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, name);
    if (event != nullptr) {
        CloseHandle(event);
        return true;
    }
    // Only a name that does not exist means no launcher holds it; a name taken by another kind
    // of object, or one that cannot be opened, counts as in use.
    return GetLastError() != ERROR_FILE_NOT_FOUND;
}
