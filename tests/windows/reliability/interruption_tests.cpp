// A cold unpack ended from outside with TerminateProcess at 20 different moments: as soon as
// the launcher holds the cache lock, then each time one more part of the ~10 MB archive has begun
// to appear on disk. Whatever the moment, the child was not started, and the next run leaves every
// file byte-identical to the archive and then starts the child.
//
// The test keeps a handle to the cache lock of each folder open, so the lock that a terminated
// launcher held outlives it as an abandoned mutex; the next run must take it all the same.
#include <gtest/gtest.h>

#include <thread>

#include "reliability.h"
#include "cache/cache_lock.h"

namespace pyxaro::test {
namespace {

TEST(Interruption, TerminatedUnpackIsRepairedByTheNextRun) {
    const std::vector<std::wstring> names = BigEntries();
    constexpr int Moments = 20;
    for (int moment = 0; moment < Moments; ++moment) {
        // Moment 0 ends the launcher once it holds the lock; moment m waits until entry 8m
        // has begun to appear (the entries after the probe are 160 files of 40 to 90 KB).
        std::size_t awaited = moment == 0 ? 0 : static_cast<std::size_t>(8 * moment);
        SCOPED_TRACE("moment " + std::to_string(moment));
        TempDir dir;
        Installed launcher = Install(dir.path(), BigLauncher);
        WideChar lockName[CacheLockNameCapacity];
        MakeCacheLockName(FullPath(launcher.cache).c_str(), lockName);
        HANDLE lock = CreateMutexW(nullptr, FALSE, lockName);
        ASSERT_NE(lock, nullptr);

        fs::path output = dir.path() / L"probe.txt";
        auto env = Environment({{L"PROBE_OUTPUT", output.wstring()}});
        PROCESS_INFORMATION process = StartProcess(LaunchOptions(launcher, env));
        bool ended = false;
        if (awaited == 0) {
            // The launcher holds the cache lock before it looks at any file. Waiting for that
            // also keeps the test from ending a process that is still starting up, which can
            // leave it stuck under Wine.
            while (WaitForSingleObject(lock, 0) == WAIT_OBJECT_0) {
                ReleaseMutex(lock);
                if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) {
                    ended = true;
                    break;
                }
                std::this_thread::yield();
            }
        } else {
            fs::path target = launcher.cache / names[awaited];
            while (!Exists(target)) {
                if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) {
                    ended = true; // finished before the moment came
                    break;
                }
                std::this_thread::yield();
            }
        }
        TerminateProcess(process.hProcess, 0xDEAD);
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        ASSERT_FALSE(ended) << "the unpack finished before entry " << awaited << " appeared";
        EXPECT_EQ(code, 0xDEADu);
        EXPECT_FALSE(Exists(output)) << "a child started before the unpack was complete";

        ProcessResult result = RunInstalled(launcher, {{L"PROBE_OUTPUT", output.wstring()}});
        EXPECT_EQ(result.exitCode, 0u) << result.err;
        EXPECT_TRUE(Exists(output));
        EXPECT_EQ(DifferingFiles(launcher.cache, BigApp(), names), std::vector<std::wstring>{});
        CloseHandle(lock);
    }
}

} // namespace
} // namespace pyxaro::test
