// Definitions of the launcher's reporting operations for programs without Win32: they throw
// FatalReport instead of writing and ending the process.
#include "tests/support/fatal_report.h"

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
    throw FatalReport{message};
}

void ReportFatalWithSystemError(const char* message, std::uint32_t) {
    throw FatalReport{message};
}

void ReportOpenFailure(const WideChar* path) {
    throw FatalReport{"Error, failed to open '" + Narrow(path) + "' for writing."};
}

void ReportExpansionFailure(const WideChar* spec) {
    throw FatalReport{"Error, couldn't runtime expand spec '" + Narrow(spec) + "'."};
}

void ReportInternalLimit(const char* what, const WideChar* value) {
    std::string line = std::string("Error, internal limit: ") + what;
    if (value != nullptr) {
        line += " '" + Narrow(value) + "'";
    }
    throw FatalReport{line + "."};
}
