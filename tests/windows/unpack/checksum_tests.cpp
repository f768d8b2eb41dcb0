// ComputeFileChecksum against real files: what counts as "no usable file", the reserved value 0,
// sharing with other handles, and a file of more than 4 GiB.
#include <windows.h>
#include <winioctl.h>

#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "test_process.h"
#include "unpack/cache_files.h"

namespace pyxaro::test {
namespace {

namespace fs = std::filesystem;

std::uint32_t Checksum(const fs::path& path) {
    return ComputeFileChecksum(path.c_str());
}

std::uint32_t Crc(const std::string& bytes) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Ten bytes whose CRC-32 comes out as 0.
const std::string ZeroCrcBytes("pyxaro\x98\x6a\x61\x04", 10);

TEST(ComputeFileChecksum, ValueForEachKindOfPath) {
    ASSERT_EQ(Crc(ZeroCrcBytes), 0u);
    TempDir dir;
    WriteFileBytes(dir.path() / "empty", "");
    WriteFileBytes(dir.path() / "zero-crc", ZeroCrcBytes);
    WriteFileBytes(dir.path() / "text", "hello, world\n");
    ASSERT_TRUE(CreateDirectoryW((dir.path() / "folder").c_str(), nullptr));
    struct Case {
        fs::path path;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {dir.path() / "missing", 0},
        {dir.path() / "no-such-folder" / "file", 0},
        {dir.path() / "empty", 0},
        {dir.path() / "folder", 0},
        {dir.path() / "zero-crc", 1}, // a readable file never gives the reserved 0
        {dir.path() / "text", Crc("hello, world\n")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Checksum(c.path), c.expected) << c.path.string();
    }
}

// Another handle's sharing decides: the checksum opens for reading and lets others read, write
// and delete, so only a holder that refuses readers makes the file unusable.
TEST(ComputeFileChecksum, FileHeldOpenByAnotherHandle) {
    TempDir dir;
    const fs::path path = dir.path() / "held";
    const std::string bytes = "contents of a file that someone else has open";
    WriteFileBytes(path, bytes);
    struct Case {
        DWORD access;
        DWORD share;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {GENERIC_WRITE, 0, 0},
        {GENERIC_READ, 0, 0},
        {GENERIC_WRITE, FILE_SHARE_READ, Crc(bytes)},
        {GENERIC_READ | DELETE, FILE_SHARE_READ, Crc(bytes)},
    };
    for (const Case& c : cases) {
        HANDLE other = CreateFileW(path.c_str(), c.access, c.share, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        EXPECT_EQ(Checksum(path), c.expected) << "access " << c.access << ", share " << c.share;
        CloseHandle(other);
    }
    EXPECT_EQ(Checksum(path), Crc(bytes));
}

// CRC-32 of `count` zero bytes, built from 1 MiB pieces with crc32_combine.
std::uint32_t ZeroCrc(std::uint32_t crc, std::uint64_t count) {
    constexpr std::uint64_t Piece = 1u << 20;
    const std::vector<Bytef> zeros(Piece, 0);
    const uLong pieceCrc = crc32(0, zeros.data(), Piece);
    for (; count >= Piece; count -= Piece) {
        crc = static_cast<std::uint32_t>(crc32_combine(crc, pieceCrc, Piece));
    }
    return static_cast<std::uint32_t>(crc32(crc, zeros.data(), static_cast<uInt>(count)));
}

// A sparse file of 4 GiB and a few bytes, with data at both ends: a size cut to 32 bits, or a
// single crc32 call with the length cut to 32 bits, would see only the first few bytes.
TEST(ComputeFileChecksum, FileOfMoreThanFourGiBIsTakenWhole) {
    TempDir dir;
    const fs::path path = dir.path() / "large";
    const std::string head = "head of the file";
    const std::string tail = "tail!";
    const std::uint64_t tailAt = std::uint64_t{4} << 30;
    {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        // Sparse where the file system allows it, so that the gap takes no disk space.
        DWORD returned = 0;
        DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
        DWORD written = 0;
        bool ok = WriteFile(file, head.data(), static_cast<DWORD>(head.size()), &written, nullptr);
        LARGE_INTEGER at{};
        at.QuadPart = static_cast<LONGLONG>(tailAt);
        ok = ok && SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
             WriteFile(file, tail.data(), static_cast<DWORD>(tail.size()), &written, nullptr);
        CloseHandle(file);
        ASSERT_TRUE(ok);
    }
    std::uint32_t expected = ZeroCrc(Crc(head), tailAt - head.size());
    expected = static_cast<std::uint32_t>(crc32_combine(expected, Crc(tail), tail.size()));
    EXPECT_EQ(Checksum(path), expected);
}

} // namespace
} // namespace pyxaro::test
