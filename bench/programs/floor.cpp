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
//   floor.exe index <dir>           no decoding: read the names, sizes and checksums from the
//                                   launcher's entry index (carried the same way), checksum
//                                   every file in <dir> through a mapping with the same CRC
//                                   code, then start the first file (exit 2 if one differs):
//                                   the floor of a warm start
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

enum class Mode { Decode, Write, Check, Index };

[[noreturn]] void Fail() {
    ExitProcess(2);
}

struct Output {
    Mode mode = Mode::Decode;
    wchar_t path[PathLimit] = {};
    std::size_t directoryLength = 0; // the target directory and its backslash
    wchar_t firstPath[PathLimit] = {};
    wchar_t madeDirectories[64][PathLimit / 8] = {};
    int madeCount = 0;
    HANDLE file = INVALID_HANDLE_VALUE;
};

Output State;

void MakeParents() {
    // Creates every directory of the path below the target directory, each once.
    for (std::size_t i = State.directoryLength; State.path[i] != 0; ++i) {
        if (State.path[i] != L'\\') {
            continue;
        }
        State.path[i] = 0;
        bool known = false;
        for (int k = 0; k < State.madeCount && !known; ++k) {
            known = std::wcscmp(State.madeDirectories[k], State.path) == 0;
        }
        if (!known) {
            CreateDirectoryW(State.path, nullptr);
            if (State.madeCount < 64 && std::wcslen(State.path) < PathLimit / 8) {
                std::wcscpy(State.madeDirectories[State.madeCount++], State.path);
            }
        }
        State.path[i] = L'\\';
    }
}

std::uint32_t MappedChecksum(const wchar_t* path) {
    return PassOverMappedFile(path, 0, [](HANDLE mapping, std::uint64_t length) -> std::uint32_t {
        const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
        if (view == nullptr) {
            return 0;
        }
        // The launcher's own CRC-32 function and rule for a CRC-32 of 0.
        const std::uint32_t result = StoredChecksum(
            ContinueCrc32(0, static_cast<const std::uint8_t*>(view), length), length);
        UnmapViewOfFile(view);
        return result;
    });
}

// Called when a record's name, size and checksum are known: opens the output, if any.
void BeginEntry(std::uint32_t stored) {
    if (State.firstPath[0] == 0) {
        std::wcscpy(State.firstPath, State.path);
    }
    if (State.mode == Mode::Check && MappedChecksum(State.path) == stored) {
        return;
    }
    MakeParents();
    State.file = CreateFileW(State.path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0,
                             nullptr);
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
                        BeginEntry(static_cast<std::uint32_t>(value));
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

// The warm start's floor: the records of the entry index (a 48-byte header, then name units to
// a 0 unit, 8-byte size, 4-byte checksum; a 0 unit ends them), each file checksummed in place.
void CheckIndex() {
    std::uint64_t at = 48;
    auto take = [&](void* out, std::uint64_t count) {
        if (count > PyxaroIndexLength || at > PyxaroIndexLength - count) {
            Fail();
        }
        std::memcpy(out, PyxaroIndex + at, count);
        at += count;
    };
    for (;;) {
        std::size_t n = 0;
        for (;; ++n) {
            std::uint16_t unit = 0;
            take(&unit, 2);
            if (State.directoryLength + n + 1 >= PathLimit) {
                Fail();
            }
            State.path[State.directoryLength + n] = static_cast<wchar_t>(unit);
            if (unit == 0) {
                break;
            }
        }
        if (n == 0) {
            return;
        }
        std::uint64_t size = 0;
        std::uint32_t stored = 0;
        take(&size, 8);
        take(&stored, 4);
        if (State.firstPath[0] == 0) {
            std::wcscpy(State.firstPath, State.path);
        }
        if (MappedChecksum(State.path) != stored && !(stored == 0 && size == 0)) {
            Fail();
        }
    }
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
    } else if (std::wcscmp(arguments[1], L"index") == 0) {
        State.mode = Mode::Index;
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

    if (State.mode == Mode::Index) {
        CheckIndex();
        StartChild(State.firstPath);
        LocalFree(arguments);
        return 0;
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
