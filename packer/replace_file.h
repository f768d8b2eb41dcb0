// The one way the tools write a file (a block, an index, a launcher, a signed launcher): never
// in place. The contents go to a fresh temporary file in the output's folder, created
// exclusively under a name nobody can guess (a link planted at any name is never followed),
// are flushed to the disk, get the output's mode, and then replace the output in one rename
// (which replaces a link at the output's name, never its target). On any failure the temporary
// file is removed and an existing output keeps its bytes.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>

#include <sys/types.h>

namespace pyxaro::packer {

// The mode of a new file under the process's umask: 0666 for data, 0777 for a program.
mode_t NewFileMode(bool executable);

// Writes output by way of write, which fills the stream it is given and may throw; mode is
// the output's whole mode (apply NewFileMode or an existing file's mode first). Throws
// PackError, or what write threw, and then leaves no temporary file behind.
void ReplaceFile(const std::filesystem::path& output, mode_t mode,
                 const std::function<void(std::ostream&)>& write);

// ReplaceFile with the bytes of another file (a launcher built or signed elsewhere).
void ReplaceFileWithCopy(const std::filesystem::path& output, mode_t mode,
                         const std::filesystem::path& source);

} // namespace pyxaro::packer
