// Fuzzes what `pyxaro-pack list` and `verify` do with a file: find the block in it (a block
// file or a launcher) and inspect it, then print every name, problem and note as they do; and
// what `list` and `build` read of a PE image (a launcher's settings, a program's resources).
// Any crash, out-of-bounds access, leak, hang or memory growth past the limits is a finding, and
// so is output that would reach a terminal as control: a C0 or C1 control character, DEL or an
// escape sequence in a printed line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "packer/inspect.h"
#include "packer/launcher_info.h"
#include "packer/names.h"
#include "packer/program_info.h"
#include "packer/quote.h"

namespace {

using namespace pyxaro::packer;

// Smaller than the tool's own limits, so that one input stays well inside the fuzzer's time and
// memory limits; the paths that reach each limit are the same.
InspectLimits FuzzLimits() {
    InspectLimits limits;
    limits.maxEntries = 2000;
    limits.maxNameUnits = 1 << 16;
    limits.maxProblems = 100;
    limits.maxArchiveBytes = std::uint64_t{1} << 22;
    return limits;
}

void Finding(const char* what, const std::string& line) {
    std::fprintf(stderr, "finding: %s: %s\n", what, Escaped(line).c_str());
    std::abort();
}

// A printed line must not hold a byte that a terminal takes as control.
void ExpectPrintable(const std::string& line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        auto byte = static_cast<unsigned char>(line[i]);
        bool c1 = byte == 0xC2 && i + 1 < line.size() &&
                  static_cast<unsigned char>(line[i + 1]) >= 0x80 &&
                  static_cast<unsigned char>(line[i + 1]) <= 0x9F;
        if (byte < 0x20 || byte == 0x7F || c1) {
            Finding("a control character is printed", line);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> file(data, size);
    // The PE readers take any file too: `list` reads a launcher's settings, `build` a program's
    // version resource and icon group.
    static_cast<void>(ReadLauncherInfo(file));
    if (std::optional<ProgramInfo> program = ReadProgramInfo(file);
        program && program->icon.size() > (std::size_t{16} << 20)) {
        Finding("an icon beyond its limit", std::to_string(program->icon.size()));
    }
    std::optional<BlockLocation> location = LocateBlock(file);
    if (!location) {
        return 0;
    }
    if (location->offset > size || location->length > size - location->offset) {
        Finding("the block lies outside the file", std::to_string(location->offset));
    }
    const InspectLimits limits = FuzzLimits();
    BlockReport report =
        InspectBlock(file.subspan(location->offset, location->length), nullptr, limits);
    if (report.entries.size() > limits.maxEntries ||
        report.problems.size() > limits.maxProblems + 1 ||
        report.notes.size() > limits.maxProblems + 1) {
        Finding("a limit was passed", std::to_string(report.entries.size()));
    }
    if (report.complete == report.stopped && report.complete) {
        Finding("complete and stopped at once", "");
    }
    for (const ArchiveEntry& entry : report.entries) {
        ExpectPrintable(Escaped(entry.name));
    }
    for (const std::string& problem : report.problems) {
        ExpectPrintable(problem);
    }
    for (const std::string& note : report.notes) {
        ExpectPrintable(note);
    }
    return 0;
}
