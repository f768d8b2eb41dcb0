// pyxaro-make-icon: draws the launcher's default application icon and writes it as a Windows
// .ico file. The design is the project's own: a rounded tile with a vertical colour gradient,
// a downward arrow and an open box below it (a payload going into place). Every size is
// rendered from the same shapes with 8x8 supersampling, so small sizes stay smooth, and the
// output is a pure function of the options: the same command always writes the same bytes.
//
// Usage: pyxaro-make-icon --output <file.ico> [--sizes 16,20,...] [--colors RRGGBB,RRGGBB]
//                         [--png-from <n>]
// Images of --png-from pixels (default 256) and larger are stored as PNG, the others as
// 32-bit BMP with an AND mask, which is what every Windows version reads.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <zlib.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Colour {
    double r, g, b;
};

struct Rgba {
    double r = 0, g = 0, b = 0, a = 0; // premultiplied
};

struct Options {
    std::string output;
    std::vector<int> sizes{16, 20, 24, 32, 40, 48, 64, 96, 128, 256};
    Colour top{0x2e / 255.0, 0x9c / 255.0, 0x8a / 255.0};
    Colour bottom{0x1d / 255.0, 0x4e / 255.0, 0x7a / 255.0};
    int pngFrom = 256;
};

// ---- Shapes, in a unit square with y growing downwards --------------------------------------

bool InRoundedRect(double x, double y, double x0, double y0, double x1, double y1, double r) {
    if (x < x0 || x > x1 || y < y0 || y > y1) {
        return false;
    }
    double cx = std::clamp(x, x0 + r, x1 - r);
    double cy = std::clamp(y, y0 + r, y1 - r);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

bool InTriangle(double x, double y, double ax, double ay, double bx, double by, double cx,
                double cy) {
    auto side = [](double px, double py, double qx, double qy, double x, double y) {
        return (qx - px) * (y - py) - (qy - py) * (x - px);
    };
    double d1 = side(ax, ay, bx, by, x, y);
    double d2 = side(bx, by, cx, cy, x, y);
    double d3 = side(cx, cy, ax, ay, x, y);
    bool negative = d1 < 0 || d2 < 0 || d3 < 0;
    bool positive = d1 > 0 || d2 > 0 || d3 > 0;
    return !(negative && positive);
}

// Paints one sample point: later layers cover earlier ones.
Rgba Sample(const Options& options, double x, double y) {
    Rgba out;
    if (!InRoundedRect(x, y, 0.03, 0.03, 0.97, 0.97, 0.2)) {
        return out;
    }
    double t = std::clamp((y - 0.03) / 0.94, 0.0, 1.0);
    out = {options.top.r + (options.bottom.r - options.top.r) * t,
           options.top.g + (options.bottom.g - options.top.g) * t,
           options.top.b + (options.bottom.b - options.top.b) * t, 1.0};
    const Colour light{0.97, 0.98, 0.98};
    const Colour shade{0.80, 0.86, 0.90};
    // The open box: a body with a darker inner wall showing above its front.
    if (InRoundedRect(x, y, 0.20, 0.56, 0.80, 0.84, 0.05)) {
        bool inner = y < 0.64 && x > 0.27 && x < 0.73;
        const Colour& c = inner ? shade : light;
        out = {c.r, c.g, c.b, 1.0};
    }
    // The arrow going into it.
    bool shaft = x >= 0.435 && x <= 0.565 && y >= 0.14 && y <= 0.40;
    bool head = InTriangle(x, y, 0.29, 0.38, 0.71, 0.38, 0.50, 0.60);
    if (shaft || head) {
        out = {light.r, light.g, light.b, 1.0};
    }
    return out;
}

// One image, top row first, as straight (not premultiplied) RGBA bytes.
Bytes Render(const Options& options, int size) {
    constexpr int Grid = 8;
    Bytes pixels(static_cast<std::size_t>(size) * size * 4);
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            Rgba sum;
            for (int sy = 0; sy < Grid; ++sy) {
                for (int sx = 0; sx < Grid; ++sx) {
                    double x = (px + (sx + 0.5) / Grid) / size;
                    double y = (py + (sy + 0.5) / Grid) / size;
                    Rgba s = Sample(options, x, y);
                    sum.r += s.r * s.a;
                    sum.g += s.g * s.a;
                    sum.b += s.b * s.a;
                    sum.a += s.a;
                }
            }
            std::uint8_t* p = &pixels[(static_cast<std::size_t>(py) * size + px) * 4];
            double a = sum.a / (Grid * Grid);
            auto channel = [&](double premultiplied) {
                double v = sum.a > 0 ? premultiplied / sum.a : 0.0;
                return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
            };
            p[0] = channel(sum.r);
            p[1] = channel(sum.g);
            p[2] = channel(sum.b);
            p[3] = static_cast<std::uint8_t>(std::lround(a * 255));
        }
    }
    return pixels;
}

