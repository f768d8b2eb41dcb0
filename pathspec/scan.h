// The PathSpec syntax and its variables, without Win32: the launcher's expansion and the
// build's check of a target spec read a spec through this one scanner, so they cannot disagree
// about what a spec means.
//
// A reference is '{', a name, '}'. A second '{' inside a name drops what was collected so far;
// a '}' outside a name is a literal; a name still open at the end is dropped. There is no
// escape. Names match as a whole, ASCII letters without regard to case.
#pragma once

#include <array>
#include <cstddef>

#include "base/wide.h"

enum class PathSpecVariable {
    Temp,
    Program,
    ProgramBase,
    ProgramDir,
    Home,
    CacheDir,
    Company,
    Product,
    Version,
    FileVersion,
    ProductVersion,
    Pid,
    Random,
    TimeUs,
    Time,
};

struct PathSpecVariableInfo {
    const char* name; // upper case
    PathSpecVariable variable;
    // The folder variables: every backslash at the end of the output goes after the value.
    bool trimsBackslashes;
};

inline constexpr std::array<PathSpecVariableInfo, 15> PathSpecVariables = {{
    {"TEMP", PathSpecVariable::Temp, true},
    {"PROGRAM", PathSpecVariable::Program, false},
    {"PROGRAM_BASE", PathSpecVariable::ProgramBase, false},
    {"PROGRAM_DIR", PathSpecVariable::ProgramDir, false},
    {"HOME", PathSpecVariable::Home, true},
    {"CACHE_DIR", PathSpecVariable::CacheDir, true},
    {"COMPANY", PathSpecVariable::Company, false},
    {"PRODUCT", PathSpecVariable::Product, false},
    {"VERSION", PathSpecVariable::Version, false},
    {"FILE_VERSION", PathSpecVariable::FileVersion, false},
    {"PRODUCT_VERSION", PathSpecVariable::ProductVersion, false},
    {"PID", PathSpecVariable::Pid, false},
    {"RANDOM", PathSpecVariable::Random, false},
    {"TIME_US", PathSpecVariable::TimeUs, false},
    {"TIME", PathSpecVariable::Time, false},
}};

// A name holds at most 1023 characters; no variable comes near that.
inline constexpr std::size_t PathSpecNameCapacity = 1024;

struct PathSpecScanner {
    const WideChar* next;
    std::array<WideChar, PathSpecNameCapacity> name;
    std::size_t nameLength;
    bool collecting;
};

enum class PathSpecTokenKind {
    End,      // the spec is used up
    Literal,  // one character to append
    Variable, // a recognised name
    Unknown,  // a '}' closed a name that is no variable (the empty one included), or a name
              // grew past its capacity; the scanner's name holds what was collected
};

struct PathSpecToken {
    PathSpecTokenKind kind;
    WideChar literal;                 // for Literal
    const PathSpecVariableInfo* info; // for Variable
};

PathSpecScanner StartPathSpecScan(const WideChar* spec);
// The next token. After End or Unknown, the scan is over.
PathSpecToken NextPathSpecToken(PathSpecScanner& scanner);
// The variable of that name (length units, not NUL-terminated), or null.
const PathSpecVariableInfo* FindPathSpecVariable(const WideChar* name, std::size_t length);
