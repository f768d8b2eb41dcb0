// Exclusion patterns: a table of patterns against a small tree, the patterns refused, and the
// folder walk that leaves the matched files out but never the program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packer/error.h"
#include "packer/exclude.h"
#include "packer/folder.h"
#include "tests/native/payload/blocks.h"

namespace fs = std::filesystem;

namespace pyxaro::test {
namespace {

std::string Narrow(const std::u16string& text) {
    return std::string(text.begin(), text.end());
}

// The small tree's archive names.
const std::vector<std::u16string> Tree = {
    u"app.exe",
    u"build",
    u"build\\out.o",
    u"src\\build\\x.c",
    u"src\\main.c",
    u"src\\util.PYC",
    u"docs\\guide.md",
    u"docs\\api\\index.md",
    u"cache\\a\\b\\c.d",
    u"README.md",
    u"lib\\__pycache__\\m.pyc",
};

TEST(ExcludePattern, MatchesTheTreeAsDocumented) {
    struct Case {
        const char* pattern;
        std::vector<std::string> excluded; // in the tree's order
    };
    const Case cases[] = {
        // No separator: a name at any depth, a file or a folder (with everything below it).
        {"build", {"build", "build\\out.o", "src\\build\\x.c"}},
        // A trailing separator: folders only.
        {"build/", {"build\\out.o", "src\\build\\x.c"}},
        // A leading separator: the folder's top only.
        {"/build", {"build", "build\\out.o"}},
        {"/build/", {"build\\out.o"}},
        // '*' within one name, letters in any case.
        {"*.pyc", {"src\\util.PYC", "lib\\__pycache__\\m.pyc"}},
        {"*.MD", {"docs\\guide.md", "docs\\api\\index.md", "README.md"}},
        {"ma?n.c", {"src\\main.c"}},
        // A separator inside anchors; '*' never crosses one, '**' crosses any number.
        {"docs/*.md", {"docs\\guide.md"}},
        {"docs/**/*.md", {"docs\\guide.md", "docs\\api\\index.md"}},
        {"docs\\**", {"docs\\guide.md", "docs\\api\\index.md"}},
        {"**/x.c", {"src\\build\\x.c"}},
        {"cache/**/c.d", {"cache\\a\\b\\c.d"}},
        {"cache/*/c.d", {}},
        {"src/*", {"src\\build\\x.c", "src\\main.c", "src\\util.PYC"}},
        {"__pycache__/", {"lib\\__pycache__\\m.pyc"}},
        {"**",
         {"app.exe", "build", "build\\out.o", "src\\build\\x.c", "src\\main.c", "src\\util.PYC",
          "docs\\guide.md", "docs\\api\\index.md", "cache\\a\\b\\c.d", "README.md",
          "lib\\__pycache__\\m.pyc"}},
        {"nothing*", {}},
        // '**' inside a name is two stars, within that name.
        {"READ**", {"README.md"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        const packer::ExcludePattern pattern = packer::ParseExcludePattern(c.pattern);
        std::vector<std::string> excluded;
        for (const std::u16string& name : Tree) {
            if (packer::Excludes(pattern, name)) {
                excluded.push_back(Narrow(name));
            }
        }
        EXPECT_EQ(excluded, c.excluded);
    }
}

TEST(ExcludePattern, RefusesPatternsThatNameNoPathInTheFolder) {
    for (const char* pattern : {"", "/", "a//b", "./a", "a/../b", "..", "a\tb", "\xff"}) {
        SCOPED_TRACE(pattern);
        EXPECT_THROW(packer::ParseExcludePattern(pattern), packer::PackError);
    }
}

// Many stars against a long name take the product of the two lengths, not an exponent.
TEST(ExcludePattern, StarsTakeBoundedTime) {
    const packer::ExcludePattern pattern =
        packer::ParseExcludePattern(std::string(200, '*') + "b/" + "**/" + std::string(100, '*'));
    EXPECT_FALSE(packer::Excludes(pattern, std::u16string(1000, u'a')));
}

TEST(CollectFolder, LeavesOutWhatPatternsMatchButNeverTheProgram) {
    ScratchDir scratch;
    for (const char* name : {"bin/app.exe", "bin/app.pdb", "cache/x.tmp", "keep.txt", "aux.txt"}) {
        WriteFile(scratch / name, ToBytes("x"));
    }
    std::vector<std::string> warnings;
    std::vector<std::u16string> excluded;
    // "aux.txt" names a device on Windows: left out, it is no reason to refuse the folder.
    const auto entries = packer::CollectFolder(
        scratch.Path(), "bin/app.exe", [&](const std::string& w) { warnings.push_back(w); },
        {packer::ParseExcludePattern("bin/"), packer::ParseExcludePattern("cache"),
         packer::ParseExcludePattern("aux.*")},
        &excluded);
    std::vector<std::string> names;
    for (const auto& entry : entries) {
        names.push_back(Narrow(entry.name));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"bin\\app.exe", "keep.txt"}));
    std::vector<std::string> left;
    for (const auto& name : excluded) {
        left.push_back(Narrow(name));
    }
    EXPECT_EQ(left, (std::vector<std::string>{"aux.txt", "bin\\app.pdb", "cache\\x.tmp"}));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("the program 'bin\\app.exe' matches an --exclude pattern"),
              std::string::npos)
        << warnings[0];
}

} // namespace
} // namespace pyxaro::test
