// The one rule for an entry's name: whether Windows can create it below the cache directory as
// exactly that file, and if not, why. The launcher refuses at run time every name this rule
// refuses, the packer refuses the same names when it packs, indexes or verifies a block, and
// the tests and fuzzers ask the same function. No Win32 here.
//
// A name is refused when it is empty or longer than MaxEntryNameUnits; starts with a
// backslash (absolute, or a network path); has an empty component, or one that is "." or "..";
// holds a character Windows forbids in names (< > : " / | ? * and the controls 1-31; ':' also
// rules out drives and streams, '/' is a separator to Windows); names a device in any folder
// (CON PRN AUX NUL, COM0-COM9 and LPT0-LPT9 with the superscript digits 1-3, CONIN$ and
// CONOUT$, in any case, with or without an extension, with spaces before the extension); or
// has a component that ends in a dot or a space, which Windows drops (so "..." or ". ." could
// mean ".", and "a." would be "a"). Whether two names of one block are the same file to Windows
// (case, 8.3 aliases, a file and a folder of one name) is a question about the whole block and
// is answered by the packer.
#pragma once

#include <cstddef>

#include "base/wide.h"

enum class EntryNameFault {
    None,
    Empty,
    TooLong,            // more than MaxEntryNameUnits code units
    LeadingBackslash,   // absolute, or a network path
    EmptyComponent,     // "a\\b" or a trailing backslash
    DotComponent,       // a component that is "." or ".."
    ControlCharacter,   // 1-31
    Colon,              // a drive or a stream
    ForbiddenCharacter, // < > " / | ? *
    DeviceName,         // a component that Windows opens as a device
    TrailingDotOrSpace, // a component that ends in a dot or a space
};

// The verdict on a name: the fault (None for a name that can be unpacked), and where it lies:
// the component concerned (its first unit and length) and, for a character fault, the unit.
struct EntryNameVerdict {
    EntryNameFault fault = EntryNameFault::None;
    std::size_t componentStart = 0;
    std::size_t componentLength = 0;
    WideChar unit = 0;
};

// The rule itself, over length code units of name (which need not be NUL-terminated).
EntryNameVerdict CheckEntryName(const WideChar* name, std::size_t length);

// Whether a component (without any backslash) is a device name to Windows.
bool IsDeviceName(const WideChar* component, std::size_t length);
