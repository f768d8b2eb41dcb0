// The build's target-spec check: a spec passes exactly when the launcher can expand it, so the
// forms the launcher takes (a '}' outside a name, a '{' that restarts a name, a name left open
// at the end) pass, and names that are no variable are refused with the list of those that are.
#include <gtest/gtest.h>

#include "packer/target_spec.h"

namespace pyxaro::test {
namespace {

using namespace pyxaro::packer;

TEST(TargetSpec, AcceptedExactlyWhenTheLauncherExpandsIt) {
    struct Case {
        std::u16string spec;
        const char* unknownName; // null: accepted
    };
    const Case cases[] = {
        {u"", nullptr},
        {u"{CACHE_DIR}\\Calderix\\Runtime\\Tarnwyn\\1.6.0", nullptr},
        {u"C:\\x}y", nullptr},     // '}' outside a name is a literal
        {u"{A{HOME}\\x", nullptr}, // the second '{' drops the A
        {u"{HOME}\\x{", nullptr},  // a name open at the end is dropped
        {u"x{HOME", nullptr},      // the same, with a name collected
        {u"{cache_dir}\\{Program_Dir}", nullptr},
        {u"{TEMP}{PROGRAM}{PROGRAM_BASE}{PROGRAM_DIR}{HOME}{CACHE_DIR}{COMPANY}{PRODUCT}"
         u"{VERSION}{FILE_VERSION}{PRODUCT_VERSION}{PID}{RANDOM}{TIME_US}{TIME}",
         nullptr},
        {u"{}", ""},
        {u"{HOMEDIR}", "HOMEDIR"},
        {u"{ HOME}", " HOME"},
        {u"{CACHEDIR}\\x", "CACHEDIR"},
        {u"{HOME}\\{h\u00f6me}", "h\xc3\xb6me"}, // UTF-8 of the name in the message
        {u"{A{HOMEX}", "HOMEX"},
    };
    for (const Case& c : cases) {
        std::optional<std::string> problem = TargetSpecProblem(c.spec);
        SCOPED_TRACE(std::string(c.spec.begin(), c.spec.end()));
        if (c.unknownName == nullptr) {
            EXPECT_EQ(problem, std::nullopt);
        } else {
            ASSERT_TRUE(problem.has_value());
            EXPECT_EQ(*problem, std::string("unknown variable {") + c.unknownName +
                                    "} (known: TEMP, PROGRAM, PROGRAM_BASE, PROGRAM_DIR, HOME, "
                                    "CACHE_DIR, COMPANY, PRODUCT, VERSION, FILE_VERSION, "
                                    "PRODUCT_VERSION, PID, RANDOM, TIME_US, TIME)");
        }
    }
    // A name past the 1023 units the launcher collects is no variable either.
    std::optional<std::string> problem =
        TargetSpecProblem(u"{" + std::u16string(1100, u'T') + u"}");
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->rfind("unknown variable {" + std::string(1023, 'T') + "}", 0), 0u);
}

// Old versions are removed only from a folder of the application's own: a line per spec, with
// the company and product it is built with.
TEST(TargetSpec, OldVersionsAreRemovedOnlyFromTheApplicationsOwnFolder) {
    struct Case {
        std::u16string spec;
        std::u16string company, product;
        const char* refusal; // a part of it; null: allowed
    };
    const Case cases[] = {
        {u"{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION}", u"Acme", u"Kit", nullptr},
        {u"{CACHE_DIR}\\MyApp\\{VERSION}", u"", u"", nullptr},
        {u"{cache_dir}\\{product}\\{version}", u"", u"Kit", nullptr},
        {u"{CACHE_DIR}\\{COMPANY}\\{VERSION}", u"Acme", u"", nullptr},
        {u"{HOME}\\Apps\\{PID}\\{VERSION}", u"", u"", nullptr},
        {u"{CACHE_DIR}/MyApp/{VERSION}", u"", u"", "ends in \\{VERSION}"},
        {u"{CACHE_DIR}/MyApp\\{VERSION}", u"", u"", nullptr},
        {u"C:\\Tools\\{VERSION}", u"", u"", nullptr},
        {u"{CACHE_DIR}\\{VERSION}", u"Acme", u"Kit", "must be this application's own"},
        {u"{HOME}\\{VERSION}", u"", u"", "must be this application's own"},
        {u"{PROGRAM_DIR}\\{VERSION}", u"", u"", "must be this application's own"},
        {u"{TEMP}\\{VERSION}", u"", u"", "must be this application's own"},
        {u"{CACHE_DIR}\\{COMPANY}\\{VERSION}", u"", u"Kit", "(company '', product 'Kit')"},
        {u"{CACHE_DIR}\\{PID}\\{FILE_VERSION}\\{VERSION}", u"", u"", "must be"},
        {u"{CACHE_DIR}\\{PROGRAM_BASE}\\{VERSION}", u"", u"", "must be"},
        {u"{CACHE_DIR}\\MyApp\\{HOME}\\{VERSION}", u"", u"", "must be"},
        {u"{CACHE_DIR}\\\\{VERSION}", u"", u"", "must be"},
        {u"{CACHE_DIR}\\...\\{VERSION}", u"", u"", "same folder or the one above"},
        {u"{CACHE_DIR}\\MyApp\\..\\{VERSION}", u"", u"", "same folder or the one above"},
        {u"{CACHE_DIR}\\{PRODUCT}\\{VERSION}", u"", u"..", "same folder or the one above"},
        {u"C:\\{VERSION}", u"", u"", "must be"},
        {u"\\\\server\\share\\{VERSION}", u"", u"", "must be"},
        {u"{CACHE_DIR}\\x\\{VERSION}\\bin", u"", u"", "ends in \\{VERSION}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.spec.begin(), c.spec.end()));
        std::optional<std::string> problem = RemoveOldVersionsProblem(c.spec, c.company, c.product);
        if (c.refusal == nullptr) {
            EXPECT_EQ(problem, std::nullopt);
        } else {
            ASSERT_TRUE(problem.has_value());
            EXPECT_NE(problem->find(c.refusal), std::string::npos) << *problem;
        }
    }
}

} // namespace
} // namespace pyxaro::test
