// Launchers of one build started at the same time on an empty cache. The check-and-write pass
// is taken in turns under a named mutex (cache/cache_lock.h); without it one launcher could
// truncate a file that another is writing, or rewrite a file while another's child already
// runs from it.
#include <gtest/gtest.h>

#include <cwctype>
#include <thread>

#include "reliability.h"
#include "cache/cache_lock.h"

namespace pyxaro::test {
namespace {

// Eight launchers are created suspended and then let go together. Each child checks, when it
// starts, that one of the files (a different one for each) is complete; every launcher must
// succeed and the cache must end up byte-identical to the archive.
TEST(Concurrency, EightLaunchersAtOnceOnAnEmptyCache) {
    const std::vector<std::wstring> names = BigEntries();
    TempDir dir;
    Installed launcher = Install(dir.path(), BigLauncher);
    constexpr int Count = 8;
    std::vector<PROCESS_INFORMATION> processes;
    std::vector<fs::path> outputs;
    for (int i = 0; i < Count; ++i) {
        // The last file of set i: written late in the pass.
        const std::wstring& checked = names[20 * (i + 1)];
        auto size = fs::file_size(BigApp() / checked);
        outputs.push_back(dir.path() / (L"probe-" + std::to_wstring(i) + L".txt"));
        auto env = Environment({{L"PROBE_OUTPUT", outputs.back().wstring()},
                                {L"PROBE_CHECK", checked + L":" + std::to_wstring(size)}});
        ProcessOptions options = LaunchOptions(launcher, env);
        options.creationFlags = CREATE_SUSPENDED;
        processes.push_back(StartProcess(options));
    }
    for (const PROCESS_INFORMATION& p : processes) {
        ResumeThread(p.hThread);
    }
    for (int i = 0; i < Count; ++i) {
        SCOPED_TRACE("launcher " + std::to_string(i));
        ASSERT_EQ(WaitForSingleObject(processes[i].hProcess, 300000), WAIT_OBJECT_0);
        DWORD code = 1234;
        GetExitCodeProcess(processes[i].hProcess, &code);
        CloseHandle(processes[i].hThread);
        CloseHandle(processes[i].hProcess);
        EXPECT_EQ(code, 0u);
        std::string report = ReadFileBytes(outputs[i]);
        EXPECT_NE(report.find("\ncheck=ok\n"), std::string::npos) << report;
    }
    EXPECT_EQ(DifferingFiles(launcher.cache, BigApp(), names), std::vector<std::wstring>{});
}

// While another process holds the lock of its folder, a launcher checks and writes nothing;
// once it is released, the launcher goes on. The lock is found under a spelling of the folder
// that differs in case, since the name is made from the upper-cased path.
TEST(Concurrency, HeldLockMakesTheLauncherWait) {
    TempDir dir;
    Installed launcher = Install(dir.path(), BigLauncher);
    std::wstring target = FullPath(launcher.cache);
    for (wchar_t& c : target) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    WideChar name[CacheLockNameCapacity];
    MakeCacheLockName(target.c_str(), name);
    HANDLE lock = CreateMutexW(nullptr, TRUE, name);
    ASSERT_NE(lock, nullptr);

    fs::path output = dir.path() / L"probe.txt";
    PROCESS_INFORMATION process =
        StartProcess(LaunchOptions(launcher, Environment({{L"PROBE_OUTPUT", output.wstring()}})));
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 1500), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_FALSE(Exists(launcher.cache)) << "the launcher unpacked while the lock was held";
    ReleaseMutex(lock);
    CloseHandle(lock);

