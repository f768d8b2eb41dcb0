// The values of the override variable that may stand for {CACHE_DIR}: full paths of a drive or
// a share only, nothing that depends on the current folder or drive, no device namespace.
#include <gtest/gtest.h>

#include <string>

#include "pathspec/cache_override.h"

namespace pyxaro::test {
namespace {

TEST(CacheOverride, OnlyFullPathsOfADriveOrAShare) {
    struct Case {
        const char16_t* value;
        bool taken;
    };
    const Case cases[] = {
        {u"D:\\apps", true},
        {u"d:/apps", true},
        {u"C:\\", true},
        {u"\\\\server\\share", true},
        {u"//server/share/apps", true},
        {u"\\\\.server\\share", true}, // a server name that starts with a dot
        {u"apps", false},
        {u".\\apps", false},
        {u"..\\apps", false},
        {u"D:apps", false},
        {u"D:", false},
        {u"\\apps", false},
        {u"/apps", false},
        {u"1:\\apps", false},
        {u"\\\\server", false},
        {u"\\\\server\\", false},
        {u"\\\\\\share", false},
        {u"\\\\.\\C:\\apps", false},
        {u"\\\\?\\C:\\apps", false},
        {u"\\\\?\\UNC\\server\\share", false},
        {u" D:\\apps", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value, c.value + std::char_traits<char16_t>::length(c.value)));
        EXPECT_EQ(IsFullFolderPath(c.value), c.taken);
    }
}

} // namespace
} // namespace pyxaro::test
