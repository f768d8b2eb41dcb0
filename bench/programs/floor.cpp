// The floor of a start: only the work that no launcher of this design can avoid, against which
// the launcher's start-up times are set. Linked, like a launcher, with one Payload block in its
// read-only data (the same .incbin), the same zstd decoder, the launcher's CRC-32 code and the
// same system DLLs.
//
//   floor.exe decode <dir> <child>  decode the frame through a 131072-byte window, then start
//                                   <child>
//   floor.exe write <dir>           also write every file into <dir> (expected empty) in chunks
//                                   of at most 32768 bytes, then start the first file
//   floor.exe check <dir>           also checksum every file already in <dir> through a
//                                   read-only mapping, write those that differ, then start the
//                                   first file
//   floor.exe check-read <dir>      the same, each file checked by reading it instead (open,
//                                   read, close): the floor of a repair start
//   floor.exe index <dir> [threads] no decoding: read the names, sizes and checksums from the
//                                   launcher's entry index (carried the same way), checksum
//                                   every file in <dir> through a mapping with the same CRC
//                                   code, then start the first file (exit 2 if one differs):
//                                   the floor of a warm start
//   floor.exe index-read <dir> [threads]
//                                   the same, each file opened, read into a buffer, checksummed
//                                   and closed: the fewest calls per file
//
// With [threads] (default 1; 0 for one per processor) the index modes share the files among
// that many threads, each taking the next file in archive order.
//
// Bytes are taken straight from the decoder's window: names and fields are parsed in place, and
// contents are written from the window itself (a chunk ends at 32768 bytes, at the end of the
// file or at the end of the window, whichever comes first), so nothing is copied. Directories
// are created once each. Every failure ends the program with exit code 2.
#include <windows.h>

#include <shellapi.h>

#include <zstd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "bench/programs/mapped_file.h"
#include "unpack/crc32.h"

extern "C" const std::uint8_t PyxaroPayload[];
extern "C" const std::uint64_t PyxaroPayloadLength;
extern "C" const std::uint8_t PyxaroIndex[];
extern "C" const std::uint64_t PyxaroIndexLength;

namespace {

constexpr std::size_t WindowSize = 131072;
constexpr std::size_t ChunkLimit = 32768;
constexpr std::size_t PathLimit = 4096;
// The buffer that a file is read into for its checksum: one read for most files of a package
// tree, a few for the largest.
constexpr std::size_t ReadBufferSize = 262144;
// Directories made, remembered by a 64-bit hash of their path (open addressing): room for the
// thousands of folders of a package tree.
constexpr std::size_t DirectorySlots = 16384;
static_assert((DirectorySlots & (DirectorySlots - 1)) == 0);
// Records of the entry index that the index modes hold at once.
constexpr std::size_t RecordLimit = 65536;
constexpr int ThreadLimit = 64;

enum class Mode { Decode, Write, Check, CheckRead, Index, IndexRead };

[[noreturn]] void Fail() {
    ExitProcess(2);
}

struct Output {
    Mode mode = Mode::Decode;
    wchar_t path[PathLimit] = {};
    std::size_t directoryLength = 0; // the target directory and its backslash
    wchar_t firstPath[PathLimit] = {};
    std::uint64_t madeDirectories[DirectorySlots] = {}; // hashes; 0 is a free slot
    std::size_t madeCount = 0;
    HANDLE file = INVALID_HANDLE_VALUE;
    std::uint8_t* readBuffer = nullptr; // check-read
};

Output State;

// True the first time a directory is seen.
bool FirstSight(const wchar_t* path, std::size_t length) {
    std::uint64_t hash = 0xCBF29CE484222325u; // FNV-1a
    for (std::size_t i = 0; i < length; ++i) {
        hash = (hash ^ static_cast<std::uint16_t>(path[i])) * 0x100000001B3u;
    }
    hash += hash == 0;
    for (std::size_t slot = hash & (DirectorySlots - 1);;
         slot = (slot + 1) & (DirectorySlots - 1)) {
        if (State.madeDirectories[slot] == hash) {
            return false;
        }
        if (State.madeDirectories[slot] == 0) {
            if (++State.madeCount > DirectorySlots / 2) {
                Fail(); // far more folders than any package tree here
            }
            State.madeDirectories[slot] = hash;
            return true;
        }
    }
}

void MakeParents() {
    // Creates every directory of the path below the target directory, each once.
    for (std::size_t i = State.directoryLength; State.path[i] != 0; ++i) {
        if (State.path[i] != L'\\') {
            continue;
        }
        if (FirstSight(State.path, i)) {
            State.path[i] = 0;
            CreateDirectoryW(State.path, nullptr);
            State.path[i] = L'\\';
        }
    }
}

// Whether the file holds what its record says, through a read-only mapping of the whole file.
// An empty file cannot be mapped: a record of size 0 asks only that the file exist and be empty,
// with the calls of the mapping's way up to the size.
bool MappedMatches(const wchar_t* path, std::uint64_t size, std::uint32_t stored) {
    if (size == 0) {
        HANDLE file =
            CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return false;
        }
        LARGE_INTEGER found{};
        const bool empty = GetFileSizeEx(file, &found) && found.QuadPart == 0;
        CloseHandle(file);
        return empty;
    }
    return stored == PassOverMappedFile(path, 0, [](HANDLE mapping, std::uint64_t length) {
               const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
               if (view == nullptr) {
                   return std::uint32_t{0};
               }
               // The launcher's own CRC-32 function and rule for a CRC-32 of 0.
               const std::uint32_t result = StoredChecksum(
                   ContinueCrc32(0, static_cast<const std::uint8_t*>(view), length), length);
               UnmapViewOfFile(view);
               return result;
           });
}

