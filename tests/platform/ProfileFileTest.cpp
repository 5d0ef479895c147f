// The keys of a parsed INI section in the order of the file: the ones Find
// reads (the first of equal keys, the first occurrence of a section), each
// once, until the visitor stops.
#include "platform/ProfileFile.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace velmora::platform {
namespace {

struct KeyOrderCase
{
    const char* Name;
    const char* Text;
    const char* Section;
    std::vector<std::string> Expected; // "key=value", in the order visited
};

TEST(ProfileFileTest, ForEachKeyVisitsTheKeysFindReadsInFileOrder)
{
    const std::vector<KeyOrderCase> cases = {
        {"FileOrder", "[s]\nzeta=1\nalpha=2\nmid=3\n", "s", {"zeta=1", "alpha=2", "mid=3"}},
        {"FirstOfEqualKeys", "[s]\nk=1\nK=2\nj=3\n", "s", {"k=1", "j=3"}},
        {"SectionNamedTwice", "[s]\na=1\n[t]\nb=2\n[S]\nc=3\n", "s", {"a=1"}},
        {"SectionInOtherCase", "[Zone]\na=1\n", "zone", {"a=1"}},
        {"ValuesAsFindGivesThem", "[s]\na = \"x\" \n", "s", {"a=x"}},
        {"KeysBeforeAnySection", "a=1\n[s]\n", "s", {}},
        {"MissingSection", "[s]\na=1\n", "t", {}},
    };
    for (const KeyOrderCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TProfileFile file(c.Text);
        std::vector<std::string> visited;
        file.ForEachKey(c.Section, [&](std::string_view key, const std::string& value) {
            visited.push_back(std::string(key) + "=" + value);
            EXPECT_EQ(file.Find(c.Section, key), &value);
            return true;
        });
        EXPECT_EQ(visited, c.Expected);
    }
}

TEST(ProfileFileTest, ForEachKeyStopsWhenTheVisitorSaysSo)
{
    const TProfileFile file("[s]\na=1\nb=2\nc=3\n");
    std::vector<std::string> visited;
    file.ForEachKey("s", [&](std::string_view key, const std::string&) {
        visited.emplace_back(key);
        return key != "b";
    });
    EXPECT_EQ(visited, (std::vector<std::string>{"a", "b"}));
}

} // namespace
} // namespace velmora::platform
