// CRC-32 speed: zlib's crc32 (in 1 GiB pieces, as the launcher called it before) against the
// launcher's ContinueCrc32 (libdeflate's CRC-32), over
//   memory  an in-memory buffer of 88,432,052 bytes (the product's contents), touched before;
//   files   every file below <folder>, each through a read-only mapping of the whole file as
//           ComputeFileChecksum maps it (open, size, mapping, view, CRC, unmap, close): the
//           work of a warm start's checksum pass.
//
//   bench_crc.exe <folder> [rounds]     (default 9 rounds, after one unmeasured round)
//
// Within a round the two functions alternate which goes first. Prints each round's times, then
// the median and fastest time of each, in ms and GB/s (10^9 bytes a second), and the median
// of the ratios zlib / libdeflate within a round. Exit code 1 if the two disagree on any file.
//
// Then, with the launcher's CRC-32 alone, ways of touching the mappings over the same files, one
// after the other within each round: the launcher's way (one view of the whole file) against the
// sequential-scan hint on the open, PrefetchVirtualMemory on the view, and views of 1 MiB and
// 16 MiB; "pages only" reads one byte a page without a checksum (what the mapping costs).
#include <windows.h>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/programs/mapped_file.h"
#include "unpack/crc32.h"

namespace {

constexpr std::uint64_t MemoryBytes = 88'432'052;

std::uint32_t ZlibCrc(const std::uint8_t* bytes, std::uint64_t length) {
    uLong crc = crc32(0, Z_NULL, 0);
    while (length > 0) {
        const uInt piece = length < (1u << 30) ? static_cast<uInt>(length) : (1u << 30);
        crc = crc32(crc, bytes, piece);
        bytes += piece;
        length -= piece;
    }
    return static_cast<std::uint32_t>(crc);
}

std::uint32_t LauncherCrc(const std::uint8_t* bytes, std::uint64_t length) {
    return ContinueCrc32(0, bytes, length);
}

using CrcFunction = std::uint32_t (*)(const std::uint8_t*, std::uint64_t);

void CollectFiles(const std::wstring& folder, std::vector<std::wstring>& files) {
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            CollectFiles(folder + L"\\" + name, files);
        } else {
            files.push_back(folder + L"\\" + name);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// How a file's bytes reach the CRC-32: the launcher's way and the alternatives that keep the
// mapping.
enum class Touch { WholeView, SequentialScan, Prefetch, Views1MiB, Views16MiB, PagesOnly };

struct TouchRow {
    const char* name;
    Touch touch;
};

constexpr TouchRow TouchRows[] = {
    {"whole view (the launcher's way)", Touch::WholeView},
    {"whole view, FILE_FLAG_SEQUENTIAL_SCAN", Touch::SequentialScan},
    {"whole view, PrefetchVirtualMemory", Touch::Prefetch},
    {"views of 1 MiB", Touch::Views1MiB},
    {"views of 16 MiB", Touch::Views16MiB},
    {"whole view, pages only", Touch::PagesOnly},
};

// PrefetchVirtualMemory came with Windows 8; the programs here are built for Windows 7, so it is
// looked up by name and its range type declared here.
struct MemoryRange {
    void* address;
    SIZE_T size;
};
using PrefetchFn = BOOL(WINAPI*)(HANDLE, ULONG_PTR, MemoryRange*, ULONG);
PrefetchFn Prefetch;

// Passes over the mapped file as `touch` says; the CRC continues over views taken piecewise.
std::uint32_t PassOverView(HANDLE mapping, std::uint64_t length, CrcFunction crc, Touch touch) {
    if (touch == Touch::Views1MiB || touch == Touch::Views16MiB) {
        const std::uint64_t piece = touch == Touch::Views1MiB ? 1u << 20 : 16u << 20;
        std::uint32_t value = 0;
        for (std::uint64_t at = 0; at < length; at += piece) {
            const auto n = static_cast<SIZE_T>(std::min(piece, length - at));
            const auto* view = static_cast<const std::uint8_t*>(MapViewOfFile(
                mapping, FILE_MAP_READ, static_cast<DWORD>(at >> 32), static_cast<DWORD>(at), n));
            if (view == nullptr) {
                return 0;
            }
            value = ContinueCrc32(value, view, n);
            UnmapViewOfFile(view);
        }
        return value;
    }
    const auto* view =
        static_cast<const std::uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    if (view == nullptr) {
        return 0;
    }
    std::uint32_t value = 0;
    if (touch == Touch::Prefetch && Prefetch != nullptr) {
        MemoryRange range{const_cast<std::uint8_t*>(view), static_cast<SIZE_T>(length)};
        Prefetch(GetCurrentProcess(), 1, &range, 0);
    }
    if (touch == Touch::PagesOnly) {
        for (std::uint64_t at = 0; at < length; at += 4096) {
            value += view[at];
        }
    } else {
        value = crc(view, length);
    }
    UnmapViewOfFile(view);
    return value;
}

// The CRC of one file through a mapping, 0 when it cannot be mapped; adds its size to *bytes.
std::uint32_t MappedCrc(const std::wstring& path, CrcFunction crc, std::uint64_t* bytes,
                        Touch touch = Touch::WholeView) {
    const DWORD flags = touch == Touch::SequentialScan ? FILE_FLAG_SEQUENTIAL_SCAN : 0;
    return PassOverMappedFile(path.c_str(), flags, [&](HANDLE mapping, std::uint64_t length) {
        *bytes += length;
        return PassOverView(mapping, length, crc, touch);
    });
}

double Now() {
    static LARGE_INTEGER frequency{};
    if (frequency.QuadPart == 0) {
        QueryPerformanceFrequency(&frequency);
    }
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Figures {
    std::vector<double> memoryMs;
    std::vector<double> filesMs;
};

void Summary(const char* what, const std::vector<double>& zlib, const std::vector<double>& fast,
             std::uint64_t bytes) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < zlib.size(); ++i) {
        ratios.push_back(zlib[i] / fast[i]);
    }
    const double zlibMedian = Median(zlib);
    const double fastMedian = Median(fast);
    std::printf("%-7s %.1f MB   zlib median %8.2f ms (%5.2f GB/s), fastest %8.2f ms   "
                "libdeflate median %8.2f ms (%5.2f GB/s), fastest %8.2f ms   "
                "zlib/libdeflate paired median %.2f, range %.2f-%.2f\n",
                what, static_cast<double>(bytes) / 1e6, zlibMedian,
                static_cast<double>(bytes) / zlibMedian / 1e6,
                *std::min_element(zlib.begin(), zlib.end()), fastMedian,
                static_cast<double>(bytes) / fastMedian / 1e6,
                *std::min_element(fast.begin(), fast.end()), Median(ratios),
                *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_crc.exe <folder> [rounds]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, _wtoi(argv[2])) : 9;
    std::vector<std::wstring> files;
    CollectFiles(argv[1], files);
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "no files below the folder\n");
        return 2;
    }

    auto* memory = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, MemoryBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (memory == nullptr) {
        std::fprintf(stderr, "no memory for the buffer\n");
        return 2;
    }
    std::uint32_t state = 1;
    for (std::uint64_t i = 0; i < MemoryBytes; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        memory[i] = static_cast<std::uint8_t>(state);
    }

    const CrcFunction functions[2] = {ZlibCrc, LauncherCrc};
    Figures figures[2];
    std::uint64_t fileBytes = 0;
    bool agree = ZlibCrc(memory, MemoryBytes) == LauncherCrc(memory, MemoryBytes);
    for (int round = -1; round < rounds; ++round) {
        double memoryMs[2] = {};
        double filesMs[2] = {};
        std::vector<std::uint32_t> values[2];
        for (int k = 0; k < 2; ++k) {
            const int f = (round & 1) == 0 ? k : 1 - k;
            double start = Now();
            volatile std::uint32_t sink = functions[f](memory, MemoryBytes);
            (void)sink;
            memoryMs[f] = Now() - start;
            std::uint64_t bytes = 0;
            start = Now();
            for (const std::wstring& path : files) {
                values[f].push_back(MappedCrc(path, functions[f], &bytes));
            }
            filesMs[f] = Now() - start;
            fileBytes = bytes;
        }
        agree = agree && values[0] == values[1];
        if (round < 0) {
            continue; // the unmeasured round: page cache and code warm
        }
        for (int f = 0; f < 2; ++f) {
            figures[f].memoryMs.push_back(memoryMs[f]);
            figures[f].filesMs.push_back(filesMs[f]);
        }
        std::printf("round %d: memory zlib %.2f ms, libdeflate %.2f ms; files zlib %.2f ms, "
                    "libdeflate %.2f ms\n",
                    round + 1, memoryMs[0], memoryMs[1], filesMs[0], filesMs[1]);
    }
    std::printf("%zu files\n", files.size());
    Summary("memory", figures[0].memoryMs, figures[1].memoryMs, MemoryBytes);
    Summary("files", figures[0].filesMs, figures[1].filesMs, fileBytes);

    Prefetch = reinterpret_cast<PrefetchFn>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "PrefetchVirtualMemory")));
    constexpr std::size_t TouchCount = sizeof TouchRows / sizeof TouchRows[0];
    std::vector<double> touchMs[TouchCount];
    for (int round = -1; round < rounds; ++round) {
        std::vector<std::uint32_t> wholeView; // every other way must give the same values
        for (std::size_t t = 0; t < TouchCount; ++t) {
            std::uint64_t bytes = 0;
            std::vector<std::uint32_t> values;
            const double start = Now();
            for (const std::wstring& path : files) {
                values.push_back(MappedCrc(path, LauncherCrc, &bytes, TouchRows[t].touch));
            }
            const double ms = Now() - start;
            if (TouchRows[t].touch == Touch::WholeView) {
                wholeView = values;
            } else if (TouchRows[t].touch != Touch::PagesOnly) {
                agree = agree && values == wholeView;
            }
            if (round >= 0) {
                touchMs[t].push_back(ms);
            }
        }
    }
    std::printf("mapping, with the launcher's CRC-32 (PrefetchVirtualMemory %s): median and "
                "fastest pass in ms\n",
                Prefetch != nullptr ? "present" : "absent");
    for (std::size_t t = 0; t < TouchCount; ++t) {
        std::printf("  %-40s %8.2f %8.2f\n", TouchRows[t].name, Median(touchMs[t]),
                    *std::min_element(touchMs[t].begin(), touchMs[t].end()));
    }
    if (!agree) {
        std::printf("the CRC-32 values DISAGREE (zlib against libdeflate, or between the ways of "
                    "touching the mappings)\n");
        return 1;
    }
    return 0;
}
