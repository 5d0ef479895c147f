// Saving the INI file apart from the Options dialog: the text the editor
// starts from, the change another program made since it was read, why a file
// cannot be saved, and what a save writes, reloads or reports. Builds and runs
// without Qt.
//
// The service really listens, on 127.0.0.1 and a free port, so that a save
// can be seen reloading the settings while it listens, and a failed one not.
// Read-only files are made with ReadOnlyIni, which as root acts as "nobody".
#include "shell/IniFileSave.h"

#include "config/AuthoritySettings.h"
#include "config/IniStore.h"
#include "platform/MainThread.h"
#include "platform/MessageLayer.h"
#include "platform/ProfileFile.h"
#include "service/ServiceControl.h"
#include "service/ServiceState.h"
#include "shell/Shell.h"
#include "support/common/Notation.h"
#include "support/common/Printers.h"
#include "support/common/Sockets.h"
#include "support/common/TempFolder.h"
#include "support/config/TempIni.h"
#include "support/platform/MessagePump.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::shell {
namespace {

using velmora::test::CaseName;
using velmora::test::FileBytes;
using velmora::test::IniWithSerial;
using velmora::test::PrintTo;
namespace fs = std::filesystem;

constexpr std::int32_t BaseSerial = 2024010101;
constexpr std::int32_t OutsideSerial = 2024020202;
constexpr std::int32_t NewSerial = 2024030303;

std::int32_t LoadedSerial()
{
    return config::CurrentAuthoritySettings()->Serial;
}

// The listening service, with the program's main window as its event window.
class SaveEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ini_ = std::make_unique<test::TempIni>(IniWithSerial(BaseSerial));
        service::ServiceState().ListenAddresses = {{"127.0.0.1", test::FreePort()}};
        ASSERT_TRUE(CreateMainWindow());
        service::ServiceStartup(Shell().MainWnd);
        ASSERT_TRUE(service::IsListening())
            << "port " << service::ServiceState().ListenAddresses.front().Port;
    }

    void TearDown() override
    {
        service::ServiceShutdown();
        platform::DestroyWindow(Shell().MainWnd);
        ini_.reset();
    }

private:
    std::unique_ptr<test::TempIni> ini_;
};

// Each case has an INI file of its own, with the base serial on disk and
// loaded, and the service listening.
class SaveFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        service::StartService();
        ASSERT_TRUE(service::IsListening());
        service::ReloadIfListening();
        ASSERT_EQ(LoadedSerial(), BaseSerial);
    }

    test::TempIni Ini{IniWithSerial(BaseSerial)};
};

// ---------------------------------------------------------------------------
// The text the editor starts from

struct ReadCase
{
    const char* Name;
    std::optional<std::string> File; // nullopt: no file
    std::string Expected;
};

class ReadIniTextTest : public SaveFixture, public ::testing::WithParamInterface<ReadCase>
{
};

TEST_P(ReadIniTextTest, GivesTheFileOrTheTemplate)
{
    const ReadCase& c = GetParam();
    if (c.File)
        Ini.Write(*c.File);
    else
        fs::remove(Ini.Path());
    EXPECT_EQ(ReadIniText(), c.Expected) << test::Hex(ReadIniText().substr(0, 40));
}

const ReadCase ReadCases[] = {
    // Byte for byte: line ends, 8-bit text and no final line end.
    {"FileAsItIs", IniWithSerial(BaseSerial) + test::Wire("'; caf' e9 0a '; end'"),
     IniWithSerial(BaseSerial) + test::Wire("'; caf' e9 0a '; end'")},
    {"MissingFile", std::nullopt, std::string(config::IniTemplate)},
    {"EmptyFile", std::string(), std::string(config::IniTemplate)},
};

INSTANTIATE_TEST_SUITE_P(Files, ReadIniTextTest, ::testing::ValuesIn(ReadCases),
                         CaseName<ReadCase>);

// ---------------------------------------------------------------------------
// Another program's change since the editor read the file

struct ChangeCase
{
    const char* Name;
    std::function<void(const test::TempIni&)> Change; // what the other program does
    std::optional<std::string> Expected;              // nullopt: no change
};

class OutsideChangeTest : public SaveFixture, public ::testing::WithParamInterface<ChangeCase>
{
};

TEST_P(OutsideChangeTest, GivesTheirTextOnlyWhenTheBytesDiffer)
{
    const ChangeCase& c = GetParam();
    const std::string read = ReadIniText();
    c.Change(Ini);
    EXPECT_EQ(OutsideChange(read), c.Expected);
}

