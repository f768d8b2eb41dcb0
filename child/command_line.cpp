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

bool AppendArguments(WideChar* line, std::size_t capacity, std::size_t* length,
                     const WideChar* const* arguments, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (*length >= capacity) {
            return false;
        }
        if (*length > 0 && !Put(line, capacity, *length, ' ', 1)) {
            return false;
        }
        if (!AppendArgument(line, capacity, length, arguments[i])) {
            return false;
        }
    }
    return true;
}

bool JoinArguments(WideChar* line, std::size_t capacity, const WideChar* const* arguments,
                   std::size_t count) {
    if (capacity == 0) {
        return false;
    }
    line[0] = 0;
    std::size_t length = 0;
    return AppendArguments(line, capacity, &length, arguments, count);
}

bool StartsWithAppDir(const WideChar* text) {
    for (std::size_t i = 0; AppDirVariable[i] != 0; ++i) {
        WideChar c = text[i];
        if (c >= 'a' && c <= 'z') {
            c = static_cast<WideChar>(c - 'a' + 'A');
        }
        if (c != static_cast<unsigned char>(AppDirVariable[i])) {
            return false;
        }
    }
    return true;
}

const WideChar* ApplicationPathOf(const WideChar* argument) {
    if (!StartsWithAppDir(argument)) {
        return nullptr;
    }
    const WideChar* rest = argument + (sizeof AppDirVariable - 1);
    if (*rest == 0) {
        return rest;
    }
    return *rest == '\\' || *rest == '/' ? rest + 1 : nullptr;
}

bool ExpandFixedArgument(WideChar* out, std::size_t capacity, const WideChar* argument,
                         const WideChar* applicationDirectory) {
    if (capacity == 0) {
        return false;
    }
    out[0] = 0;
    std::size_t length = 0;
    const WideChar* path = ApplicationPathOf(argument);
    const WideChar* text = path == nullptr ? argument : applicationDirectory;
    for (const WideChar* c = text; *c != 0; ++c) {
        if (!Put(out, capacity, length, *c, 1)) {
            return false;
        }
    }
    if (path == nullptr || *path == 0) {
        return true;
    }
    if (!Put(out, capacity, length, '\\', 1)) {
        return false;
    }
    for (const WideChar* c = path; *c != 0; ++c) {
        if (!Put(out, capacity, length, *c == '/' ? '\\' : *c, 1)) {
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
