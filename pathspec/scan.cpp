/*
 * Splits a spec into tokens, one per call: the scanner keeps the position and, between a '{' and
 * its '}', the name collected so far, which FindPathSpecVariable then matches against the variable
 * table.
 */
#include "pathspec/scan.h"

namespace {

WideChar FoldAscii(WideChar c) {
    return (c >= 'a' && c <= 'z') ? static_cast<WideChar>(c - ('a' - 'A')) : c;
}

} // namespace

const PathSpecVariableInfo* FindPathSpecVariable(const WideChar* name, std::size_t length) {
    for (const PathSpecVariableInfo& info : PathSpecVariables) {
        std::size_t i = 0;
        // Only the given name is folded; the table's names are upper case, so 'Temp' matches
        // 'TEMP'.
        while (i < length && info.name[i] != '\0' &&
               FoldAscii(name[i]) == static_cast<WideChar>(info.name[i])) {
            ++i;
        }
        // Both names must end together: 'TIME' passes over 'TIME_US' (its fifth unit is '_') and
        // then matches 'TIME'.
        if (i == length && info.name[i] == '\0') {
            return &info;
        }
    }
    return nullptr;
}

PathSpecScanner StartPathSpecScan(const WideChar* spec) {
    PathSpecScanner scanner{};
    scanner.next = spec;
    return scanner;
}

PathSpecToken NextPathSpecToken(PathSpecScanner& scanner) {
    // The loop's step passes over '{' and name units; each return advances the position itself.
    for (; *scanner.next != 0; ++scanner.next) {
        WideChar c = *scanner.next;
        if (c == '{') {
            // A second '{' drops what was collected so far.
            scanner.collecting = true;
            scanner.nameLength = 0;
            scanner.name[0] = 0;
            continue;
        }
        if (!scanner.collecting) {
            // A literal; a '}' outside a name is one too.
            ++scanner.next;
            return {PathSpecTokenKind::Literal, c, nullptr};
        }
        if (c == '}') {
            ++scanner.next;
            scanner.collecting = false;
            const PathSpecVariableInfo* info =
                FindPathSpecVariable(scanner.name.data(), scanner.nameLength);
            if (info == nullptr) {
                return {PathSpecTokenKind::Unknown, 0, nullptr};
            }
            return {PathSpecTokenKind::Variable, 0, info};
        }
        // The +1 keeps room for the terminating 0, so a name stops at 1023 units.
        if (scanner.nameLength + 1 >= PathSpecNameCapacity) {
            return {PathSpecTokenKind::Unknown, 0, nullptr}; // no variable has a name this long
        }
        scanner.name[scanner.nameLength++] = c;
        scanner.name[scanner.nameLength] = 0;
    }
    // A name still open at the end is dropped.
    return {PathSpecTokenKind::End, 0, nullptr};
}
