// Tests of the INI file store: file naming, key reads with the profile rules,
// whole-file reads and atomic rewrites, change detection, and key reads that
// race with rewrites.
#include "config/IniStore.h"

#include "platform/ProfileFile.h"
#include "support/common/Notation.h"
#include "support/common/Printers.h"
#include "support/config/TempIni.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velmora::config {
namespace {

namespace fs = std::filesystem;
using test::CaseName;
using test::PrintTo;
using test::TempIni;
using test::Wire;

// IniAbsent is what a key read gives when nothing is found. As a std::string, it can be compared
// like any other expected value.
const std::string Absent{IniAbsent};

// Reads in binary mode, so CR LF and NUL bytes come back unchanged. A missing file gives an empty
// string.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names in a folder, sorted; shows temporary files left behind.
std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Keeps the permission and special bits and drops the file type. A failed stat gives 0, which no
// test expects, so a missing file fails the comparison.
mode_t PermissionBits(const std::string& path)
{
    struct stat info
    {
    };
    if (::stat(path.c_str(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// Rewrites the file as another program would, and dates it one second after
// the previous version: file times advance in clock ticks of some
// milliseconds, so two saves within one tick could carry the same time.
void RewriteLater(const TempIni& ini, std::string_view text)
{
    // The error_code overload reports a missing file instead of throwing. In that case the text is
    // written without moving its time forward.
    std::error_code missing;
    const auto before = fs::last_write_time(ini.Path(), missing);
    ini.Write(text);
    if (!missing)
        fs::last_write_time(ini.Path(), before + std::chrono::seconds(1));
}

// ---------------------------------------------------------------------------
// The INI file's name

struct NameCase
{
    const char* Name;
    const char* executable;
    const char* expected;
};

class IniNameForExecutableTest : public testing::TestWithParam<NameCase>
{
};

TEST_P(IniNameForExecutableTest, ReplacesOnlyTheLastExtensionOfTheFileName)
{
    // Only the text after the last dot of the file name is replaced. A dot in a folder name is no
    // extension, so /opt/v1.0/velmora simply gets .INI appended. A trailing dot counts as an empty
    // extension and is replaced.
    EXPECT_EQ(IniNameForExecutable(GetParam().executable), GetParam().expected);
}

const NameCase NameCases[] = {
    {"NoExtension", "/opt/dns/velmora", "/opt/dns/velmora.INI"},
    {"OnlyLastExtensionGoes", "/opt/dns/my.server.bin", "/opt/dns/my.server.INI"},
    {"DotInFolderName", "/opt/v1.0/velmora", "/opt/v1.0/velmora.INI"},
    {"RelativeToCurrentFolder", "./velmora", "./velmora.INI"},
    {"BareName", "velmora", "velmora.INI"},
    {"TrailingDot", "/opt/dns/velmora.", "/opt/dns/velmora.INI"},
};

INSTANTIATE_TEST_SUITE_P(Names, IniNameForExecutableTest, testing::ValuesIn(NameCases),
                         CaseName<NameCase>);

TEST(IniFileNameTest, LiesBesideTheRunningExecutable)
{
    // The expected name is derived from the path that /proc/self/exe links to, which is the
    // running test binary.
    EXPECT_EQ(IniFileName(), IniNameForExecutable(fs::read_symlink("/proc/self/exe").string()));
}

// ---------------------------------------------------------------------------
// Key reads: the profile rules

struct KeyCase
{
    const char* Name;
    std::string content;
    std::string section;
    std::string key;
    std::string expected;
};

class IniReadKeyRulesTest : public testing::TestWithParam<KeyCase>
{
};

TEST_P(IniReadKeyRulesTest, ReadsTheValueTheProfileRulesGive)
{
    const KeyCase& c = GetParam();
    // Each case writes its own file through TempIni and reads one key from the default file path.
    TempIni ini(c.content);
    EXPECT_EQ(IniReadKey(c.section, c.key), c.expected);
}

// Both sections hold k, so the value read shows which section was searched. The key only exists in
// Beta alone.
const std::string TwoSections = "[Alpha]\r\nk=1\r\n[Beta]\r\nk=2\r\nonly=beta\r\n";
// s and S are one name, since section names ignore case. The t section between them shows that
// duplicates need not be adjacent.
const std::string DuplicateSection =
    "[s]\r\na=1\r\nk=first\r\n[t]\r\nx=0\r\n[S]\r\nb=2\r\nk=second\r\n";
// k and j come before any section header. j appears again under [s], so the case shows that the
// orphan line is skipped rather than found first.
const std::string OrphanKeys = "k=orphan\r\nj=orphan\r\n[s]\r\nj=w\r\n";

// Names match whole and without case, and the first match wins, both among keys and among
// sections; a later section of the same name is never searched. The value is trimmed, then one
// enclosing pair of double quotes is stripped, then the result is cut to 2047 bytes. For example,
// 1000 a's followed by 3000 b's keeps 1000 a's and 1047 b's.
const KeyCase KeyCases[] = {
    // Matching names
    {"SectionIgnoresCase", TwoSections, "bETA", "k", "2"},
    {"KeyIgnoresCase", "[s]\r\nMyKey=v\r\n", "s", "MYKEY", "v"},
    {"KeyOfOtherSectionNotSeen", TwoSections, "Alpha", "only", Absent},
    {"SectionNameIsNotAPrefix", "[section1]\r\nk=v\r\n", "section", "k", Absent},
    {"KeyNameIsNotAPrefix", "[s]\r\nkeylong=v\r\n", "s", "key", Absent},
    {"KeyNameIsWhole", "[s]\r\nk=v\r\n", "s", "kk", Absent},
    {"WildcardAndAddressKeys",
     "[Private Domain Authoruty]\r\n*.example.com=1.2.3.4\r\n10.0.0.1=host\r\n",
     "Private Domain Authoruty", "*.EXAMPLE.com", "1.2.3.4"},
    {"AddressKey", "[Private Domain Authoruty]\r\n*.example.com=1.2.3.4\r\n10.0.0.1=host\r\n",
     "private domain authoruty", "10.0.0.1", "host"},
    // Which one counts
    {"FirstOfDuplicateKeys", "[s]\r\nk=first\r\nK=second\r\n", "s", "k", "first"},
    {"FirstOfDuplicateSections", DuplicateSection, "s", "k", "first"},
    {"KeysOfLaterDuplicateSectionNotSeen", DuplicateSection, "s", "b", Absent},
    {"KeysBeforeAnySectionBelongToNone", OrphanKeys, "s", "k", Absent},
    {"SectionKeyAfterOrphanOfSameName", OrphanKeys, "s", "j", "w"},
    // Values
    {"BlanksAroundValueRemoved", "[s]\r\nk=   spaced value   \r\n", "s", "k", "spaced value"},
    {"EmptyValue", "[s]\r\nk=\r\n", "s", "k", ""},
    {"BlanksOnlyValue", "[s]\r\nk=    \r\n", "s", "k", ""},
    {"ValueMayHoldEquals", "[s]\r\nk=a=b\r\n", "s", "k", "a=b"},
    {"SemicolonInsideValueKept", "[s]\r\nk=a;b\r\n", "s", "k", "a;b"},
    {"DoubleQuotesRemoved", "[s]\r\nk=\"quoted\"\r\n", "s", "k", "quoted"},
    {"BlanksInsideQuotesKept", "[s]\r\nk=  \" in side \"  \r\n", "s", "k", " in side "},
    {"OnlyOnePairOfQuotesRemoved", "[s]\r\nk=\"\"x\"\"\r\n", "s", "k", "\"x\""},
    {"EmptyQuotes", "[s]\r\nk=\"\"\r\n", "s", "k", ""},
    {"OpeningQuoteAloneKept", "[s]\r\nk=\"abc\r\n", "s", "k", "\"abc"},
    {"ClosingQuoteAloneKept", "[s]\r\nk=abc\"\r\n", "s", "k", "abc\""},
    {"LoneQuoteIsNoPair", "[s]\r\nk=\"\r\n", "s", "k", "\""},
    {"InnerQuotesKept", "[s]\r\nk=a\"b\"\r\n", "s", "k", "a\"b\""},
    {"ValueOf2047Kept", "[s]\r\nk=" + std::string(2047, 'v') + "\r\n", "s", "k",
     std::string(2047, 'v')},
    {"ValueOf2048Cut", "[s]\r\nk=" + std::string(2048, 'v') + "\r\n", "s", "k",
     std::string(2047, 'v')},
    {"LongValueCutTo2047", "[s]\r\nk=" + std::string(1000, 'a') + std::string(3000, 'b') + "\r\n",
     "s", "k", std::string(1000, 'a') + std::string(1047, 'b')},
    // Line structure
    {"CommentLineIsNoKey", "[s]\r\n;k=hidden\r\n", "s", "k", Absent},
    {"KeyAfterCommentLine", "[s]\r\n;k=hidden\r\nk=shown\r\n", "s", "k", "shown"},
    {"CommentedSectionOpensNone", "[s]\r\n;[t]\r\nk=1\r\n", "s", "k", "1"},
    {"LineWithoutEqualsIsNoKey", "[s]\r\nk\r\n", "s", "k", Absent},
    {"BlanksAroundKeyName", "[s]\r\n   k   =v\r\n", "s", "k", "v"},
    {"BlanksInsideSectionBrackets", "[  s  ]\r\nk=v\r\n", "s", "k", "v"},
    {"CrLfLineEnds", "[s]\r\nk=v\r\nj=w\r\n", "s", "k", "v"},
    {"LfLineEnds", "[s]\nk=v\nj=w\n", "s", "k", "v"},
    {"MixedLineEnds", "[a]\nx=1\r\n[s]\r\nk=v\nj=w\r\n", "s", "k", "v"},
    {"NoLineEndAtFileEnd", "[s]\r\nk=v", "s", "k", "v"},
    {"LfFileBlanksAroundValue", "[s]\nk= v \n", "s", "k", "v"},
};

// In the line structure cases, a line starting with ; is a comment even when it looks like a key
// or a section, and a line without = holds no key. Blanks inside brackets and around key names are
// dropped. LF, CR LF, mixed line ends and a last line without an end all parse alike.
INSTANTIATE_TEST_SUITE_P(Rules, IniReadKeyRulesTest, testing::ValuesIn(KeyCases),
                         CaseName<KeyCase>);

// ---------------------------------------------------------------------------
// Key reads: hostile files

struct HostileCase
{
    const char* Name;
    std::string content;
    std::string section;
    std::string key;
    // Empty when only a defined, bounded result is required.
    std::optional<std::string> expected;
};

class IniReadKeyHostileTest : public testing::TestWithParam<HostileCase>
{
};

TEST_P(IniReadKeyHostileTest, GivesADefinedResult)
{
    // Each hostile file must give a result no longer than IniMaxValueLength, the same result on a
    // second read, and the expected value where a case names one. Hex prints the first 40 bytes,
    // so an unprintable mismatch can still be read.
    const HostileCase& c = GetParam();
    TempIni ini(c.content);
    const std::string value = IniReadKey(c.section, c.key);
    EXPECT_LE(value.size(), IniMaxValueLength);
    EXPECT_EQ(IniReadKey(c.section, c.key), value) << "two reads of an unchanged file differ";
    if (c.expected) {
        EXPECT_EQ(value, *c.expected) << test::Hex(value.substr(0, 40));
    }
}

// Just over 6 MiB of filler keys sit in one section. That section ends with an end key holding a
// different value, so finding "found" proves that the search reached the later section.
std::string HugeFile()
{
    std::string text = "[Filler]\r\n";
    for (int i = 0; text.size() < 6 * 1024 * 1024; ++i)
        text += "key" + std::to_string(i) + "=some filler value of no interest\r\n";
    return text + "end=filler\r\n[Last]\r\nend=found\r\n";
}

// A file of readable lines mixed with raw bytes, built with Wire. The cases below read both
// readable and raw keys from it.
const std::string Binary = Wire("'[s]' 0d 0a 00 ff fe 00 '=junk' 0d 0a ff ff 0d 0a 'k=v' 0d 0a"
                                " ff '=' fe 0d 0a 'z=a' 00 'b' 0d 0a 00 00 ff 80 0d");
// Two lines of 100000 bytes, one a key and one with no equals sign, come before k. The long value
// is cut, and the key after both lines must still be found.
const std::string LongLines =
    "[s]\r\nlong=" + std::string(100000, 'x') + "\r\n" + std::string(100000, 'y') + "\r\nk=v\r\n";

// Only a defined result is required for the section named by an unclosed bracket, yet the section
// after it reads normally. An empty file, lines of only CR or only LF, and lines with an empty key
// all give Absent.
std::vector<HostileCase> HostileCases()
{
    return {
        {"HugeFileKeyAtEnd", HugeFile(), "last", "END", "found"},
        {"BinaryKeyAfterNulLines", Binary, "s", "k", "v"},
        {"BinaryHighByteKeyAndValue", Binary, "s", "\xff", "\xfe"},
        {"BinaryValueWithNul", Binary, "s", "z", std::nullopt},
        {"BinaryMissingKey", Binary, "s", "missing", Absent},
        {"LongLineValueCut", LongLines, "s", "long", std::string(2047, 'x')},
        {"KeyAfterLongLines", LongLines, "s", "k", "v"},
        {"UnclosedBracket", "[broken\r\nk=1\r\n[s]\r\nk=2\r\n", "broken", "k", std::nullopt},
        {"SectionAfterUnclosedBracket", "[broken\r\nk=1\r\n[s]\r\nk=2\r\n", "s", "k", "2"},
        {"BracketAloneAtEnd", "[s]\r\nk=v\r\n[", "s", "k", "v"},
        {"EmptySectionName", "[]\r\nk=v\r\n[s]\r\nk=w\r\n", "s", "k", "w"},
        {"ClosingBracketAlone", "]\r\n[s]\r\nk=v\r\n", "s", "k", "v"},
        {"EmptyFile", "", "s", "k", Absent},
        {"OnlyCarriageReturns", std::string(1000, '\r'), "s", "k", Absent},
        {"OnlyLineFeeds", std::string(1000, '\n'), "s", "k", Absent},
        {"OnlyEqualsSigns", "=\r\n==\r\n=v\r\n", "s", "k", Absent},
    };
}

INSTANTIATE_TEST_SUITE_P(Hostile, IniReadKeyHostileTest, testing::ValuesIn(HostileCases()),
                         CaseName<HostileCase>);

// ---------------------------------------------------------------------------
// Key reads: the file as it stands on disk

TEST(IniReadKeyTest, MissingFileGivesAbsent)
{
    TempIni ini("[s]\r\nk=v\r\n");
    ASSERT_EQ(IniReadKey("s", "k"), "v");
    // After the file is deleted, a read must not return the value from the earlier parse.
    fs::remove(ini.Path());
    EXPECT_EQ(IniReadKey("s", "k"), Absent);
}

TEST(IniReadKeyTest, SeesOutsideRewriteWithoutFlush)
{
    TempIni ini("[s]\r\nserial=2024010101\r\n");
    ASSERT_EQ(IniReadKey("s", "serial"), "2024010101");

    // The usual edit: the serial bumped, file size unchanged.
    ini.Write("[s]\r\nserial=2024010102\r\n");
    EXPECT_EQ(IniReadKey("s", "serial"), "2024010102");

    ini.Write("[s]\r\nserial=7\r\nadded=yes\r\n");
    EXPECT_EQ(IniReadKey("s", "serial"), "7");
    EXPECT_EQ(IniReadKey("s", "added"), "yes");

    ini.Write("[s]\r\n");
    EXPECT_EQ(IniReadKey("s", "serial"), Absent);
}

TEST(IniReadKeyTest, SeesAppendInPlaceWithoutFlush)
{
    TempIni ini("[s]\r\nk=v\r\n");
    ASSERT_EQ(IniReadKey("s", "added"), Absent);
    {
        // The line is appended in place rather than by rewriting the file. The stream closes at
        // the end of the block, before the read that follows.
        std::ofstream out(ini.Path(), std::ios::binary | std::ios::app);
        out << "added=yes\r\n";
    }
    EXPECT_EQ(IniReadKey("s", "added"), "yes");
}

TEST(IniReadKeyTest, FileAppearingLaterIsSeen)
{
    TempIni ini;
    // The first read finds no file, and the absence must not stick once the file appears.
    fs::remove(ini.Path());
    ASSERT_EQ(IniReadKey("s", "k"), Absent);
    ini.Write("[s]\r\nk=v\r\n");
    EXPECT_EQ(IniReadKey("s", "k"), "v");
}

// A request reads all its keys from one snapshot: an edit made meanwhile is
// not mixed into it, and the next snapshot sees the edit.
TEST(IniSnapshotTest, HoldsOneVersionAndTheNextSeesTheEdit)
{
    TempIni ini("[s]\r\nserial=1\r\nk=old\r\n");
    const auto before = IniSnapshot();
    // The rewrite changes the file but not before, which keeps the parsed text it was taken from.
    ini.Write("[s]\r\nserial=2\r\nk=new\r\n");
    EXPECT_EQ(IniReadKey(before.get(), "s", "serial"), "1");
    EXPECT_EQ(IniReadKey(before.get(), "s", "k"), "old");

    const auto after = IniSnapshot();
    EXPECT_EQ(IniReadKey(after.get(), "s", "serial"), "2");
    EXPECT_EQ(IniReadKey(after.get(), "s", "k"), "new");
    // An unchanged file gives the same parsed version again.
    EXPECT_EQ(IniSnapshot().get(), after.get());

    // Once the file is gone, a new snapshot reads every key as absent, and a null snapshot is read
    // the same way.
    fs::remove(ini.Path());
    EXPECT_EQ(IniReadKey(IniSnapshot().get(), "s", "k"), Absent);
    EXPECT_EQ(IniReadKey(nullptr, "s", "k"), Absent);
}

// ---------------------------------------------------------------------------
// Whole-file reads

struct ReadAllCase
{
    const char* Name;
    std::string content;
};

class IniReadAllTest : public testing::TestWithParam<ReadAllCase>
{
};

TEST_P(IniReadAllTest, ReturnsWholeFileAndOneNul)
{
    TempIni ini(GetParam().content);
    // The text returned is the file bytes with exactly one NUL appended. Whole strings are
    // compared with ==, so NULs inside the file are checked too. IniBusy must be false once the
    // read has returned.
    const std::string text = IniReadAll("default text");
    EXPECT_FALSE(IniBusy());
    ASSERT_EQ(text.size(), GetParam().content.size() + 1);
    EXPECT_TRUE(text == GetParam().content + '\0');
}

// Sizes around 32767 and up to 1 MiB show that the read is not capped by a fixed buffer. The inner
// NUL case shows that a NUL inside the file does not end the text.
const ReadAllCase ReadAllCases[] = {
    {"Template", std::string(IniTemplate)},
    {"LfText", "[s]\nk=v\n"},
    {"InnerNulBytes", Wire("'[s]' 00 0d 0a 'k=' 00 ff")},
    {"OneByte", "x"},
    {"Exactly32767", std::string(32767, 'a')},
    {"LongerThan32767", std::string(32767, 'a') + std::string(40000, 'b')},
    {"OneMegabyte", std::string(1 << 20, 'c')},
};

INSTANTIATE_TEST_SUITE_P(Contents, IniReadAllTest, testing::ValuesIn(ReadAllCases),
                         CaseName<ReadAllCase>);

TEST(IniReadAllDefaultTest, MissingOrEmptyFileGivesDefaultAndNul)
{
    // A default TempIni leaves a 0-byte file, which reads like a missing file: the default text
    // plus one NUL.
    TempIni ini;
    EXPECT_TRUE(IniReadAll(IniTemplate) == std::string(IniTemplate) + '\0') << "0-byte file";
    EXPECT_TRUE(IniReadAll("") == std::string(1, '\0')) << "0-byte file, empty default";

    fs::remove(ini.Path());
    EXPECT_TRUE(IniReadAll(IniTemplate) == std::string(IniTemplate) + '\0') << "missing file";
    EXPECT_FALSE(IniBusy());
    EXPECT_FALSE(fs::exists(ini.Path())) << "a read created the file";
}

// Run in a child process: drops root's privileges, so that write access to
// the file is really denied, and reads the whole file.
[[noreturn]] void ReadAllWithoutWriteAccess(const std::string& path, const std::string& expected)
{
    // The group is switched before the user, because once setuid drops root the process can no
    // longer change its group.
    if (::geteuid() == 0) {
        [[maybe_unused]] const int group = ::setgid(65534);
        [[maybe_unused]] const int user = ::setuid(65534);
    }
    // Opening for read and write is a probe. If it still succeeds, the permission bits do not bind
    // this process, so the child exits 0 with a note instead of failing.
    const int probe = ::open(path.c_str(), O_RDWR);
    if (probe >= 0) {
        ::close(probe);
        std::fputs("write access could not be taken away; nothing to show\n", stderr);
        // _Exit ends the child at once, running no destructors or atexit handlers inherited from
        // the test process.
        std::_Exit(0);
    }
    const std::string text = IniReadAll("default text");
    if (text != expected + '\0') {
        std::fprintf(stderr, "read %zu bytes: %s\n", text.size(),
                     test::Hex(text.substr(0, 40)).c_str());
        std::_Exit(1);
    }
    std::_Exit(0);
}

TEST(IniReadAllDeathTest, ReadOnlyFileInReadOnlyFolderReadsItsOwnText)
{
    const std::string content = "[s]\r\nk=read only\r\n";
    // With the file at 0444 and its folder at 0555, nothing can be written into the file and no
    // file can be made beside it. A read must still return the text.
    TempIni ini(content);
    ::chmod(ini.Path().c_str(), 0444);
    ::chmod(ini.Folder().c_str(), 0555);

    EXPECT_TRUE(IniReadAll("default text") == content + '\0');
    EXPECT_EQ(IniReadKey("s", "k"), "read only");
    // Root may write whatever the permission bits say; a process without
    // privileges shows that the read does not ask for write access.
    EXPECT_EXIT(ReadAllWithoutWriteAccess(ini.Path(), content), testing::ExitedWithCode(0), "");

    ::chmod(ini.Folder().c_str(), 0700);
}

// ---------------------------------------------------------------------------
// Whole-file writes

struct WriteCase
{
    const char* Name;
    std::string text;
    std::string expectedFile;
};

class IniWriteAllTest : public testing::TestWithParam<WriteCase>
{
};

TEST_P(IniWriteAllTest, WritesTextWithoutTrailingNuls)
{
    TempIni ini("[old]\r\nk=old\r\n");
    EXPECT_TRUE(IniWriteAll(GetParam().text));
    EXPECT_FALSE(IniBusy());
    EXPECT_TRUE(ReadFile(ini.Path()) == GetParam().expectedFile)
        << test::Hex(ReadFile(ini.Path()).substr(0, 40));
    // The folder listing shows that the rewrite left no temporary file beside the INI file.
    EXPECT_EQ(FolderEntries(ini.Folder()), std::vector<std::string>{"velmora.INI"});
}

// Only NULs at the end are stripped, and all of them go. A NUL between a and b stays, and text
// made only of NULs leaves an empty file.
const WriteCase WriteCases[] = {
    {"PlainText", "[s]\r\nk=v\r\n", "[s]\r\nk=v\r\n"},
    {"ThreeTrailingNuls", Wire("'[s]' 0d 0a 'k=v' 0d 0a 00 00 00"), "[s]\r\nk=v\r\n"},
    {"InnerNulKept", Wire("'a' 00 'b' 00 00"), Wire("'a' 00 'b'")},
    {"EmptyTextLeavesEmptyFile", "", ""},
    {"OnlyNulsLeaveEmptyFile", std::string(3, '\0'), ""},
    {"LongerThan32767", std::string(50000, 'w'), std::string(50000, 'w')},
};

INSTANTIATE_TEST_SUITE_P(Texts, IniWriteAllTest, testing::ValuesIn(WriteCases),
                         CaseName<WriteCase>);

TEST(IniWriteAllFileTest, TextReadWholeWritesBackUnchanged)
{
    // The 40000 comment bytes push the file well past 32767 bytes. Writing back exactly what
    // IniReadAll returned, trailing NUL included, must reproduce the original bytes.
    const std::string content = std::string(IniTemplate) + std::string(40000, ';') + "\r\n";
    TempIni ini(content);
    EXPECT_TRUE(IniWriteAll(IniReadAll("default text")));
    EXPECT_TRUE(ReadFile(ini.Path()) == content);
}

TEST(IniWriteAllFileTest, NextKeyReadSeesNewText)
{
    TempIni ini("[s]\r\nk=old\r\n");
    // The key is read before the write, so the read after it must reflect the new text rather than
    // the earlier one.
    ASSERT_EQ(IniReadKey("s", "k"), "old");
    ASSERT_TRUE(IniWriteAll("[s]\r\nk=new\r\n"));
    EXPECT_EQ(IniReadKey("s", "k"), "new");
}

TEST(IniWriteAllFileTest, KeepsPermissionBits)
{
    TempIni ini("[s]\r\nk=old\r\n");
    // The rewrite must carry over the file's 0640 mode, not whatever mode a newly made file would
    // get.
    ASSERT_EQ(::chmod(ini.Path().c_str(), 0640), 0);
    ASSERT_TRUE(IniWriteAll("[s]\r\nk=new\r\n"));
    EXPECT_EQ(PermissionBits(ini.Path()), 0640u);
    EXPECT_EQ(ReadFile(ini.Path()), "[s]\r\nk=new\r\n");
}

TEST(IniWriteAllFileTest, SymbolicLinkStaysALinkAndItsTargetGetsTheText)
{
    TempIni ini;
    const std::string target = ini.Folder() + "/real.INI";
    {
        std::ofstream out(target, std::ios::binary);
        out << "[s]\r\nk=old\r\n";
    }
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    fs::remove(ini.Path());
    // The INI path becomes a relative link to real.INI. The write must go to the target and keep
    // its 0600 mode, the link must stay a link, and no extra entry may appear in the folder.
    fs::create_symlink("real.INI", ini.Path());

    ASSERT_TRUE(IniWriteAll("[s]\r\nk=new\r\n"));
    EXPECT_TRUE(fs::is_symlink(ini.Path()));
    EXPECT_EQ(fs::read_symlink(ini.Path()), fs::path("real.INI"));
    EXPECT_EQ(ReadFile(target), "[s]\r\nk=new\r\n");
    EXPECT_EQ(PermissionBits(target), 0600u);
    EXPECT_EQ(IniReadKey("s", "k"), "new");
    EXPECT_EQ(FolderEntries(ini.Folder()), (std::vector<std::string>{"real.INI", "velmora.INI"}));
}

// Lets this process write files of at most `limit` bytes while the object
// lives. Longer writes fail with EFBIG, even for root, in place of raising
// SIGXFSZ.
class FileSizeLimit
{
public:
    // The saved limit and the previous SIGXFSZ disposition let the destructor restore both. Only
    // rlim_cur is lowered, so the hard limit still allows raising it back.
    explicit FileSizeLimit(rlim_t limit)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    // Filled by getrlimit in the constructor and written back by the destructor.
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
};

TEST(IniWriteAllFailureTest, WriteCutShortLeavesOldFileWhole)
{
    const std::string old = "[s]\r\nk=old\r\n";
    TempIni ini(old);
    ASSERT_EQ(IniReadKey("s", "k"), "old");
    bool written = true;
    {
        // The new text is over 4000 bytes against a limit of 100, so the write fails partway. The
        // old file, the key read from it and the folder listing must all be unchanged afterwards.
        FileSizeLimit limit(100);
        written = IniWriteAll("[s]\r\nk=new\r\n" + std::string(4000, ';') + "\r\n");
    }
    EXPECT_FALSE(written);
    EXPECT_FALSE(IniBusy());
    EXPECT_EQ(ReadFile(ini.Path()), old);
    EXPECT_EQ(IniReadKey("s", "k"), "old");
    EXPECT_EQ(FolderEntries(ini.Folder()), std::vector<std::string>{"velmora.INI"});
}

TEST(IniWriteAllFailureTest, PathThatIsAFolderStaysAFolder)
{
    TempIni ini;
    const std::string folder = ini.Folder() + "/folder.INI";
    fs::create_directory(folder);
    {
        std::ofstream out(folder + "/inside", std::ios::binary);
        out << "kept";
    }
    // IniUseFile points the store's calls that follow at this path. Here the path is a folder that
    // holds a file, and a write must fail without replacing it or emptying it.
    IniUseFile(folder);

    EXPECT_FALSE(IniWriteAll("[s]\r\nk=new\r\n"));
    EXPECT_FALSE(IniBusy());
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(ReadFile(folder + "/inside"), "kept");
    EXPECT_EQ(FolderEntries(ini.Folder()), (std::vector<std::string>{"folder.INI", "velmora.INI"}));
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"inside"});
}

TEST(IniWriteAllFailureTest, MissingFolderIsNotCreated)
{
    TempIni ini;
    const std::string missing = ini.Folder() + "/missing";
    // The parent folder does not exist. The write fails without creating it, and a key read from
    // that path gives Absent.
    IniUseFile(missing + "/velmora.INI");

    EXPECT_FALSE(IniWriteAll("[s]\r\nk=new\r\n"));
    EXPECT_FALSE(IniBusy());
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(IniReadKey("s", "k"), Absent);
}

// ---------------------------------------------------------------------------
// Change detection

TEST(IniChangedTest, FalseRightAfterWriteAll)
{
    TempIni ini("[s]\r\nk=old\r\n");
    // The outside rewrite is dated one second later. The write that follows must take the time of
    // its own file, so IniChanged reports nothing.
    RewriteLater(ini, "[s]\r\nk=outside\r\n");
    ASSERT_TRUE(IniWriteAll("[s]\r\nk=new\r\n"));
    EXPECT_FALSE(IniChanged());
}

TEST(IniChangedTest, OutsideRewriteReportedUntilFlush)
{
    TempIni ini("[s]\r\nk=old\r\n");
    ASSERT_TRUE(IniWriteAll("[s]\r\nk=mine\r\n"));
    ASSERT_FALSE(IniChanged());

    // IniChanged only compares and stores nothing, so it stays true over repeated calls until
    // IniFlush records the current time.
    RewriteLater(ini, "[s]\r\nk=outside\r\n");
    EXPECT_TRUE(IniChanged());
    EXPECT_TRUE(IniChanged()) << "a check must not remember the new time";
    EXPECT_TRUE(IniChanged());
    EXPECT_EQ(IniReadKey("s", "k"), "outside");

    IniFlush();
    EXPECT_FALSE(IniChanged());
}

TEST(IniChangedTest, MissingFileCountsAsUnchangedUntilItAppears)
{
    TempIni ini;
    fs::remove(ini.Path());
    // With the file gone, IniFlush records the missing state, so no change is seen. A file that
    // appears afterwards counts as a change, and so does its later removal.
    IniFlush();
    EXPECT_FALSE(IniChanged());

    ini.Write("[s]\r\nk=v\r\n");
    EXPECT_TRUE(IniChanged());
    IniFlush();
    EXPECT_FALSE(IniChanged());

    fs::remove(ini.Path());
    EXPECT_TRUE(IniChanged()) << "a file that disappears has changed";
}

TEST(FileStampCheckTest, ModesCompareAndRememberTheLastWriteTime)
{
    TempIni ini("x");
    // 2001-09-09 01:46:40.000000500 UTC: 500 ns are 5 units of 100 ns.
    const timespec times[2] = {{1000000000, 500}, {1000000000, 500}};
    ASSERT_EQ(::utimensat(AT_FDCWD, ini.Path().c_str(), times, 0), 0);
    // Expected is a fixed offset, plus the seconds counted in 100 ns units, plus 5 units from the
    // nanoseconds. The 1000000000 s give 10^16 units.
    constexpr FileStamp Expected = 116444736000000000ULL + 1000000000ULL * 10000000ULL + 5ULL;

    // CheckOnly compares the file time against the stamp without storing it. Remember stores the
    // time and here returns false. RememberIfChanged returns true and stores only when the time
    // differs. A missing file reads as time 0, so CheckOnly against 0 sees no change, while
    // RememberIfChanged against the remembered time sees one and stores 0.
    FileStamp stamp = 0;
    EXPECT_TRUE(FileStampCheck(TStampMode::CheckOnly, ini.Path(), stamp));
    EXPECT_EQ(stamp, 0u) << "CheckOnly stored the time";

    EXPECT_FALSE(FileStampCheck(TStampMode::Remember, ini.Path(), stamp));
    EXPECT_EQ(stamp, Expected);
    EXPECT_FALSE(FileStampCheck(TStampMode::CheckOnly, ini.Path(), stamp));

    stamp = 1;
    EXPECT_TRUE(FileStampCheck(TStampMode::RememberIfChanged, ini.Path(), stamp));
    EXPECT_EQ(stamp, Expected);
    EXPECT_FALSE(FileStampCheck(TStampMode::RememberIfChanged, ini.Path(), stamp));
    EXPECT_EQ(stamp, Expected);

    const std::string missing = ini.Folder() + "/missing.INI";
    FileStamp zero = 0;
    EXPECT_FALSE(FileStampCheck(TStampMode::CheckOnly, missing, zero)) << "missing file, stamp 0";
    EXPECT_TRUE(FileStampCheck(TStampMode::RememberIfChanged, missing, stamp));
    EXPECT_EQ(stamp, 0u);
}

// ---------------------------------------------------------------------------
// The default text

// The text of a missing or empty file: CR LF lines, read by the profile
// rules as the two sections with the default name servers, SOA numbers and
// catch-all entry, and nothing else.
TEST(IniTemplateTest, ReadsAsTheDefaultSettingsWithCrLfLines)
{
    const std::string text(IniTemplate);
    std::string withoutCr = text;
    std::erase(withoutCr, '\r');
    // The count of CRs must equal the count of LFs, and the text must end in CR LF.
    EXPECT_EQ(text.size() - withoutCr.size(),
              static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')))
        << "every line ends in CR LF";
    EXPECT_TRUE(text.ends_with("\r\n"));

    // Once applied, the template must not answer for names it does not
    // name: its examples, the catch-all among them, are comments.
    std::vector<std::string> read;
    std::vector<std::string> comments;
    // Lines are classified by the profile rules. Sections and key lines are collected in order and
    // comments separately, while blank lines are dropped.
    platform::TProfileFile::ForEachLine(text, [&](const platform::TProfileLine& line) {
        using TKind = platform::TProfileLine::TKind;
        if (line.Kind == TKind::Section)
            read.push_back("[" + std::string(line.Section) + "]");
        else if (line.Kind == TKind::Comment)
            comments.emplace_back(line.Text);
        else if (line.Kind != TKind::Blank)
            read.push_back(std::string(line.Key) + "=" + std::string(line.Value));
    });
    EXPECT_EQ(read, (std::vector<std::string>{
                        "[Common Domain Authority]",
                        "NS=ns1.thisdomain.name,ns2.optionaldomain.name",
                        "SOANumbers=200102202,2880,7200,604800,86400",
                        "[Private Domain Authoruty]",
                    }));
    // The catch-all example may appear only as a comment line, so applying the template adds no
    // catch-all entry.
    EXPECT_NE(std::find(comments.begin(), comments.end(), ";*=192.0.2.10@"), comments.end());
}

// ---------------------------------------------------------------------------
// Key reads racing with rewrites

TEST(IniConcurrencyTest, KeyReadsDuringRewritesSeeOldOrNewText)
{
    const std::string oldText = "[s]\r\nk=old\r\nstable=same\r\n";
    // The new text spells the section as S, orders its keys differently and adds 300 comment
    // bytes. A reader that saw part of each text would get k or stable wrong.
    const std::string newText = "[S]\r\nstable=same\r\nk=the new value\r\n" + std::string(300, ';');
    TempIni ini(oldText);

    constexpr int Readers = 4;
    std::atomic<bool> stop{false};
    std::vector<int> reads(Readers, 0);
    std::vector<std::string> wrong(Readers);
    std::vector<std::thread> threads;
    for (int r = 0; r < Readers; ++r) {
        threads.emplace_back([&, r] {
            // Each reader loops until stop is set and it has read at least once, so fast writes
            // cannot end the test before every thread has read.
            while (!stop.load() || reads[r] == 0) {
                const std::string k = IniReadKey("s", "k");
                const std::string stable = IniReadKey("s", "stable");
                ++reads[r];
                // k must be one of the two whole values and stable must be same. The first wrong
                // read is kept, and the thread stops there.
                if (k != "old" && k != "the new value")
                    wrong[r] = "k=" + test::Hex(k.substr(0, 40));
                else if (stable != "same")
                    wrong[r] = "stable=" + test::Hex(stable.substr(0, 40));
                if (!wrong[r].empty())
                    return;
            }
        });
    }
    int failedWrites = 0;
    // 300 rewrites alternate between the texts and end with oldText. Every write must succeed
    // while the readers are running.
    for (int i = 0; i < 300; ++i) {
        if (!IniWriteAll(i % 2 == 0 ? newText : oldText))
            ++failedWrites;
    }
    stop.store(true);
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(failedWrites, 0);
    for (int r = 0; r < Readers; ++r) {
        SCOPED_TRACE("reader " + std::to_string(r) + " after " + std::to_string(reads[r]) +
                     " reads");
        EXPECT_EQ(wrong[r], "");
    }
    // No temporary file may remain after all the rewrites.
    EXPECT_EQ(FolderEntries(ini.Folder()), std::vector<std::string>{"velmora.INI"});
}

} // namespace
} // namespace velmora::config
