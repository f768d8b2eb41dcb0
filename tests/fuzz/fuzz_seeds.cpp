// Writes the fuzzers' seed corpora: small valid Payload blocks made by the packer library from
// a scratch folder, a few hand-made blocks at the edges of the format, and argument lists for
// the command-line fuzzer. Run by the build; the corpora are not kept in the repository.
//   fuzz_seeds <output folder>   writes <output>/payload_reader/* and <output>/command_line/*
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>
#include <zstd.h>

#include "packer/packer.h"
#include "payload/archive.h"
#include "payload/format.h"
#include "tests/support/archive.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace pyxaro::test {
namespace {

void WriteBytes(const fs::path& path, const Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes Repeating(std::size_t size, std::uint32_t seed) {
    Bytes bytes(size);
    std::uint32_t x = seed | 1;
    for (std::size_t i = 0; i < size; ++i) {
        if (i % 97 == 0) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
        }
        bytes[i] = static_cast<std::uint8_t>((x >> (i % 24)) & 0x3F) + 0x20;
    }
    return bytes;
}

struct Record {
    std::u16string name;
    Bytes contents;
};

Bytes Archive(const std::vector<Record>& records, bool endMarker) {
    Bytes out;
    for (const Record& r : records) {
        AppendRecord(out, r.name, r.contents.data(), r.contents.size());
    }
    if (endMarker) {
        AppendEndMarker(out);
    }
    return out;
}

Bytes Frame(const Bytes& content) {
    Bytes frame(ZSTD_compressBound(content.size()));
    std::size_t n = ZSTD_compress(frame.data(), frame.size(), content.data(), content.size(), 3);
    frame.resize(ZSTD_isError(n) ? 0 : n);
    return frame;
}

// Header, the frames, padding and trailer.
Bytes Block(const std::vector<Bytes>& frames) {
    Bytes block = {0x51, 0x4A, 0x59};
    for (const Bytes& f : frames) {
        block.insert(block.end(), f.begin(), f.end());
    }
    while (block.size() % 8 != 0) {
        block.push_back(0);
    }
    AppendLittleEndian(block, block.size(), 8);
    return block;
}

void PayloadSeeds(const fs::path& out) {
    // Packed folders: the packer's own output in a few configurations.
    fs::path scratch =
        fs::temp_directory_path() / ("pyxaro-fuzz-seeds-" + std::to_string(getpid()));
    fs::remove_all(scratch);
    WriteBytes(scratch / "prog.exe", Repeating(200, 1));
    WriteBytes(scratch / "data" / "readme.txt", Repeating(40, 2));
    WriteBytes(scratch / "empty", {});
    WriteBytes(scratch / "sub" / "dir" / "exact.bin", Repeating(32768, 3));
    WriteBytes(scratch / "sub" / "over.bin", Repeating(32769, 4));
    WriteBytes(scratch / "big.bin", Repeating(140000, 5)); // crosses the 131072-byte window
    WriteBytes(scratch /
                   "donn\xC3\xA9"
                   "es" /
                   "\xC3\xA9t\xC3\xA9.txt",
               Repeating(10, 6));
    struct Variant {
        const char* name;
        pyxaro::packer::PackOptions options;
    };
    std::vector<Variant> variants(3);
    variants[0].name = "packed-level3";
    variants[0].options.level = 3;
    variants[1].name = "packed-level19-window10";
    variants[1].options.level = 19;
    variants[1].options.windowLog = 10;
    variants[2].name = "packed-checksum";
    variants[2].options.level = 1;
    variants[2].options.checksum = true;
    auto entries = pyxaro::packer::CollectFolder(scratch, "prog.exe");
    for (const Variant& v : variants) {
        std::ostringstream block;
        pyxaro::packer::WriteBlock(entries, v.options, block);
        std::string s = block.str();
        WriteBytes(out / v.name, Bytes(s.begin(), s.end()));
    }
    // Only the program: a small block to start from.
    std::vector<pyxaro::packer::PackEntry> one(entries.begin(), entries.begin() + 1);
    std::ostringstream small;
    pyxaro::packer::WriteBlock(one, variants[0].options, small);
    std::string s = small.str();
    WriteBytes(out / "packed-one", Bytes(s.begin(), s.end()));
    fs::remove_all(scratch);

    // Hand-made blocks at the edges that the packer does not write.
    Record a{u"a.exe", Repeating(30, 7)};
    Record nested{u"x\\y\\z.txt", Repeating(5, 8)};
    WriteBytes(out / "end-marker-only", Block({Frame(Archive({}, true))}));
    WriteBytes(out / "no-end-marker", Block({Frame(Archive({a, nested}, false))}));
    Bytes truncated = Archive({a}, true);
    truncated.resize(truncated.size() - 12);
    WriteBytes(out / "contents-cut-short", Block({Frame(truncated)}));
    WriteBytes(out / "name-1023",
               Block({Frame(Archive({{std::u16string(1023, u'n'), {}}}, true))}));
    WriteBytes(out / "name-1024",
               Block({Frame(Archive({{std::u16string(1024, u'n'), {}}}, true))}));
    WriteBytes(out / "empty-entry", Block({Frame(Archive({{u"e", {}}, a}, true))}));
    // The archive split over two frames: the reader goes on into the second.
    Bytes whole = Archive({a, nested}, true);
    Bytes first(whole.begin(), whole.begin() + 17), second(whole.begin() + 17, whole.end());
    WriteBytes(out / "two-frames", Block({Frame(first), Frame(second)}));
    Bytes bad = Block({Frame(Archive({a}, true))});
    bad[2] = 0x58;
    WriteBytes(out / "bad-header", bad);
}

void CommandLineSeeds(const fs::path& out) {
    // Byte 0 picks the capacity; the arguments follow, separated by 0 bytes.
    std::vector<std::string> seeds = {
        std::string("\xFF") + "abx",
        std::string("\xFF") + "a b" + '\0' + "a\"b" + '\0' + "a\\b" + '\0' + "x\\",
        std::string("\xFF") + "a\\\"b" + '\0' + "a b\\" + '\0' + "a b\\\\" + '\0' + "\"",
        std::string("\xFF") + "\\\\s\\t u" + '\0' + "a\rb" + '\0' + "a\tb" + '\0' + "a\nb",
        std::string("\xFF") + "--name" + '\0' + "a b" + '\0' + '\0' + "x\\",
        std::string("\x07") + "a b\\\\\"",
    };
    // Non-ASCII units: U+00E9, U+3000 (not a separator) and a surrogate pair.
    const char wide[] = "\xFE\xFF\xE9\x00 \xFF\x00\x30\xFF\x3D\xD8\xFF\x00\xDE";
    seeds.emplace_back(wide, sizeof wide - 1);
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        WriteBytes(out / ("args-" + std::to_string(i)), Bytes(seeds[i].begin(), seeds[i].end()));
    }
}

} // namespace
} // namespace pyxaro::test

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <output folder>\n");
        return 2;
    }
    using namespace pyxaro::test;
    try {
        fs::path out = argv[1];
        PayloadSeeds(out / "payload_reader");
        // The tools read the same blocks, alone or inside an executable.
        PayloadSeeds(out / "block_inspection");
        Bytes image = ReadBytes(out / "payload_reader" / "packed-one");
        image.insert(image.begin(), {'M', 'Z', 0, 0, 0x51, 0x4A, 0x59, 0x28, 0xB5, 0x2F, 0xFD});
        image.insert(image.end(), 40, 0);
        WriteBytes(out / "block_inspection" / "inside-an-image", image);
        CommandLineSeeds(out / "command_line");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
