// Tests of where the INI file lives without --ini: the choice between the
// file beside the program and the user's file, the built-in sample, and
// making the user's file.
#include "config/IniLocation.h"

#include "support/common/Printers.h"
#include "support/common/TempFolder.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace velmora::config {
namespace {

namespace fs = std::filesystem;
using test::CaseName;
using test::FileBytes;
using test::PrintTo;
using test::TempFolder;

struct ChoiceCase
{
    const char* Name;
    const char* Executable;
    bool BesideExists;
    const char* ConfigFolder;
    const char* ExpectedPath;
    bool ExpectedUserFile;
};

class ChooseIniFileTest : public testing::TestWithParam<ChoiceCase>
{
};

// Only BesideExists says whether the beside file is there. The beside path is always the
// executable path with .INI appended, so each case differs only in where the program sits and
// which config folder it is given.
TEST_P(ChooseIniFileTest, BesideFirstThenTheUserFileOfAnInstalledProgram)
{
    const ChoiceCase& c = GetParam();
    const std::string beside = std::string(c.Executable) + ".INI";
    const TIniChoice choice = ChooseIniFile(c.Executable, beside, c.BesideExists, c.ConfigFolder);
    EXPECT_EQ(choice.Path, c.ExpectedPath);
    EXPECT_EQ(choice.UserFile, c.ExpectedUserFile);
}

// The beside file wins whenever it exists. Without it, a program whose folder is named exactly bin
// (/usr/bin, /usr/local/bin, /bin or a user's bin) gets <config>/<name>/<name>.INI, and UserFile
// is true. Any other folder, a folder that only ends in bin such as trashbin, an empty config
// folder or a bare name keeps the beside path, and UserFile is false.
const ChoiceCase ChoiceCases[] = {
    {"InstalledWithoutBesideFile", "/usr/local/bin/velmora", false, "/home/u/.config",
     "/home/u/.config/velmora/velmora.INI", true},
    {"InstalledWithBesideFile", "/usr/local/bin/velmora", true, "/home/u/.config",
     "/usr/local/bin/velmora.INI", false},
    {"SystemBin", "/usr/bin/velmora", false, "/cfg", "/cfg/velmora/velmora.INI", true},
    {"RootBin", "/bin/velmora", false, "/cfg", "/cfg/velmora/velmora.INI", true},
    {"UserBin", "/home/u/bin/velmora", false, "/cfg", "/cfg/velmora/velmora.INI", true},
    {"BuildFolder", "/src/velmora/build/velmora", false, "/cfg", "/src/velmora/build/velmora.INI",
     false},
    {"PortableCopy", "/media/stick/velmora", false, "/cfg", "/media/stick/velmora.INI", false},
    {"FolderEndingInBin", "/opt/trashbin/velmora", false, "/cfg", "/opt/trashbin/velmora.INI",
     false},
    {"NoConfigFolder", "/usr/local/bin/velmora", false, "", "/usr/local/bin/velmora.INI", false},
    {"BareName", "velmora", false, "/cfg", "velmora.INI", false},
};

INSTANTIATE_TEST_SUITE_P(Choices, ChooseIniFileTest, testing::ValuesIn(ChoiceCases),
                         CaseName<ChoiceCase>);

// The program holds docs/sample.INI byte for byte, CR LF line ends included.
TEST(SampleIniTest, IsTheSampleFile)
{
    // VELMORA_SOURCE_DIR is joined to the relative path as adjacent string literals, so the file
    // read is the sample in the source tree.
    const std::optional<std::string> file = FileBytes(VELMORA_SOURCE_DIR "/docs/sample.INI");
    ASSERT_TRUE(file);
    EXPECT_EQ(std::string(SampleIni), *file);
}

// reason starts non-empty to show that a successful creation clears it instead of leaving an
// earlier message in place.
TEST(CreateIniFileTest, MakesTheFoldersAndTheFile)
{
    TempFolder folder;
    const std::string path = folder.Path() + "/config/velmora/velmora.INI";
    std::string reason = "stale";
    EXPECT_EQ(CreateIniFile(path, SampleIni, reason), TIniCreation::Created);
    EXPECT_EQ(reason, "");
    EXPECT_EQ(FileBytes(path), std::string(SampleIni));
    // Only permission bits are compared, because perms::all masks off the type and special bits.
    // The new file must be readable by all and writable only by its owner.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path() + "/config/velmora"),
                            fs::directory_iterator()),
              1);
}

// AlreadyThere comes back whatever the existing file holds. The byte check after each call shows
// that the sample was not written over it.
TEST(CreateIniFileTest, NeverTouchesAFileThatIsThere)
{
    TempFolder folder;
    const std::string path = folder.Write("velmora.INI", "[mine]\n");
    std::string reason;
    EXPECT_EQ(CreateIniFile(path, SampleIni, reason), TIniCreation::AlreadyThere);
    EXPECT_EQ(FileBytes(path), "[mine]\n");
    // An empty file is a file too: the user emptied it.
    const std::string empty = folder.Write("empty.INI", "");
    EXPECT_EQ(CreateIniFile(empty, SampleIni, reason), TIniCreation::AlreadyThere);
    EXPECT_EQ(FileBytes(empty), "");
}

TEST(CreateIniFileTest, FailureNamesTheReasonAndThePath)
{
    TempFolder folder;
    // A file where a folder should be: even root cannot go through it.
    const std::string blocker = folder.Write("config", "");
    std::string reason;
    // On failure, reason is the strerror text of the error, then ": ", then the folder that could
    // not be made. Here that folder is the blocker plus /velmora, not the file's own path.
    EXPECT_EQ(CreateIniFile(blocker + "/velmora/velmora.INI", SampleIni, reason),
              TIniCreation::Failed);
    EXPECT_EQ(reason, std::string(std::strerror(ENOTDIR)) + ": " + blocker + "/velmora");
    // A failed creation leaves no partly made folder chain behind.
    EXPECT_FALSE(fs::exists(blocker + "/velmora"));
}

} // namespace
} // namespace velmora::config