// Whether the file holds what its record says, by reading it: one read asks for a byte beyond
// the recorded size, so that a file of the recorded size takes one read when it fits the
// buffer, and a longer one shows.
bool ReadMatches(const wchar_t* path, std::uint64_t size, std::uint32_t stored,
                 std::uint8_t* buffer) {
    HANDLE file =
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    std::uint32_t crc = 0;
    std::uint64_t got = 0;
    bool sound = true;
    for (;;) {
        const std::uint64_t left = size - got + 1;
        const DWORD want = static_cast<DWORD>(left < ReadBufferSize ? left : ReadBufferSize);
        DWORD read = 0;
        if (!ReadFile(file, buffer, want, &read, nullptr) || got + read > size) {
            sound = false;
            break;
        }
        crc = ContinueCrc32(crc, buffer, read);
        got += read;
        if (read < want) {
            break; // the end of the file
        }
    }
    CloseHandle(file);
    return sound && got == size && StoredChecksum(crc, size) == stored;
}

// Called when a record's name, size and checksum are known: opens the output, if any.
void BeginEntry(std::uint64_t size, std::uint32_t stored) {
    if (State.firstPath[0] == 0) {
        std::wcscpy(State.firstPath, State.path);
    }
    if (State.mode == Mode::Check && MappedMatches(State.path, size, stored)) {
        return;
    }
    if (State.mode == Mode::CheckRead && ReadMatches(State.path, size, stored, State.readBuffer)) {
        return;
    }
    // Into an empty folder every directory is made first; into a filled one a file is opened
    // first and its directories made only when they are missing.
    if (State.mode == Mode::Write) {
        MakeParents();
    }
    State.file = CreateFileW(State.path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0,
                             nullptr);
    if (State.file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PATH_NOT_FOUND &&
        State.mode != Mode::Write) {
        MakeParents();
        State.file = CreateFileW(State.path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                 CREATE_ALWAYS, 0, nullptr);
    }
    if (State.file == INVALID_HANDLE_VALUE) {
        Fail();
    }
}

void EndEntry() {
    if (State.file != INVALID_HANDLE_VALUE) {
        CloseHandle(State.file);
        State.file = INVALID_HANDLE_VALUE;
    }
}

// The archive parser, fed window after window.
struct Parser {
    enum class Field { Name, Size, Checksum, Contents, Done } field = Field::Name;
    std::size_t nameLength = 0;
    std::uint8_t unit[2] = {};
    int unitFill = 0;
    std::uint8_t number[8] = {};
    int numberFill = 0;
    std::uint64_t size = 0;
    std::uint64_t left = 0;
};

Parser P;