// ---- Encoders -------------------------------------------------------------------------------

void Put16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(Bytes& out, std::uint32_t v) {
    Put16(out, v & 0xffff);
    Put16(out, v >> 16);
}

void Put32BigEndian(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

// The image as a device-independent bitmap the way icon resources hold it: the header gives
// twice the height (colour rows, then the mask rows), rows run bottom-up, colours are BGRA and
// the AND mask marks the fully transparent pixels.
Bytes EncodeBmp(const Bytes& rgba, int size) {
    Bytes out;
    std::uint32_t maskStride = static_cast<std::uint32_t>((size + 31) / 32 * 4);
    std::uint32_t colourBytes = static_cast<std::uint32_t>(size) * size * 4;
    Put32(out, 40);                              // biSize
    Put32(out, size);                            // biWidth
    Put32(out, 2 * size);                        // biHeight: colour and mask
    Put16(out, 1);                               // biPlanes
    Put16(out, 32);                              // biBitCount
    Put32(out, 0);                               // biCompression: BI_RGB
    Put32(out, colourBytes + maskStride * size); // biSizeImage
    for (int i = 0; i < 4; ++i) {
        Put32(out, 0); // resolution and palette fields
    }
    for (int row = size - 1; row >= 0; --row) {
        for (int x = 0; x < size; ++x) {
            const std::uint8_t* p = &rgba[(static_cast<std::size_t>(row) * size + x) * 4];
            out.insert(out.end(), {p[2], p[1], p[0], p[3]});
        }
    }
    for (int row = size - 1; row >= 0; --row) {
        Bytes mask(maskStride, 0);
        for (int x = 0; x < size; ++x) {
            if (rgba[(static_cast<std::size_t>(row) * size + x) * 4 + 3] == 0) {
                mask[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
        out.insert(out.end(), mask.begin(), mask.end());
    }
    return out;
}

void PutChunk(Bytes& out, const char* type, const Bytes& data) {
    Put32BigEndian(out, static_cast<std::uint32_t>(data.size()));
    std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
    Put32BigEndian(out, static_cast<std::uint32_t>(crc));
}

// A minimal PNG: 8-bit RGBA, no interlace, every row with filter type 0, one IDAT chunk.
Bytes EncodePng(const Bytes& rgba, int size) {
    Bytes raw;
    raw.reserve(rgba.size() + size);
    for (int row = 0; row < size; ++row) {
        raw.push_back(0);
        auto begin = rgba.begin() + static_cast<std::ptrdiff_t>(row) * size * 4;
        raw.insert(raw.end(), begin, begin + static_cast<std::ptrdiff_t>(size) * 4);
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9) !=
        Z_OK) {
        std::fprintf(stderr, "pyxaro-make-icon: error: zlib could not compress an image\n");
        std::exit(2);
    }
    packed.resize(packedSize);

    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes header;
    Put32BigEndian(header, size);
    Put32BigEndian(header, size);
    header.insert(header.end(), {8, 6, 0, 0, 0}); // depth 8, RGBA, deflate, filter 0, no interlace
    PutChunk(out, "IHDR", header);
    PutChunk(out, "IDAT", packed);
    PutChunk(out, "IEND", {});
    return out;
}

// ICONDIR, one 16-byte ICONDIRENTRY per image, then the images in the same order.
Bytes EncodeIco(const Options& options) {
    std::vector<Bytes> images;
    for (int size : options.sizes) {
        Bytes rgba = Render(options, size);
        images.push_back(size >= options.pngFrom ? EncodePng(rgba, size) : EncodeBmp(rgba, size));
    }
    Bytes out;
    Put16(out, 0);
    Put16(out, 1); // icon
    Put16(out, static_cast<std::uint32_t>(images.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        int size = options.sizes[i];
        out.push_back(static_cast<std::uint8_t>(size >= 256 ? 0 : size)); // 0 means 256
        out.push_back(static_cast<std::uint8_t>(size >= 256 ? 0 : size));
        out.push_back(0); // no palette
        out.push_back(0);
        Put16(out, 1);  // planes
        Put16(out, 32); // bits per pixel
        Put32(out, static_cast<std::uint32_t>(images[i].size()));
        Put32(out, offset);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const Bytes& image : images) {
        out.insert(out.end(), image.begin(), image.end());
    }
    return out;
}

// ---- Command line ---------------------------------------------------------------------------

[[noreturn]] void Usage(const std::string& problem) {
    if (!problem.empty()) {
        std::fprintf(stderr, "pyxaro-make-icon: error: %s\n", problem.c_str());
    }
    std::fprintf(problem.empty() ? stdout : stderr,
                 "usage: pyxaro-make-icon --output <file.ico> [--sizes 16,20,...]\n"
                 "                        [--colors RRGGBB,RRGGBB] [--png-from <n>]\n"
                 "Draws the launcher's default icon (sizes 16 to 256) into an .ico file.\n"
                 "--colors sets the gradient's top and bottom colour; images of --png-from\n"
                 "pixels (default 256) and larger are stored as PNG, smaller ones as BMP.\n");
    std::exit(problem.empty() ? 0 : 2);
}

std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) {
            return parts;
        }
        start = comma + 1;
    }
}

int ParseInt(const std::string& text, const char* what) {
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < 1 || value > 256) {
        Usage(std::string(what) + " '" + text + "' is not a whole number from 1 to 256");
    }
    return static_cast<int>(value);
}

