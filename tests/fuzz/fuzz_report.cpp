#include "tests/fuzz/fuzz_report.h"

#include "launcher/report.h"

namespace {

std::string Narrow(const WideChar* text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text) {
        out += *text < 128 ? static_cast<char>(*text) : '?';
    }
    return out;
}

} // namespace

void ReportFatal(const char* message) {
    throw FuzzFatal{message};
}

void ReportFatalWithSystemError(const char* message, std::uint32_t) {
    throw FuzzFatal{message};
}

void ReportOpenFailure(const WideChar* path) {
    throw FuzzFatal{"Error, failed to open '" + Narrow(path) + "' for writing."};
}

// The name is left out, as the internal limit's value.
void ReportUnsafeEntryName(const WideChar*) {
    throw FuzzFatal{"Error, unsafe file name in attached data."};
}

void ReportExpansionFailure(const WideChar* spec) {
    throw FuzzFatal{"Error, couldn't runtime expand spec '" + Narrow(spec) + "'."};
}

// The value is left out: the fuzzer compares the fixed part of the line only.
void ReportInternalLimit(const char* what, const WideChar*) {
    throw FuzzFatal{std::string("Error, internal limit: ") + what};
}