void Feed(const std::uint8_t* data, std::size_t length) {
    while (length > 0 && P.field != Parser::Field::Done) {
        switch (P.field) {
        case Parser::Field::Name:
            P.unit[P.unitFill++] = *data++;
            --length;
            if (P.unitFill == 2) {
                P.unitFill = 0;
                wchar_t c = static_cast<wchar_t>(P.unit[0] | (P.unit[1] << 8));
                if (State.directoryLength + P.nameLength + 1 >= PathLimit) {
                    Fail();
                }
                State.path[State.directoryLength + P.nameLength] = c;
                if (c == 0) {
                    P.field = P.nameLength == 0 ? Parser::Field::Done : Parser::Field::Size;
                    P.nameLength = 0;
                } else {
                    ++P.nameLength;
                }
            }
            break;
        case Parser::Field::Size:
        case Parser::Field::Checksum: {
            int want = P.field == Parser::Field::Size ? 8 : 4;
            while (length > 0 && P.numberFill < want) {
                P.number[P.numberFill++] = *data++;
                --length;
            }
            if (P.numberFill == want) {
                P.numberFill = 0;
                std::uint64_t value = 0;
                std::memcpy(&value, P.number, static_cast<std::size_t>(want));
                if (P.field == Parser::Field::Size) {
                    P.size = value;
                    P.field = Parser::Field::Checksum;
                } else {
                    if (State.mode != Mode::Decode) {
                        BeginEntry(P.size, static_cast<std::uint32_t>(value));
                    }
                    P.left = P.size;
                    P.field = Parser::Field::Contents;
                }
            }
            break;
        }
        case Parser::Field::Contents: {
            std::size_t n = P.left < length ? static_cast<std::size_t>(P.left) : length;
            if (State.file != INVALID_HANDLE_VALUE) {
                for (std::size_t done = 0; done < n;) {
                    DWORD chunk = static_cast<DWORD>(n - done < ChunkLimit ? n - done : ChunkLimit);
                    DWORD written = 0;
                    if (!WriteFile(State.file, data + done, chunk, &written, nullptr)) {
                        Fail();
                    }
                    done += chunk;
                }
            }
            data += n;
            length -= n;
            P.left -= n;
            break;
        }
        case Parser::Field::Done:
            break;
        }
        if (P.field == Parser::Field::Contents && P.left == 0) {
            EndEntry();
            P.field = Parser::Field::Name;
        }
    }
}

// The warm start's floors. The records of the entry index (a 48-byte header, then name units
// to a 0 unit, 8-byte size, 4-byte checksum; a 0 unit ends them) are read first; then threads
// take them one after the other and check each file in place.
struct Record {
    std::uint64_t nameAt; // the first name unit, in the index
    std::size_t nameUnits;
    std::uint64_t size;
    std::uint32_t stored;
};

Record Records[RecordLimit];
std::size_t RecordCount = 0;

void ReadIndex() {
    std::uint64_t at = 48;
    auto take = [&](void* out, std::uint64_t count) {
        if (count > PyxaroIndexLength || at > PyxaroIndexLength - count) {
            Fail();
        }
        std::memcpy(out, PyxaroIndex + at, count);
        at += count;
    };
    for (;;) {
        Record record{at, 0, 0, 0};
        for (;; ++record.nameUnits) {
            std::uint16_t unit = 0;
            take(&unit, 2);
            if (unit == 0) {
                break;
            }
        }
        if (record.nameUnits == 0) {
            return;
        }
        if (RecordCount == RecordLimit || State.directoryLength + record.nameUnits >= PathLimit) {
            Fail();
        }
        take(&record.size, 8);
        take(&record.stored, 4);
        Records[RecordCount++] = record;
    }
}

struct Worker {
    wchar_t path[PathLimit];
    std::uint8_t* buffer;
};

Worker Workers[ThreadLimit];
volatile LONG NextRecord = -1;
volatile LONG Differs = 0;

// Copies a record's name behind the target directory in path.
void RecordPath(const Record& record, wchar_t* path) {
    for (std::size_t n = 0; n < record.nameUnits; ++n) {
        std::uint16_t unit = 0;
        std::memcpy(&unit, PyxaroIndex + record.nameAt + 2 * n, 2);
        path[State.directoryLength + n] = static_cast<wchar_t>(unit);
    }
    path[State.directoryLength + record.nameUnits] = 0;
}

DWORD WINAPI CheckRecords(void* parameter) {
    Worker& worker = *static_cast<Worker*>(parameter);
    std::memcpy(worker.path, State.path, State.directoryLength * sizeof(wchar_t));
    for (;;) {
        const LONG next = InterlockedIncrement(&NextRecord);
        if (next < 0 || static_cast<std::size_t>(next) >= RecordCount) {
            return 0;
        }
        const Record& record = Records[next];
        RecordPath(record, worker.path);
        const bool same = State.mode == Mode::IndexRead
                              ? ReadMatches(worker.path, record.size, record.stored, worker.buffer)
                              : MappedMatches(worker.path, record.size, record.stored);
        if (!same) {
            InterlockedExchange(&Differs, 1);
        }
    }
}

