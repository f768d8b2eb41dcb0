// Running the programs that pyxaro-pack drives (CMake, Ninja, the toolchain, osslsigncode).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pyxaro::packer::tool {

// Runs a program and waits for it, with standard input from /dev/null. Its output goes to the
// log file (appended), or to ours when log is empty. While it runs, waiting is called about
// five times a second. Returns the exit status, or -1 when it could not run or was killed.
int RunProgram(const std::vector<std::string>& arguments, const std::filesystem::path& log,
               const std::function<void()>& waiting = {});

// Runs a program with both output streams captured and returns the last limit bytes of what
// it wrote; status receives its exit status as RunProgram gives it.
std::string CapturedOutput(const std::vector<std::string>& arguments, int& status,
                           std::size_t limit);

} // namespace pyxaro::packer::tool