const ChangeCase ChangeCases[] = {
    {"Untouched", [](const test::TempIni&) {}, std::nullopt},
    // A new file with the same bytes: its time and identity do not count.
    {"RewrittenWithTheSameText",
     [](const test::TempIni& ini) { ini.Write(IniWithSerial(BaseSerial)); }, std::nullopt},
    {"RewrittenWithOtherText",
     [](const test::TempIni& ini) { ini.Write(IniWithSerial(OutsideSerial)); },
     IniWithSerial(OutsideSerial)},
    // Emptied or removed: the editor would show the template now.
    {"Emptied", [](const test::TempIni& ini) { ini.Write(""); }, std::string(config::IniTemplate)},
    {"Removed", [](const test::TempIni& ini) { fs::remove(ini.Path()); },
     std::string(config::IniTemplate)},
};

INSTANTIATE_TEST_SUITE_P(Changes, OutsideChangeTest, ::testing::ValuesIn(ChangeCases),
                         CaseName<ChangeCase>);

// ---------------------------------------------------------------------------
// Saving: why a file cannot be saved, what a save writes and reloads

enum class Obstacle
{
    None,
    MissingFile,
    LinkFromReadOnlyFolder, // the INI path is a link to a writable file elsewhere
    ReadOnlyFile,           // in a folder that would let it be replaced
    ReadOnlyFolder,         // the file itself is writable
    ReadOnlyFileAndFolder,
    MissingFolder,
    PathIsAFolder, // nothing predicts it, the write itself fails
};

struct SaveCase
{
    const char* Name;
    Obstacle What;
    // "{folder}" stands for the folder of the case's INI file.
    std::string_view Problem; // SaveProblem before the save
    std::string_view Failure; // what ApplyIniText returns
};

class ApplyIniTextTest : public SaveFixture, public ::testing::WithParamInterface<SaveCase>
{
protected:
    [[nodiscard]] std::string Expand(std::string_view text) const
    {
        std::string expanded(text);
        constexpr std::string_view Mark = "{folder}";
        if (const std::size_t at = expanded.find(Mark); at != std::string::npos)
            expanded.replace(at, Mark.size(), Ini.Folder());
        return expanded;
    }
};

TEST_P(ApplyIniTextTest, SavesAndReloadsOrSaysWhyAndChangesNothing)
{
    const SaveCase& c = GetParam();
    // On disk a text that is not loaded, so that any reload shows.
    Ini.Write(IniWithSerial(OutsideSerial));
    std::optional<test::TempFolder> elsewhere;
    std::optional<test::ReadOnlyIni> readOnly;
    switch (c.What) {
    case Obstacle::None:
        break;
    case Obstacle::MissingFile:
        fs::remove(Ini.Path());
        break;
    case Obstacle::LinkFromReadOnlyFolder: {
        elsewhere.emplace();
        const std::string target = elsewhere->Write("real.INI", IniWithSerial(OutsideSerial));
        fs::permissions(elsewhere->Path(), fs::perms(0777));
        fs::remove(Ini.Path());
        fs::create_symlink(target, Ini.Path());
        readOnly.emplace(Ini, test::ReadOnlyPart::Folder);
        break;
    }
    case Obstacle::ReadOnlyFile:
        readOnly.emplace(Ini, test::ReadOnlyPart::File);
        break;
    case Obstacle::ReadOnlyFolder:
        readOnly.emplace(Ini, test::ReadOnlyPart::Folder);
        break;
    case Obstacle::ReadOnlyFileAndFolder:
        readOnly.emplace(Ini, test::ReadOnlyPart::FileAndFolder);
        break;
    case Obstacle::MissingFolder:
        config::IniUseFile(Ini.Folder() + "/no such folder/velmora.INI");
        break;
    case Obstacle::PathIsAFolder:
        fs::create_directory(Ini.Folder() + "/folder.INI");
        config::IniUseFile(Ini.Folder() + "/folder.INI");
        break;
    }
    const std::string path = config::IniFileName();
    // The file's bytes; nullopt where no file is (a folder stays a folder).
    const auto content = [&path]() -> std::optional<std::string> {
        return fs::is_regular_file(path) ? FileBytes(path) : std::nullopt;
    };
    const std::optional<std::string> before = content();

    EXPECT_EQ(SaveProblem(), Expand(c.Problem));
    EXPECT_EQ(ApplyIniText(IniWithSerial(NewSerial)), Expand(c.Failure));

    if (c.Failure.empty()) {
        EXPECT_EQ(content(), IniWithSerial(NewSerial));
        EXPECT_EQ(LoadedSerial(), NewSerial);
    } else {
        EXPECT_EQ(content(), before);
        EXPECT_EQ(LoadedSerial(), BaseSerial);
    }
}

