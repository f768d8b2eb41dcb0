#include "pathspec/cache_override.h"

namespace {

bool IsSeparator(WideChar c) {
    return c == '\\' || c == '/';
}

bool IsAsciiLetter(WideChar c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The length of the path component at text: the units up to the next separator or the end.
std::size_t ComponentLength(const WideChar* text) {
    std::size_t n = 0;
    while (text[n] != 0 && !IsSeparator(text[n])) {
        ++n;
    }
    return n;
}

} // namespace

bool IsFullFolderPath(const WideChar* value) {
    if (IsAsciiLetter(value[0]) && value[1] == ':' && IsSeparator(value[2])) {
        return true;
    }
    if (!IsSeparator(value[0]) || !IsSeparator(value[1])) {
        return false;
    }
    const WideChar* server = value + 2;
    const std::size_t serverLength = ComponentLength(server);
    if (serverLength == 0 || server[serverLength] == 0 ||
        (serverLength == 1 && (server[0] == '.' || server[0] == '?'))) {
        return false;
    }
    return ComponentLength(server + serverLength + 1) > 0;
}