    ASSERT_EQ(WaitForSingleObject(process.hProcess, 120000), WAIT_OBJECT_0);
    DWORD code = 1234;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(Exists(output));
    EXPECT_EQ(DifferingFiles(launcher.cache, BigApp(), BigEntries()), std::vector<std::wstring>{});
}

// When the lock cannot be made (here an event holds its name, so CreateMutexW fails), the
// launcher goes on without it, as before there was a lock.
TEST(Concurrency, LauncherGoesOnWhenTheLockCannotBeMade) {
    TempDir dir;
    Installed launcher = Install(dir.path(), BigLauncher);
    WideChar name[CacheLockNameCapacity];
    MakeCacheLockName(FullPath(launcher.cache).c_str(), name);
    HANDLE squatter = CreateEventW(nullptr, TRUE, FALSE, name);
    ASSERT_NE(squatter, nullptr);
    ASSERT_EQ(CreateMutexW(nullptr, FALSE, name), nullptr);
    ProcessResult result = RunInstalled(launcher);
    CloseHandle(squatter);
    EXPECT_EQ(result.exitCode, 0u) << result.err;
    EXPECT_EQ(DifferingFiles(launcher.cache, BigApp(), BigEntries()), std::vector<std::wstring>{});
}

// A holder that does not let go (a stuck or suspended launcher) keeps a launcher waiting up to
// the bound only, after which it goes on without the lock; one that lets go within the bound
// is waited for, across slices. Shorter bounds than the real one stand in for it here.
TEST(Concurrency, LockWaitEndsAtItsBound) {
    const std::wstring target = L"C:\\pyxaro-lock-bound-" + std::to_wstring(GetCurrentProcessId());
    WideChar name[CacheLockNameCapacity];
    MakeCacheLockName(target.c_str(), name);
    HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Lets go after 30 s at the latest, so that a wait without a bound ends too.
    std::thread holder([&] {
        HANDLE mutex = CreateMutexW(nullptr, TRUE, name);
        SetEvent(taken);
        WaitForSingleObject(release, 30000);
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    });
    WaitForSingleObject(taken, INFINITE);
    {
        CacheLock lock(target.c_str(), 3 * CacheLockSliceMs / 2);
        EXPECT_FALSE(lock.held()) << "the wait went past its bound";
    }
    std::thread releaser([&] {
        Sleep(2 * CacheLockSliceMs + 100);
        SetEvent(release);
    });
    {
        CacheLock lock(target.c_str(), 20 * CacheLockSliceMs);
        EXPECT_TRUE(lock.held()) << "the wait ended before the holder let go";
    }
    releaser.join();
    holder.join();
    CloseHandle(taken);
    CloseHandle(release);
}

// The name: the prefix and the FNV-1a 64-bit hash of the upper-cased path's UTF-16LE bytes.
TEST(Concurrency, LockNameIsTheHashOfTheUpperCasedPath) {
    EXPECT_EQ(CacheLockHash(L""), 0xcbf29ce484222325u);
    // "a" as the bytes 61 00.
    EXPECT_EQ(CacheLockHash(L"a"), 0x089be207b544f1e4u);
    WideChar lower[CacheLockNameCapacity];
    WideChar upper[CacheLockNameCapacity];
    MakeCacheLockName(L"c:\\users\\\u00e9t\u00e9\\cache", lower);
    MakeCacheLockName(L"C:\\USERS\\\u00c9T\u00c9\\CACHE", upper);
    EXPECT_STREQ(lower, upper);
    EXPECT_EQ(std::wstring(lower).rfind(L"Local\\pyxaro-onefile-", 0), 0u);
    EXPECT_EQ(std::wstring(lower).size(), 21u + 16u);
    MakeCacheLockName(L"C:\\USERS\\ETE\\CACHE", upper);
    EXPECT_STRNE(lower, upper);
    // A path of ASCII characters only is folded without the locale call, to the same name.
    MakeCacheLockName(L"c:\\users\\bob\\app-data_1.6\\{cache}@z", lower);
    MakeCacheLockName(L"C:\\USERS\\BOB\\APP-DATA_1.6\\{CACHE}@Z", upper);
    EXPECT_STREQ(lower, upper);
}

} // namespace
} // namespace pyxaro::test
