/*
 * Implements the in-memory file layer, logging one line per call. A file written through
 * BeginFile, WritePiece and FinishFile reaches files only when PlaceFile moves the pending bytes
 * there, and PlaceFile needs an earlier successful BeginFile because it reads the open path.
 */
#include "tests/support/recording_files.h"

#include "tests/support/archive.h"

namespace pyxaro::test {

void RecordingFiles::Log(const char* what, const WideChar* path) {
    if (!log) {
        return;
    }
    std::string line = what;
    if (path != nullptr) {
        line += ' ';
        for (const WideChar* c = path; *c != 0; ++c) {
            line += *c < 128 ? static_cast<char>(*c) : '?';
        }
    }
    calls.push_back(std::move(line));
}

FileOnDisk RecordingFiles::Examine(const WideChar* path) {
    Log("examine", path);
    // An unreachable path reports false with checksum 0 before files is looked at, whether or not
    // the file exists.
    if (unreachable.contains(path)) {
        return {false, 0};
    }
    auto file = files.find(path);
    // Missing and empty files both give checksum 0; IsEmptyFile is what tells them apart.
    if (file == files.end() || file->second.empty()) {
        return {true, 0};
    }
    return {true, StoredChecksum(file->second.data(), file->second.size())};
}

bool RecordingFiles::IsEmptyFile(const WideChar* path) {
    Log("empty?", path);
    auto file = files.find(path);
    return file != files.end() && file->second.empty();
}

bool RecordingFiles::BeginFile(const WideChar* path) {
    Log("begin", path);
    if (unopenable.contains(path)) {
        return false;
    }
    // Drops bytes left over from a file that was begun but never placed.
    pending_.clear();
    open_ = path;
    return true;
}

bool RecordingFiles::WritePiece(const std::uint8_t* bytes, std::size_t count,
                                std::uint32_t& error) {
    if (log) {
        calls.push_back("write " + std::to_string(count));
    }
    // The failure is returned before the bytes are appended, so this piece never reaches pending_.
    if (failWrites) {
        error = *failWrites;
        return false;
    }
    pending_.insert(pending_.end(), bytes, bytes + count);
    return true;
}

bool RecordingFiles::FinishFile(std::uint32_t&) {
    Log("finish", nullptr);
    return true;
}

bool RecordingFiles::PlaceFile() {
    Log("place", nullptr);
    // The path is copied before reset because open_ is cleared next; an unplaceable path then
    // returns with files untouched.
    const WidePath path = *open_;
    open_.reset();
    if (unplaceable.contains(path)) {
        return false;
    }
    files[path] = std::move(pending_);
    pending_.clear();
    return true;
}

} // namespace pyxaro::test
