#include "child/command_line.h"

#include "base/assert.h"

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
    // The text written so far, with its NUL, always fits: every caller checks before it starts.
    PYXARO_ASSERT(length < capacity);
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
    if (argument[0] == 0) {
        // Written as a pair of quotes: left out, it would vanish and the arguments after it
        // would move up by one place, which is a different command.
        return Put(line, capacity, len, '"', 2);
    }
    if (!NeedsQuotes(argument)) {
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

bool JoinArguments(WideChar* line, std::size_t capacity, const WideChar* const* arguments,
                   std::size_t count) {
    if (capacity == 0) {
        return false;
    }
    line[0] = 0;
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0 && !Put(line, capacity, length, ' ', 1)) {
            return false;
        }
        if (!AppendArgument(line, capacity, &length, arguments[i])) {
            return false;
        }
    }
    return true;
}

bool ProgramNameToken(const WideChar* commandLine, const WideChar* modulePath, WideChar* name,
                      std::size_t capacity) {
    if (capacity == 0) {
        return false;
    }
    name[0] = 0;
    // The module path is read by the same rule, so a path with a space ends at that space, as
    // in the runtime's own argument vector.
    const WideChar* c = commandLine[0] != 0 ? commandLine : modulePath;
    std::size_t length = 0;
    bool quoted = false;
    for (; *c != 0; ++c) {
        if (*c == '"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && (*c == ' ' || *c == '\t')) {
            break;
        }
        if (!Put(name, capacity, length, *c, 1)) {
            return false;
        }
    }
    return true;
}