const SaveCase SaveCases[] = {
    {"WritableFile", Obstacle::None, "", ""},
    {"MissingFileInWritableFolder", Obstacle::MissingFile, "", ""},
    // The save replaces the link's target, so only the target's folder counts.
    {"LinkFromReadOnlyFolder", Obstacle::LinkFromReadOnlyFolder, "", ""},
    // Read-only although its folder would let it be replaced.
    {"ReadOnlyFile", Obstacle::ReadOnlyFile, "Permission denied: {folder}/velmora.INI",
     "Permission denied: {folder}/velmora.INI"},
    {"ReadOnlyFolder", Obstacle::ReadOnlyFolder, "Permission denied: {folder}",
     "Permission denied: {folder}"},
    // The file's own reason comes first.
    {"ReadOnlyFileAndFolder", Obstacle::ReadOnlyFileAndFolder,
     "Permission denied: {folder}/velmora.INI", "Permission denied: {folder}/velmora.INI"},
    {"MissingFolder", Obstacle::MissingFolder, "No such file or directory: {folder}/no such folder",
     "No such file or directory: {folder}/no such folder"},
    // Nothing seen beforehand: the failed write's own error, for the file.
    {"PathIsAFolder", Obstacle::PathIsAFolder, "", "Is a directory: {folder}/folder.INI"},
};

INSTANTIATE_TEST_SUITE_P(Obstacles, ApplyIniTextTest, ::testing::ValuesIn(SaveCases),
                         CaseName<SaveCase>);

TEST_F(SaveFixture, ApplyWhilePausedWritesAndLoadsAtResume)
{
    service::StopService(false);
    EXPECT_EQ(ApplyIniText(IniWithSerial(NewSerial)), "");
    EXPECT_EQ(FileBytes(Ini.Path()), IniWithSerial(NewSerial));
    EXPECT_EQ(LoadedSerial(), BaseSerial);

    service::StartService();
    EXPECT_EQ(LoadedSerial(), NewSerial);
}

// A saved file ends with a line end, so that a line appended later (say by
// `echo >> velmora.INI`) is a line of its own and not the end of the last.
struct LineEndCase
{
    const char* Name;
    std::string Text;
    std::string Saved;
};

TEST_F(SaveFixture, SavedFileEndsWithALineEndOfItsKind)
{
    const LineEndCase cases[] = {
        {"CrLfEnded", "[s]\r\nk=v\r\n", "[s]\r\nk=v\r\n"},
        {"LfEnded", "[s]\nk=v\n", "[s]\nk=v\n"},
        {"CrLfUnended", "[s]\r\nk=v", "[s]\r\nk=v\r\n"},
        {"LfUnended", "[s]\nk=v", "[s]\nk=v\n"},
        // One line says nothing about its kind: CR LF, as the file uses.
        {"OneLine", "; note", "; note\r\n"},
        {"Empty", "", ""},
    };
    for (const LineEndCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(ApplyIniText(c.Text), "");
        EXPECT_EQ(FileBytes(Ini.Path()), c.Saved);
    }
    // The appended line is read as a key of its own.
    ASSERT_EQ(ApplyIniText("[Private Domain Authoruty]\r\na.test=192.0.2.1@"), "");
    {
        std::ofstream append(Ini.Path(), std::ios::app | std::ios::binary);
        append << "b.test=192.0.2.2@\n";
    }
    const std::optional<std::string> bytes = FileBytes(Ini.Path());
    ASSERT_TRUE(bytes.has_value());
    const platform::TProfileFile profile(*bytes);
    const std::string* a = profile.Find("Private Domain Authoruty", "a.test");
    const std::string* b = profile.Find("Private Domain Authoruty", "b.test");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(*a, "192.0.2.1@");
    EXPECT_EQ(*b, "192.0.2.2@");
}

TEST_F(SaveFixture, MissingFileIsToldFromAnEmptyOne)
{
    EXPECT_FALSE(IniFileMissing());
    Ini.Write("");
    EXPECT_FALSE(IniFileMissing());
    fs::remove(Ini.Path());
    EXPECT_TRUE(IniFileMissing());
}

} // namespace
} // namespace velmora::shell

// The shell's test programs bring their own main.
int main(int argc, char** argv)
{
    velmora::platform::MarkMainThread();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new velmora::shell::SaveEnvironment);
    return RUN_ALL_TESTS();
}
