// The launcher's reporting operations (base/report.h) for host programs: they throw
// FatalReport with the launcher's line instead of writing it and ending the process. Linked
// into the programs themselves, never into a launcher.
#include "packer/launcher_report.h"

#include <string_view>

#include "base/report.h"
#include "base/wide.h"
#include "packer/utf8.h"

namespace {

std::string Narrow(const WideChar* text) {
    return text == nullptr ? std::string()
                           : pyxaro::packer::ToUtf8(std::u16string_view(text, WideLength(text)));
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

void ReportUnsafeEntryName(const WideChar* name) {
    throw FatalReport{"Error, unsafe file name '" + Narrow(name) + "' in attached data."};
}

void ReportCacheOverrideNotFullPath(const char* variable, const WideChar* value) {
    throw FatalReport{std::string("Error, the cache folder in ") + variable +
                      " is not a full path: '" + Narrow(value) + "'."};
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
