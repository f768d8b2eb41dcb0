// How the checksum pass of a warm start is best fed from a file: the launcher's way (one
// read-only view of the whole file) against the alternatives that keep the mapping, over every
// file below a folder, all in one process so that only the pass itself is timed.
//
//   bench_touch.exe <folder> [rounds]
//
// The variants run one after the other within each round; the table gives the median and the
// fastest pass of each in ms. "pages only" touches one byte per page without a checksum (what
// the mapping costs), "checksum only" runs the checksum over one buffer in memory of the
// largest file's size as often as the files' bytes need (what the checksum costs).
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "unpack/crc32.h"

namespace {

enum class Variant { WholeView, SequentialScan, Prefetch, Views1MiB, Views16MiB, PagesOnly };

struct Row {
    const char* name;
    Variant variant;
};

constexpr Row Rows[] = {
    {"whole view (the launcher's way)", Variant::WholeView},
    {"whole view, FILE_FLAG_SEQUENTIAL_SCAN", Variant::SequentialScan},
    {"whole view, PrefetchVirtualMemory", Variant::Prefetch},
    {"views of 1 MiB", Variant::Views1MiB},
    {"views of 16 MiB", Variant::Views16MiB},
    {"whole view, pages only", Variant::PagesOnly},
};

std::vector<std::wstring> Files;

void Collect(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            Collect(folder + L"\\" + name);
        } else {
            Files.push_back(folder + L"\\" + name);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// PrefetchVirtualMemory came with Windows 8; the programs here are built for Windows 7, so it is
// looked up by name and its range type declared here.
struct MemoryRange {
    void* address;
    SIZE_T size;
};
using PrefetchFn = BOOL(WINAPI*)(HANDLE, ULONG_PTR, MemoryRange*, ULONG);
PrefetchFn Prefetch;

std::uint32_t PassOverFile(const std::wstring& path, Variant variant) {
    DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    if (variant == Variant::SequentialScan) {
        flags |= FILE_FLAG_SEQUENTIAL_SCAN;
    }
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, flags, nullptr);
    LARGE_INTEGER size{};
    if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size) || size.QuadPart <= 0) {
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
        return 0;
    }
    auto length = static_cast<std::uint64_t>(size.QuadPart);
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    std::uint32_t crc = 0;
    if (variant == Variant::Views1MiB || variant == Variant::Views16MiB) {
        std::uint64_t piece = variant == Variant::Views1MiB ? 1u << 20 : 16u << 20;
        for (std::uint64_t at = 0; at < length; at += piece) {
            auto n = static_cast<SIZE_T>(std::min(piece, length - at));
            auto* view = static_cast<const std::uint8_t*>(MapViewOfFile(
                mapping, FILE_MAP_READ, static_cast<DWORD>(at >> 32), static_cast<DWORD>(at), n));
            crc = ContinueCrc32(crc, view, n);
            UnmapViewOfFile(view);
        }
    } else {
        auto* view =
            static_cast<const std::uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
        if (variant == Variant::Prefetch && Prefetch != nullptr) {
            MemoryRange range{const_cast<std::uint8_t*>(view), static_cast<SIZE_T>(length)};
            Prefetch(GetCurrentProcess(), 1, &range, 0);
        }
        if (variant == Variant::PagesOnly) {
            for (std::uint64_t at = 0; at < length; at += 4096) {
                crc += view[at];
            }
        } else {
            crc = ContinueCrc32(crc, view, length);
        }
        UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
    CloseHandle(file);
    return crc;
}

double Milliseconds(LARGE_INTEGER from, LARGE_INTEGER to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(to.QuadPart - from.QuadPart) /
           static_cast<double>(frequency.QuadPart);
}

void Print(const char* name, std::vector<double> times) {
    std::sort(times.begin(), times.end());
    std::printf("%-40s median %7.1f ms   fastest %7.1f ms\n", name, times[times.size() / 2],
                times[0]);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_touch <folder> [rounds]\n");
        return 2;
    }
    Collect(argv[1]);
    int rounds = argc > 2 ? std::max(1, _wtoi(argv[2])) : 9;
    Prefetch = reinterpret_cast<PrefetchFn>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "PrefetchVirtualMemory")));

    std::uint64_t total = 0;
    std::uint64_t largest = 0;
    for (const std::wstring& path : Files) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
            std::uint64_t n =
                (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
            total += n;
            largest = std::max(largest, n);
        }
    }
    std::vector<std::uint8_t> memory(static_cast<std::size_t>(largest), 0x5a);

    constexpr std::size_t RowCount = sizeof Rows / sizeof Rows[0];
    std::vector<std::vector<double>> times(RowCount + 1);
    std::uint32_t sink = 0;
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t r = 0; r < RowCount; ++r) {
            LARGE_INTEGER from, to;
            QueryPerformanceCounter(&from);
            for (const std::wstring& path : Files) {
                sink ^= PassOverFile(path, Rows[r].variant);
            }
            QueryPerformanceCounter(&to);
            times[r].push_back(Milliseconds(from, to));
        }
        LARGE_INTEGER from, to;
        QueryPerformanceCounter(&from);
        for (std::uint64_t left = total; left > 0;) {
            std::uint64_t n = std::min<std::uint64_t>(left, memory.size());
            sink ^= ContinueCrc32(0, memory.data(), n);
            left -= n;
        }
        QueryPerformanceCounter(&to);
        times[RowCount].push_back(Milliseconds(from, to));
    }
    std::printf("%zu files, %llu bytes, %d rounds; PrefetchVirtualMemory %s (%08x)\n", Files.size(),
                static_cast<unsigned long long>(total), rounds,
                Prefetch != nullptr ? "present" : "absent", sink);
    for (std::size_t r = 0; r < RowCount; ++r) {
        Print(Rows[r].name, times[r]);
    }
    Print("checksum only (a buffer in memory)", times[RowCount]);
    return 0;
}
