/*
 * Runs an external program as a forked child whose standard input is /dev/null and, when a log
 * path is given, whose output goes to that file. RunProgram either blocks on the child or polls it
 * and calls a callback between polls. CapturedOutput builds on it: it creates an empty temporary
 * file, passes it to RunProgram as the log, reads back only the file's tail, then removes it.
 */
#include "packer/tool/run.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "packer/error.h"
#include "packer/quote.h"

namespace fs = std::filesystem;

namespace pyxaro::packer::tool {

int RunProgram(const std::vector<std::string>& arguments, const fs::path& log,
               const std::function<void()>& waiting) {
    int logFd = -1;
    if (!log.empty()) {
        // Opened in the parent before forking, so an unwritable log throws before anything starts.
        // O_NOFOLLOW refuses a symbolic link at that path. O_CLOEXEC keeps the descriptor out of
        // the exec'd program except through its dup2 copies.
        logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (logFd < 0) {
            throw PackError("cannot write the log " + Quoted(log) + ": " + std::strerror(errno));
        }
    }
    // The pointers refer into the caller's strings, which outlive the call; execvp needs the list
    // ended by a null pointer.
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    // Flushing first stops buffered text from being written twice, once by each process after the
    // fork.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = ::fork();
    if (child == 0) {
        // Never a prompt: a tool that asks (osslsigncode for a password) reads end of file.
        int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0) {
            ::dup2(devNull, STDIN_FILENO);
        }
        if (logFd >= 0) {
            ::dup2(logFd, STDOUT_FILENO);
            ::dup2(logFd, STDERR_FILENO);
        }
        ::execvp(argv[0], argv.data());
        // Reached only when execvp fails. The message goes to the log when one is set, and the
        // child leaves through _exit with status 127, skipping the parent's exit handlers.
        std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
        ::_exit(127);
    }
    if (logFd >= 0) {
        ::close(logFd);
    }
    if (child < 0) {
        throw PackError(std::string("cannot start ") + argv[0] + ": " + std::strerror(errno));
    }
    int status = 0;
    while (true) {
        // With a callback, WNOHANG returns 0 while the child runs, so waiting is called and the
        // loop sleeps 200 ms between polls. Without one, waitpid blocks. EINTR is retried in both
        // cases.
        pid_t done = ::waitpid(child, &status, waiting ? WNOHANG : 0);
        if (done == child) {
            break;
        }
        if (done < 0 && errno != EINTR) {
            return -1;
        }
        if (done == 0) {
            waiting();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    // A child ended by a signal reports -1, the same as one that could not be waited for.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string CapturedOutput(const std::vector<std::string>& arguments, int& status,
                           std::size_t limit) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/pyxaro-output-XXXXXX";
    // mkstemp replaces the XXXXXX and creates the file empty; it is closed at once because
    // RunProgram reopens it by name for appending.
    int descriptor = ::mkstemp(pattern.data());
    if (descriptor < 0) {
        status = -1;
        return {};
    }
    ::close(descriptor);
    status = RunProgram(arguments, pattern);
    std::string text;
    {
        std::ifstream in(pattern, std::ios::binary);
        in.seekg(0, std::ios::end);
        std::streamoff size = in.tellg();
        // Only the tail is read: with 10,000 bytes written and a limit of 4,096, reading starts at
        // 5,904. Output shorter than the limit is read from 0.
        std::streamoff from = size > static_cast<std::streamoff>(limit)
                                  ? size - static_cast<std::streamoff>(limit)
                                  : 0;
        in.seekg(from);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ::unlink(pattern.c_str());
    return text;
}

} // namespace pyxaro::packer::tool
