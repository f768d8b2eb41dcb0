// bench-archive <block> <output>: writes the archive that a Payload block's frame holds (the
// records and the end marker, exactly as the packer fed them to the compressor), so that the
// zstd command-line tool can compress the same bytes for comparison.
#include <cstdio>
#include <fstream>
#include <iostream>

#include "packer/packer.h"

namespace {

using namespace pyxaro::packer;

class ArchiveWriter : public ArchiveVisitor {
  public:
    explicit ArchiveWriter(std::ofstream& out) : out_(out) {}
    void Begin(const ArchiveEntry& entry) override {
        for (char16_t unit : entry.name) {
            Put(unit, 2);
        }
        Put(0, 2);
        Put(entry.size, 8);
        Put(entry.storedChecksum, 4);
    }
    void Contents(std::span<const std::uint8_t> bytes) override {
        out_.write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    void Finish() { Put(0, 2); }

  private:
    void Put(std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out_.put(static_cast<char>((value >> (8 * i)) & 0xFF));
        }
    }
    std::ofstream& out_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: bench-archive <block> <output>\n";
        return 1;
    }
    try {
        MappedFile block(argv[1]);
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        ArchiveWriter writer(out);
        BlockReport report = InspectBlock(block.Bytes(), &writer);
        writer.Finish();
        out.close();
        if (!report.problems.empty() || !report.complete || !out) {
            std::cerr << "bench-archive: " << argv[1] << " is not a complete, sound block\n";
            return 1;
        }
        std::printf("%llu\n", static_cast<unsigned long long>(report.archiveBytes));
    } catch (const PackError& error) {
        std::cerr << "bench-archive: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
