// Fuzzes AppendArgument and JoinArguments, the quoting of the child's command line, against a
// parser written here from the documented Windows rules for the arguments after the program name:
//   - outside quotes, spaces and tabs separate arguments;
//   - 2n backslashes and a double quote give n backslashes, and the quote opens or closes a
//     quoted part; 2n+1 backslashes and a double quote give n backslashes and a literal quote;
//   - backslashes not followed by a double quote are literal;
//   - inside a quoted part, two double quotes give one literal quote and the part goes on
//     (the documented behaviour since 2008; Wine's CommandLineToArgvW ends the quoted part
//     there instead, but the quoting never produces that sequence).
// Checked: every argument, the empty one included, comes back unchanged, alone and in a whole
// command line built as the launcher builds it (JoinArguments); with too little room the
// call returns false, leaves a NUL-terminated prefix of the full text and writes nothing past
// the capacity (the buffer is exactly that large, so the sanitizer sees any write beyond it).
//
// Input: byte 0 chooses the capacity (below 128: that many units; otherwise ample room), the
// rest is the arguments, separated by byte 0. A byte below 0x80 is that ASCII unit; 0xFF
// followed by two bytes is the UTF-16 unit they give (little-endian, 0 taken as 0xFFFF), so
// that non-ASCII units appear but the fuzzer works mostly with the characters that matter.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "child/command_line.h"

namespace {

using Text = std::u16string;

[[noreturn]] void Finding(const char* what) {
    std::fprintf(stderr, "FINDING: %s\n", what);
    std::abort();
}

bool IsSeparator(char16_t c) {
    return c == u' ' || c == u'\t';
}

// Splits the part of a command line that follows the program name.
std::vector<Text> ParseArguments(const char16_t* p) {
    std::vector<Text> arguments;
    for (;;) {
        while (IsSeparator(*p)) {
            ++p;
        }
        if (*p == 0) {
            return arguments;
        }
        Text argument;
        bool quoted = false;
        while (*p != 0 && (quoted || !IsSeparator(*p))) {
            if (*p == u'\\') {
                std::size_t n = 0;
                while (*p == u'\\') {
                    ++n;
                    ++p;
                }
                if (*p == u'"') {
                    argument.append(n / 2, u'\\');
                    if (n % 2 == 1) {
                        argument += u'"';
                        ++p;
                    } // else the quote is a delimiter, handled below
                } else {
                    argument.append(n, u'\\');
                }
                continue;
            }
            if (*p == u'"') {
                if (quoted && p[1] == u'"') {
                    argument += u'"';
                    p += 2;
                } else {
                    quoted = !quoted;
                    ++p;
                }
                continue;
            }
            argument += *p++;
        }
        arguments.push_back(argument);
    }
}

// The program name: a quoted part up to the next quote, or the text up to a space or tab.
// Returns where the rest of the line begins.
const char16_t* SkipProgramName(const char16_t* p, Text& name) {
    if (*p == u'"') {
        ++p;
        while (*p != 0 && *p != u'"') {
            name += *p++;
        }
        return *p == u'"' ? p + 1 : p;
    }
    while (*p != 0 && !IsSeparator(*p)) {
        name += *p++;
    }
    return p;
}

std::vector<Text> DecodeArguments(const std::uint8_t* data, std::size_t size) {
    std::vector<Text> arguments(1);
    for (std::size_t i = 0; i < size; ++i) {
        std::uint8_t b = data[i];
        if (b == 0) {
            arguments.emplace_back();
        } else if (b < 0x80) {
            arguments.back() += static_cast<char16_t>(b);
        } else if (b == 0xFF && i + 2 < size) {
            auto unit = static_cast<char16_t>(data[i + 1] | data[i + 2] << 8);
            arguments.back() += unit == 0 ? u'\xFFFF' : unit;
            i += 2;
        }
    }
    return arguments;
}

// AppendArgument into an empty buffer of exactly capacity units. Returns the result, or
// nothing when it did not fit, after checking what the call left in the buffer.
bool Append(const Text& argument, std::size_t capacity, Text& result) {
    auto line = std::make_unique<char16_t[]>(capacity == 0 ? 1 : capacity);
    if (capacity > 0) {
        line[0] = 0;
    }
    std::size_t length = 0;
    bool fits = AppendArgument(line.get(), capacity, &length, argument.c_str());
    if (capacity > 0) {
        if (length >= capacity || line[length] != 0) {
            Finding("the text is not NUL-terminated within the capacity");
        }
        result.assign(line.get(), length);
        if (std::char_traits<char16_t>::length(line.get()) != length) {
            Finding("the length does not match the text");
        }
    }
    return fits;
}

void CheckOneArgument(const Text& argument, std::uint8_t capacityChoice) {
    // Room for the worst case: every unit a quote (2 units each), the two quotes, the NUL.
    std::size_t ample = 2 * argument.size() + 3;
    Text full;
    if (!Append(argument, ample, full)) {
        Finding("an argument did not fit in twice its length plus three");
    }
    std::vector<Text> parsed = ParseArguments(full.c_str());
    if (parsed != std::vector<Text>{argument}) {
        Finding("an argument does not come back unchanged");
    }
    if (capacityChoice < 128) {
        Text partial;
        bool fits = Append(argument, capacityChoice, partial);
        if (fits != (full.size() < capacityChoice)) {
            Finding("the result of a limited append disagrees with the length of the text");
        }
        if (full.compare(0, partial.size(), partial) != 0) {
            Finding("a limited append left something other than a prefix of the text");
        }
    }
}

// A whole command line, built as the launcher builds it: the module path, then the arguments.
void CheckCommandLine(const std::vector<Text>& arguments, bool pathWithSpace) {
    Text module =
        pathWithSpace ? u"C:\\Program Files\\Tarnwyn\\launcher.exe" : u"C:\\Tarnwyn\\launcher.exe";
    std::vector<const char16_t*> vector = {module.c_str()};
    std::size_t capacity = 2 * module.size() + 3;
    for (const Text& a : arguments) {
        vector.push_back(a.c_str());
        capacity += 2 * a.size() + 3;
    }
    auto line = std::make_unique<char16_t[]>(capacity);
    if (!JoinArguments(line.get(), capacity, vector.data(), vector.size())) {
        Finding("the arguments did not fit in a line with ample room");
    }
    Text program;
    const char16_t* rest = SkipProgramName(line.get(), program);
    if (program != module) {
        Finding("the program name does not come back unchanged");
    }
    if (ParseArguments(rest) != arguments) {
        Finding("the arguments of a whole command line do not come back unchanged");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    std::vector<Text> arguments = DecodeArguments(data + 1, size - 1);
    for (const Text& argument : arguments) {
        CheckOneArgument(argument, data[0]);
    }
    CheckCommandLine(arguments, data[0] % 2 == 0);
    return 0;
}
