// While extraction writes a file, no reader sees half of it under the entry's name: the file is
// written under a temporary name and appears whole. Extraction runs in this process over a
// block written here, with a thread that keeps trying to open the file for reading with the
// most permissive share mode.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <memory>

#include "block_writer.h"
#include "payload/reader.h"
#include "reliability.h"
#include "unpack/cache_files.h"
#include "unpack/directories.h"
#include "unpack/extraction.h"

namespace pyxaro::test {
namespace {

TEST(Sharing, AFileBeingWrittenIsNeverSeenInPart) {
    TempDir dir;
    // 16 MiB in 512 writes of 32 KiB: long enough for the reader to meet the file open.
    std::string contents(16 << 20, '\0');
    for (std::size_t i = 0; i < contents.size(); ++i) {
        contents[i] = static_cast<char>(i * 2654435761u >> 24);
    }
    const std::string block = WrapBlock(RawFrame(EncodeArchive({{L"big.bin", contents}})));
    auto state = std::make_unique<LaunchState>();
    ASSERT_TRUE(
        WideCopy(state->targetDirectory.data(), PathCapacity, FullPath(dir.path()).c_str()));
    const fs::path file = dir.path() / L"big.bin";

    std::atomic<bool> done{false};
    int missing = 0;
    LONGLONG partial = -1; // the size a reader saw short of the whole, if one ever did
    std::thread reader([&] {
        while (!done.load()) {
            HANDLE h = CreateFileW(file.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
            if (h == INVALID_HANDLE_VALUE) {
                missing += GetLastError() == ERROR_FILE_NOT_FOUND ? 1 : 0;
                continue;
            }
            LARGE_INTEGER size{};
            GetFileSizeEx(h, &size);
            CloseHandle(h);
            if (size.QuadPart < static_cast<LONGLONG>(contents.size()) && partial < 0) {
                partial = size.QuadPart;
            }
        }
    });
    PayloadReader payload;
    payload.Open(reinterpret_cast<const std::uint8_t*>(block.data()), block.size());
    auto directories = std::make_unique<CacheDirectories>(state->targetDirectory);
    directories->CheckTarget();
    CacheFiles files(*directories);
    auto piece = std::make_unique<ArchivePiece>();
    ExtractEntries(payload, *state, files, *piece);
    payload.Close();
    done.store(true);
    reader.join();

    EXPECT_EQ(partial, -1) << "a reader opened the file while it was written";
    EXPECT_GT(missing, 0) << "the reader never looked while the file was written";
    EXPECT_TRUE(ReadFileBytes(file) == contents);
}

} // namespace
} // namespace pyxaro::test