void CheckIndex(int threads) {
    ReadIndex();
    if (RecordCount == 0) {
        Fail();
    }
    HANDLE handles[ThreadLimit] = {};
    for (int t = 0; t < threads; ++t) {
        Workers[t].buffer = static_cast<std::uint8_t*>(std::malloc(ReadBufferSize));
        if (Workers[t].buffer == nullptr) {
            Fail();
        }
        // The first share of the work is the main thread's own.
        if (t > 0) {
            handles[t] = CreateThread(nullptr, 65536, CheckRecords, &Workers[t], 0, nullptr);
            if (handles[t] == nullptr) {
                Fail();
            }
        }
    }
    CheckRecords(&Workers[0]);
    for (int t = 1; t < threads; ++t) {
        WaitForSingleObject(handles[t], INFINITE);
        CloseHandle(handles[t]);
    }
    for (int t = 0; t < threads; ++t) {
        std::free(Workers[t].buffer);
    }
    if (Differs != 0) {
        Fail();
    }
    RecordPath(Records[0], State.firstPath);
    std::memcpy(State.firstPath, State.path, State.directoryLength * sizeof(wchar_t));
}

void StartChild(const wchar_t* program) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program, nullptr, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        Fail();
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr || count < 3) {
        Fail();
    }
    if (std::wcscmp(arguments[1], L"write") == 0) {
        State.mode = Mode::Write;
    } else if (std::wcscmp(arguments[1], L"check") == 0) {
        State.mode = Mode::Check;
    } else if (std::wcscmp(arguments[1], L"check-read") == 0) {
        State.mode = Mode::CheckRead;
    } else if (std::wcscmp(arguments[1], L"index") == 0) {
        State.mode = Mode::Index;
    } else if (std::wcscmp(arguments[1], L"index-read") == 0) {
        State.mode = Mode::IndexRead;
    } else if (std::wcscmp(arguments[1], L"decode") != 0 || count < 4) {
        Fail();
    }
    std::size_t length = std::wcslen(arguments[2]);
    if (length + 2 >= PathLimit) {
        Fail();
    }
    std::wcscpy(State.path, arguments[2]);
    State.path[length] = L'\\';
    State.directoryLength = length + 1;
    if (State.mode == Mode::Write) {
        CreateDirectoryW(arguments[2], nullptr); // "an empty folder": made here, like the cache
    }

    if (State.mode == Mode::Index || State.mode == Mode::IndexRead) {
        int threads = count > 3 ? _wtoi(arguments[3]) : 1;
        if (threads == 0) {
            threads = static_cast<int>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
        }
        if (threads < 1 || threads > ThreadLimit) {
            Fail();
        }
        CheckIndex(threads);
        StartChild(State.firstPath);
        LocalFree(arguments);
        return 0;
    }
    if (State.mode == Mode::CheckRead) {
        State.readBuffer = static_cast<std::uint8_t*>(std::malloc(ReadBufferSize));
        if (State.readBuffer == nullptr) {
            Fail();
        }
    }

    auto* window = static_cast<std::uint8_t*>(std::malloc(WindowSize));
    ZSTD_DCtx* decoder = ZSTD_createDCtx();
    if (window == nullptr || decoder == nullptr) {
        Fail();
    }
    // The block: three header bytes, then the frame (followed by padding and the trailer).
    ZSTD_inBuffer input{PyxaroPayload + 3, PyxaroPayloadLength - 3, 0};
    while (true) {
        ZSTD_outBuffer output{window, WindowSize, 0};
        std::size_t result = ZSTD_decompressStream(decoder, &output, &input);
        if (ZSTD_isError(result)) {
            Fail();
        }
        if (State.mode != Mode::Decode) {
            Feed(window, output.pos);
        }
        if (result == 0) {
            break; // the frame has ended and everything it held has been handed out
        }
        if (output.pos == 0 && input.pos == input.size) {
            Fail(); // the block ends inside the frame
        }
    }
    if (State.mode != Mode::Decode && P.field != Parser::Field::Done) {
        Fail();
    }
    ZSTD_freeDCtx(decoder);
    std::free(window);

    StartChild(State.mode == Mode::Decode ? arguments[3] : State.firstPath);
    LocalFree(arguments);
    return 0;
}