Colour ParseColour(const std::string& text) {
    char* end = nullptr;
    unsigned long value = std::strtoul(text.c_str(), &end, 16);
    if (text.size() != 6 || *end != '\0') {
        Usage("colour '" + text + "' is not of the form RRGGBB");
    }
    return {((value >> 16) & 0xff) / 255.0, ((value >> 8) & 0xff) / 255.0, (value & 0xff) / 255.0};
}

Options Parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage("");
        }
        if (i + 1 >= argc) {
            Usage("unknown option or missing value: '" + arg + "'");
        }
        std::string value = argv[++i];
        if (arg == "--output" || arg == "-o") {
            options.output = value;
        } else if (arg == "--sizes") {
            options.sizes.clear();
            for (const std::string& part : Split(value)) {
                options.sizes.push_back(ParseInt(part, "size"));
            }
        } else if (arg == "--colors") {
            std::vector<std::string> parts = Split(value);
            if (parts.size() != 2) {
                Usage("--colors takes two colours, RRGGBB,RRGGBB");
            }
            options.top = ParseColour(parts[0]);
            options.bottom = ParseColour(parts[1]);
        } else if (arg == "--png-from") {
            options.pngFrom = ParseInt(value, "--png-from");
        } else {
            Usage("unknown option '" + arg + "'");
        }
    }
    if (options.output.empty()) {
        Usage("--output is required");
    }
    return options;
}

} // namespace

int main(int argc, char** argv) {
    Options options = Parse(argc, argv);
    Bytes ico = EncodeIco(options);
    // Written beside the target and renamed into place: a build never sees half an icon.
    std::string temporary = options.output + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(ico.data()),
                  static_cast<std::streamsize>(ico.size()));
        if (!out.flush()) {
            std::fprintf(stderr, "pyxaro-make-icon: error: cannot write '%s'\n", temporary.c_str());
            return 2;
        }
    }
    if (std::rename(temporary.c_str(), options.output.c_str()) != 0) {
        std::fprintf(stderr, "pyxaro-make-icon: error: cannot rename '%s' to '%s': %s\n",
                     temporary.c_str(), options.output.c_str(), std::strerror(errno));
        std::remove(temporary.c_str());
        return 2;
    }
    return 0;
}
