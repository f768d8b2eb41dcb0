#include "child/child.h"

#include <array>
#include <atomic>
#include <cstdlib>

#include "base/env.h"
#include "base/report.h"
#include "base/system_dll.h"
#include "child/command_line.h"

namespace {

// The running child, shared with the console control handler's thread. These stay at file
// level: the system calls the handler with the event alone, so nothing else can carry them to
// it. The lock keeps the handle from being closed under the handler: the handler holds it over
// its wait and termination, the main thread over withdrawing and closing the handle.
std::atomic<HANDLE> ChildProcessHandle{nullptr};
SRWLOCK ChildLock = SRWLOCK_INIT;
// Set once the child has been started, and never cleared.
std::atomic<bool> ChildStarted{false};

constexpr DWORD ChildGraceMilliseconds = 5000;

// The program name as the caller wrote it, read from the command line by the rule of Windows's
// C runtime for element 0 of its argument vector: quotes toggle, backslashes are taken as they
// are. The runtime's vector itself is not used: Wine's msvcrt splits element 0 with the escaping
// rules of the other arguments, so `"C:\dir\"l.exe` would come out as `C:\dir"l.exe` there.
const WideChar* OriginalProgramName(ChildBuffers& buffers) {
    const WideChar* commandLine = GetCommandLineW();
    if (commandLine[0] == 0) {
        // Read from the module path instead; an empty path when it cannot be had.
        DWORD n = GetModuleFileNameW(nullptr, buffers.modulePath.data(), buffers.modulePath.size());
        if (n == 0 || n >= buffers.modulePath.size()) {
            buffers.modulePath[0] = 0;
        }
    }
    if (!ProgramNameToken(commandLine, buffers.modulePath.data(), buffers.programName.data(),
                          buffers.programName.size())) {
        ReportInternalLimit("the launcher's program name is longer than 32767 characters");
    }
    return buffers.programName.data();
}

// A job object that ends whatever is in it when its last handle closes, which is when the
// launcher ends, however it ends; processes that the child starts are not put into it, so an
// updater or a browser that the application opens outlives it. Created without security
// attributes, so no child inherits the handle and keeps the job open. Null when it cannot be
// made.
HANDLE CreateChildJob() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) {
        return nullptr;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

// Puts the suspended child into the job and lets it run. When the launcher itself runs in a
// job that admits no nested job and no breakaway (Windows 7 and earlier know no nesting), the
// assignment fails and the child runs without the job, as it would without the setting. The
// job's handle stays open until the launcher ends.
void StartChildInJob(const PROCESS_INFORMATION& process, HANDLE job) {
    if (job != nullptr && !AssignProcessToJobObject(job, process.hProcess)) {
        CloseHandle(job);
    }
    if (ResumeThread(process.hThread) == static_cast<DWORD>(-1)) {
        // A child that never runs would keep the launcher waiting for ever.
        DWORD error = GetLastError();
        TerminateProcess(process.hProcess, 1);
        ReportFatalWithSystemError(MessageLaunchFailed, error);
    }
}

} // namespace

void PublishChild(HANDLE process) {
    AcquireSRWLockExclusive(&ChildLock);
    ChildProcessHandle.store(process);
    ChildStarted.store(true);
    ReleaseSRWLockExclusive(&ChildLock);
}

void WithdrawAndCloseChild() {
    AcquireSRWLockExclusive(&ChildLock);
    HANDLE process = ChildProcessHandle.exchange(nullptr);
    CloseHandle(process);
    ReleaseSRWLockExclusive(&ChildLock);
}

BOOL WINAPI ConsoleControlHandler(DWORD event) {
    bool terminated = false;
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
        AcquireSRWLockExclusive(&ChildLock);
        HANDLE process = ChildProcessHandle.load();
        if (process != nullptr &&
            WaitForSingleObject(process, ChildGraceMilliseconds) != WAIT_OBJECT_0) {
            // A timeout and a failed wait alike: the child must not outlive the launcher.
            TerminateProcess(process, 0);
            terminated = true;
        }
        ReleaseSRWLockExclusive(&ChildLock);
        break;
    }
    default:
        break;
    }
    // Ctrl+C and Ctrl+Break that come once the child has been started, and that the child
    // answered by ending within the grace, are handled here: the child, which shares the
    // console, got the event too, and the main thread returns its exit code, so that a shell
    // sees how the application ended. Left to the system's default handler, they would end the
    // launcher with the Ctrl+C status, often before the main thread returns; the child may even
    // have ended, and its handle have been withdrawn, before this handler runs. A child that had
    // to be terminated says nothing with its code (0): then the default handler ends the
    // launcher with the interruption's status rather than let a killed run look like success.
    // Everything else is not handled here either: the next handler, in the end the system's
    // default, sees the event too; it ends the launcher during unpacking, and for close, logoff
    // and shutdown the system ends the launcher whatever a handler returns.
    if ((event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) && ChildStarted.load() &&
        !terminated) {
        return TRUE;
    }
    return FALSE;
}

