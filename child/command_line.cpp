#include "child/command_line.h"

namespace {

// The characters that make an argument need quotes: space, tab, line feed, vertical tab and
// the double quote. Carriage return, form feed and other spaces do not.
bool NeedsQuotes(const WideChar* argument) {
    for (const WideChar* c = argument; *c != 0; ++c) {
        if (*c == 0x20 || *c == 0x09 || *c == 0x0A || *c == 0x0B || *c == 0x22) {
            return true;
        }
    }
    return false;
}

// Appends n copies of c, or reports that they do not fit (one place stays for the NUL).
bool Put(WideChar* line, std::size_t capacity, std::size_t& length, WideChar c, std::size_t n) {
    if (n > capacity - 1 - length) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        line[length++] = c;
    }
    line[length] = 0;
    return true;
}

} // namespace

bool AppendArgument(WideChar* line, std::size_t capacity, std::size_t* length,
                    const WideChar* argument) {
    std::size_t& len = *length;
    if (capacity == 0 || len >= capacity) {
        return false;
    }
    if (!NeedsQuotes(argument)) {
        // The empty argument too: it adds nothing.
        for (const WideChar* c = argument; *c != 0; ++c) {
            if (!Put(line, capacity, len, *c, 1)) {
                return false;
            }
        }
        return true;
    }
    if (!Put(line, capacity, len, '"', 1)) {
        return false;
    }
    const WideChar* c = argument;
    for (;;) {
        // Backslashes are literal unless they stand before a double quote, the argument's own
        // or the closing one: then each is doubled, and a quote of the argument gets one more.
        std::size_t backslashes = 0;
        while (*c == '\\') {
            ++backslashes;
            ++c;
        }
        if (*c == 0) {
            if (!Put(line, capacity, len, '\\', 2 * backslashes)) {
                return false;
            }
            break;
        }
        if (*c == '"') {
            if (!Put(line, capacity, len, '\\', 2 * backslashes + 1)) {
                return false;
            }
        } else if (!Put(line, capacity, len, '\\', backslashes)) {
            return false;
        }
        if (!Put(line, capacity, len, *c, 1)) {
            return false;
        }
        ++c;
    }
    return Put(line, capacity, len, '"', 1);
}