const WideChar* GetLauncherPath(ChildBuffers& buffers) {
    if (buffers.launcherPath[0] != 0) {
        return buffers.launcherPath.data();
    }
    DWORD n = GetModuleFileNameW(nullptr, buffers.launcherPath.data(), buffers.launcherPath.size());
    if (n == 0) {
        buffers.launcherPath[0] = 0;
        return buffers.launcherPath.data();
    }
    if (n >= buffers.launcherPath.size()) {
        buffers.launcherPath.back() = 0;
        ReportInternalLimit("the launcher's path is longer than 4096 characters",
                            buffers.launcherPath.data());
    }

    std::array<WideChar, LauncherPathCapacity> fileName{};
    bool hasFileName = false;
    for (std::size_t i = n; i > 0; --i) {
        if (buffers.launcherPath[i - 1] == L'\\') {
            WideCopy(fileName.data(), fileName.size(), &buffers.launcherPath[i]);
            buffers.launcherPath[i - 1] = 0;
            hasFileName = true;
            break;
        }
    }

    // The directory part in its short form where the volume has short names; any failure, or a
    // short form that does not fit, leaves the long form. One call with a buffer as large as
    // launcherPath gives the same result as asking for the length first, and the call is not
    // cheap: it looks up every folder of the path in its parent (about 0.2 ms a level under
    // Wine), so asking twice doubled the largest single cost of a warm start with a small
    // application.
    std::array<WideChar, LauncherPathCapacity> shortForm{};
    DWORD got = GetShortPathNameW(buffers.launcherPath.data(), shortForm.data(),
                                  static_cast<DWORD>(shortForm.size()));
    if (got != 0 && got < shortForm.size()) {
        buffers.launcherPath = shortForm;
    }

    if (hasFileName &&
        (!WideAppend(buffers.launcherPath.data(), buffers.launcherPath.size(), L"\\") ||
         !WideAppend(buffers.launcherPath.data(), buffers.launcherPath.size(), fileName.data()))) {
        ReportInternalLimit("the launcher's path is longer than 4096 characters", fileName.data());
    }
    return buffers.launcherPath.data();
}

void BuildChildCommandLine(const ChildOptions& options, ChildBuffers& buffers) {
    buffers.commandLine[0] = 0;
    int argc = 0;
    LPWSTR* argv = ShellCommandLineToArgv(GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 1) {
        ReportInternalLimit("the launcher's command line cannot be split into arguments");
    }
    DWORD n = GetModuleFileNameW(nullptr, buffers.modulePath.data(), buffers.modulePath.size());
    if (n == 0) {
        ReportInternalLimit("the launcher's own path cannot be obtained");
    }
    if (n >= buffers.modulePath.size()) {
        buffers.modulePath.back() = 0;
        ReportInternalLimit("the launcher's path is longer than 4095 characters",
                            buffers.modulePath.data());
    }
    // The child's first argument is always the launcher's own path, whatever the caller wrote.
    argv[0] = buffers.modulePath.data();

    WideChar* line = buffers.commandLine.data();
    const std::size_t capacity = buffers.commandLine.size();
    std::size_t length = 0;
    bool fits = AppendArguments(line, capacity, &length, argv, 1);
    for (const WideChar* const* fixed = options.fixedArguments;
         fits && fixed != nullptr && *fixed != nullptr; ++fixed) {
        const WideChar* expanded = buffers.fixedArgument.data();
        fits = ExpandFixedArgument(buffers.fixedArgument.data(), buffers.fixedArgument.size(),
                                   *fixed, options.applicationDirectory) &&
               AppendArguments(line, capacity, &length, &expanded, 1);
    }
    fits = fits &&
           AppendArguments(line, capacity, &length, argv + 1, static_cast<std::size_t>(argc - 1));
    if (!fits) {
        ReportInternalLimit("the child's command line is longer than 32767 characters");
    }
    LocalFree(argv);
}

std::uint32_t RunChild(const WideChar* launchTarget, const ChildOptions& options,
                       ChildBuffers& buffers) {
    if (!WideCopy(buffers.launcherDirectory.data(), buffers.launcherDirectory.size(),
                  GetLauncherPath(buffers))) {
        ReportInternalLimit("the launcher's directory is longer than 4096 characters");
    }
    for (std::size_t i = WideLength(buffers.launcherDirectory.data()); i > 0; --i) {
        if (buffers.launcherDirectory[i - 1] == L'\\') {
            buffers.launcherDirectory[i - 1] = 0;
            break;
        }
    }
    SetEnvVar(EnvLauncherDirectory, buffers.launcherDirectory.data());
    SetEnvVar(EnvOriginalProgramName, OriginalProgramName(buffers));

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    static_assert(sizeof(STARTUPINFOW) == 104);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);

    BuildChildCommandLine(options, buffers);

    // With the job, the child is created suspended and assigned before it runs its first
    // instruction, so nothing that it starts early escapes the job's end.
    HANDLE job = options.endChildWithLauncher ? CreateChildJob() : nullptr;
    DWORD creationFlags = NORMAL_PRIORITY_CLASS;
    if (options.endChildWithLauncher) {
        creationFlags |= CREATE_SUSPENDED;
    }
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(launchTarget, buffers.commandLine.data(), nullptr, nullptr, TRUE,
                        creationFlags, nullptr, nullptr, &startup, &process)) {
        ReportFatalWithSystemError(MessageLaunchFailed, GetLastError());
    }
    if (options.endChildWithLauncher) {
        StartChildInJob(process, job);
    }
    CloseHandle(process.hThread);
    PublishChild(process.hProcess);

    DWORD exitCode = 0;
    WaitForSingleObject(process.hProcess, INFINITE);
    if (!GetExitCodeProcess(process.hProcess, &exitCode)) {
        exitCode = 1;
    }
    WithdrawAndCloseChild();
    return exitCode;
}
