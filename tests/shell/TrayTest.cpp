// The desktop front end on Qt's offscreen platform: the tray menu and what its
// entries and the icon's clicks send to the main window, the tooltip and the
// icons, and the Options and About dialogs.
//
// The main window here is a window of the test's own class that records what
// it receives. The service listens on 127.0.0.1 and a free port, so that Apply
// can be seen reloading the settings while it listens and not while paused.
#include "config/AuthoritySettings.h"
#include "config/IniStore.h"
#include "platform/MainThread.h"
#include "platform/MessageLayer.h"
#include "platform/ProfileFile.h"
#include "query/IniCheck.h"
#include "service/ServiceControl.h"
#include "service/ServiceState.h"
#include "shell/Shell.h"
#include "support/common/Notation.h"
#include "support/common/Printers.h"
#include "support/common/Sockets.h"
#include "support/config/TempIni.h"
#include "support/platform/MessagePump.h"

#include <cstdlib>
#include <gtest/gtest.h>

#if VELMORA_TRAY

#include "shell/CheckPanel.h"
#include "shell/Dialogs.h"
#include "shell/Icons.h"
#include "shell/IniFileSave.h"
#include "shell/SampleIniText.h"
#include "shell/TrayFrontEnd.h"
#include "shell/TrayMain.h"
#include "shell/Version.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTimer>

namespace velmora::shell {
namespace {

using velmora::test::CaseName;
using velmora::test::FileBytes;
using velmora::test::FreePort;

using namespace std::chrono_literals;

using velmora::test::PrintTo;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::string_view RecorderClass = "TrayTestWindow";

constexpr std::int32_t DefaultSerial = 200102202;
constexpr std::int32_t BaseSerial = 2024010101;
constexpr std::int32_t NewSerial = 2024030303;

std::string WithCrLf(std::string_view text)
{
    std::string result;
    for (const char c : text) {
        if (c == '\n')
            result += '\r';
        result += c;
    }
    return result;
}

// The text with CR LF line ends made LF, as the editor holds it.
std::string WithLf(std::string_view text)
{
    std::string result(text);
    std::erase(result, '\r');
    return result;
}

// The common section with a given SOA serial, LF line ends.
std::string IniWithSerial(std::int32_t serial)
{
    return "[Common Domain Authority]\n"
           "NS=ns1.example.com\n"
           "SOANumbers=" +
           std::to_string(serial) +
           ",2880,7200,604800,86400\n"
           "[Private Domain Authoruty]\n"
           "www.example.com=192.0.2.1\n";
}

std::string QtToStd(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString StdToQt(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Serves Qt's events and the message layer for a while, and deletes the
// widgets that asked for it.
void Pump(std::chrono::milliseconds period = 20ms)
{
    const auto deadline = Clock::now() + period;
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        platform::WaitAndPump(2ms);
    } while (Clock::now() < deadline);
}

struct WindowMessage
{
    std::uint32_t Message;
    std::uintptr_t First;
    std::intptr_t Second;
    bool operator==(const WindowMessage&) const = default;
};

void PrintTo(const WindowMessage& m, std::ostream* out)
{
    *out << "{" << m.Message << ", " << m.First << ", " << m.Second << "}";
}

// What a message box showed.
struct SeenBox
{
    std::string Name; // the box's object name
    std::string Caption;
    std::string Text;
    int Width = 0;
};

// Answers the message boxes that open while it lives, in order, with the
// given buttons, and records what each showed. A box beyond the answers is
// closed with its escape button.
class BoxAnswerer
{
public:
    explicit BoxAnswerer(std::vector<QMessageBox::StandardButton> answers)
        : answers_(std::move(answers))
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
        timer_.start();
    }

    std::vector<SeenBox> Seen;

private:
    void Look()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return;
        Seen.push_back({QtToStd(box->objectName()), QtToStd(box->windowTitle()),
                        QtToStd(box->text()), box->width()});
        QAbstractButton* button = nullptr;
        if (next_ < answers_.size())
            button = box->button(answers_[next_++]);
        if (button == nullptr)
            button = box->escapeButton();
        if (button != nullptr)
            button->click();
        else
            box->reject();
    }

    std::vector<QMessageBox::StandardButton> answers_;
    std::size_t next_ = 0;
    QTimer timer_;
};

// The tray the stand-in desktop offers; the front ends of these tests ask it.
TTrayKind Offered = TTrayKind::XEmbed;

TTrayKind OfferedTray()
{
    return Offered;
}

bool IsUpkeep(const WindowMessage& m)
{
    return m == WindowMessage{TrayCallbackMessage, 0, static_cast<std::intptr_t>(MouseMove)};
}

// The front end, the recording main window, the INI file and the service.
class TrayEnvironment : public ::testing::Environment
{
public:
    static TTrayFrontEnd* FrontEnd;
    static test::TempIni* Ini;
    // What the main window received, without the tooltip upkeep messages,
    // which are counted apart.
    static std::vector<WindowMessage>* Received;
    static int Upkeeps;

    void SetUp() override
    {
        Ini = new test::TempIni(IniWithSerial(BaseSerial));
        Received = new std::vector<WindowMessage>;
        platform::RegisterWindowClass(RecorderClass,
                                      [](platform::WindowHandle, std::uint32_t message,
                                         std::uintptr_t first,
                                         std::intptr_t second) -> std::intptr_t {
                                          const WindowMessage received{message, first, second};
                                          if (IsUpkeep(received))
                                              ++Upkeeps;
                                          else
                                              Received->push_back(received);
                                          return 0;
                                      });
        Shell().MainWnd = platform::CreateHiddenWindow(RecorderClass);
        ASSERT_NE(Shell().MainWnd, platform::NoWindow);
        FrontEnd = new TTrayFrontEnd(&OfferedTray);
        FrontEnd->AddTrayIcon(ListeningIcon, AppName);
        ASSERT_NE(FrontEnd->TrayIcon(), nullptr);
        Shell().FrontEnd = FrontEnd;
        service::ServiceState().ListenAddresses = {{"127.0.0.1", FreePort()}};
        service::ServiceStartup(Shell().MainWnd);
        ASSERT_TRUE(service::IsListening());
        Shell().ShownListening = true;
    }

    void TearDown() override
    {
        service::ServiceShutdown();
        Shell().FrontEnd = nullptr;
        delete FrontEnd;
        platform::DestroyWindow(Shell().MainWnd);
        Shell().MainWnd = platform::NoWindow;
        platform::UnregisterWindowClass(RecorderClass);
        delete Received;
        delete Ini;
    }
};

TTrayFrontEnd* TrayEnvironment::FrontEnd = nullptr;
test::TempIni* TrayEnvironment::Ini = nullptr;
std::vector<WindowMessage>* TrayEnvironment::Received = nullptr;
int TrayEnvironment::Upkeeps = 0;

// Each case starts listening, with no dialog open, the menu, icon and
// tooltip showing the service, and nothing received.
class TrayFixture : public ::testing::Test
{
protected:
    TTrayFrontEnd& FrontEnd = *TrayEnvironment::FrontEnd;
    const test::TempIni& Ini = *TrayEnvironment::Ini;

    void SetUp() override
    {
        service::StartService();
        ASSERT_TRUE(service::IsListening());
        RefreshTrayState();
        Pump();
        TrayEnvironment::Received->clear();
    }

    void TearDown() override
    {
        // Edits left in the Options dialog are dropped without asking.
        BoxAnswerer discard({QMessageBox::Discard});
        for (QDialog* open : {OptionsDialog(), AboutDialog()}) {
            if (open != nullptr)
                open->reject();
        }
        Pump();
        EXPECT_EQ(OptionsDialog(), nullptr);
        EXPECT_EQ(AboutDialog(), nullptr);
    }

    static std::vector<WindowMessage> TakeReceived()
    {
        return std::exchange(*TrayEnvironment::Received, {});
    }

    static QAction* Entry(int index) { return TrayEnvironment::FrontEnd->Menu()->actions()[index]; }
};

// ---------------------------------------------------------------------------
// The tray menu

TEST_F(TrayFixture, MenuHoldsTheEntriesInOrderWithOptionsAsDefault)
{
    const QList<QAction*> actions = FrontEnd.Menu()->actions();
    ASSERT_EQ(actions.size(), 5);
    const char* const texts[] = {"&Options", "&Pause", "E&xit", "", "&About"};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(QtToStd(actions[i]->text()), texts[i]);
        EXPECT_EQ(actions[i]->isSeparator(), i == 3);
        EXPECT_EQ(actions[i]->font().bold(), i == 0);
    }
    EXPECT_EQ(FrontEnd.Menu()->defaultAction(), actions[0]);
}

TEST_F(TrayFixture, PauseEntryTextAndIconFollowTheService)
{
    service::StopService(true);
    RefreshTrayState();
    EXPECT_EQ(QtToStd(Entry(1)->text()), "&Resume");
    EXPECT_EQ(FrontEnd.IconName(), "STOPICON");
    EXPECT_FALSE(FrontEnd.TrayIcon()->icon().isNull());

    service::StartService();
    RefreshTrayState();
    EXPECT_EQ(QtToStd(Entry(1)->text()), "&Pause");
    EXPECT_EQ(FrontEnd.IconName(), "MAINICON");

    FrontEnd.SetPauseEntryText("&Resume");
    EXPECT_EQ(QtToStd(Entry(1)->text()), "&Resume");
    FrontEnd.SetPauseEntryText("&Pause");
    EXPECT_EQ(QtToStd(Entry(1)->text()), "&Pause");
}

TEST_F(TrayFixture, TooltipFollowsSetTooltip)
{
    for (const char* text : {"Velmora (Idle)", "Velmora (Paused, 65535)", "Velmora"}) {
        FrontEnd.SetTooltip(text);
        EXPECT_EQ(QtToStd(FrontEnd.TrayIcon()->toolTip()), text);
    }
}

TEST_F(TrayFixture, PopupMenuOpensWithItsRightEdgeAtThePointer)
{
    QCursor::setPos(600, 300);
    FrontEnd.PopupMenu();
    Pump();
    QMenu* menu = FrontEnd.Menu();
    EXPECT_TRUE(menu->isVisible());
    EXPECT_NEAR(menu->geometry().right() + 1, 600, 2);
    EXPECT_EQ(menu->geometry().top(), 300);
    menu->hide();
    Pump();
}

struct ActionCase
{
    const char* Name;
    std::function<void(TTrayFrontEnd&)> Act;
    std::vector<WindowMessage> Expected;
};

class TrayActionTest : public TrayFixture, public ::testing::WithParamInterface<ActionCase>
{
};

TEST_P(TrayActionTest, PostsToTheMainWindow)
{
    const ActionCase& c = GetParam();
    c.Act(FrontEnd);
    // Posted, not handled in place.
    EXPECT_TRUE(TrayEnvironment::Received->empty());
    Pump();
    EXPECT_EQ(TakeReceived(), c.Expected);
}

void Trigger(TTrayFrontEnd& frontEnd, int index)
{
    frontEnd.Menu()->actions()[index]->trigger();
}

const ActionCase ActionCases[] = {
    {"Options", [](TTrayFrontEnd& f) { Trigger(f, 0); }, {{platform::WmCommand, 501, 0}}},
    {"PauseResume", [](TTrayFrontEnd& f) { Trigger(f, 1); }, {{platform::WmCommand, 502, 0}}},
    {"Exit", [](TTrayFrontEnd& f) { Trigger(f, 2); }, {{platform::WmCommand, 503, 0}}},
    {"About", [](TTrayFrontEnd& f) { Trigger(f, 4); }, {{platform::WmCommand, 505, 0}}},
};

INSTANTIATE_TEST_SUITE_P(Entries, TrayActionTest, ::testing::ValuesIn(ActionCases),
                         CaseName<ActionCase>);

// Clicks on the icon, in each kind of tray. An XEmbed tray reports a right
// click (Context), a double click (DoubleClick, after the Trigger of its first
// press) and single clicks (Trigger); a StatusNotifierItem host reports its
// Activate as Trigger and shows the menu itself.
struct ClickCase
{
    const char* Name;
    TTrayKind Kind;
    QSystemTrayIcon::ActivationReason Reason;
    std::vector<WindowMessage> Expected;
};

class TrayClickTest : public TrayFixture, public ::testing::WithParamInterface<ClickCase>
{
};

TEST_P(TrayClickTest, PostsToTheMainWindow)
{
    const ClickCase& c = GetParam();
    Offered = c.Kind;
    TTrayFrontEnd frontEnd(&OfferedTray);
    frontEnd.AddTrayIcon(ListeningIcon, AppName);
    Offered = TTrayKind::XEmbed;
    ASSERT_NE(frontEnd.TrayIcon(), nullptr);
    EXPECT_EQ(frontEnd.Kind(), c.Kind);
    Pump();
    (void)TakeReceived();

    emit frontEnd.TrayIcon()->activated(c.Reason);
    EXPECT_TRUE(TrayEnvironment::Received->empty());
    Pump();
    EXPECT_EQ(TakeReceived(), c.Expected);
    frontEnd.RemoveTrayIcon();
}

const WindowMessage DoubleClick{TrayCallbackMessage, 0, 515};
const WindowMessage RightClick{TrayCallbackMessage, 0, 516};

const ClickCase ClickCases[] = {
    {"XEmbedDoubleClick", TTrayKind::XEmbed, QSystemTrayIcon::DoubleClick, {DoubleClick}},
    {"XEmbedRightClick", TTrayKind::XEmbed, QSystemTrayIcon::Context, {RightClick}},
    {"XEmbedSingleClickDoesNothing", TTrayKind::XEmbed, QSystemTrayIcon::Trigger, {}},
    {"XEmbedMiddleClickDoesNothing", TTrayKind::XEmbed, QSystemTrayIcon::MiddleClick, {}},
    {"HostActivateOpensOptions",
     TTrayKind::StatusNotifier,
     QSystemTrayIcon::Trigger,
     {DoubleClick}},
    {"HostDoubleClick", TTrayKind::StatusNotifier, QSystemTrayIcon::DoubleClick, {DoubleClick}},
    // A host without a menu of its own asks the item to show one.
    {"HostContextMenu", TTrayKind::StatusNotifier, QSystemTrayIcon::Context, {RightClick}},
};

INSTANTIATE_TEST_SUITE_P(Trays, TrayClickTest, ::testing::ValuesIn(ClickCases),
                         CaseName<ClickCase>);

TEST_F(TrayFixture, OnlyAHostGetsTheMenuFromTheIcon)
{
    // An XEmbed icon with a menu of its own would open it on a right click
    // besides the one MainWndProc opens.
    EXPECT_EQ(FrontEnd.Kind(), TTrayKind::XEmbed);
    EXPECT_EQ(FrontEnd.TrayIcon()->contextMenu(), nullptr);

    Offered = TTrayKind::StatusNotifier;
    TTrayFrontEnd hosted(&OfferedTray);
    hosted.AddTrayIcon(ListeningIcon, AppName);
    Offered = TTrayKind::XEmbed;
    ASSERT_NE(hosted.TrayIcon(), nullptr);
    EXPECT_EQ(hosted.TrayIcon()->contextMenu(), hosted.Menu());
    hosted.RemoveTrayIcon();
}

TEST_F(TrayFixture, PopupMenuOpensOneMenuOnly)
{
    QCursor::setPos(600, 300);
    FrontEnd.PopupMenu();
    Pump();
    const QRect first = FrontEnd.Menu()->geometry();
    QCursor::setPos(100, 100);
    FrontEnd.PopupMenu();
    Pump();
    EXPECT_TRUE(FrontEnd.Menu()->isVisible());
    EXPECT_EQ(FrontEnd.Menu()->geometry(), first);
    FrontEnd.Menu()->hide();
    Pump();
}

// Serves events until `done` holds, at most `limit`.
bool PumpUntilTrue(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms)
{
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        Pump(10ms);
    }
    return true;
}

TEST_F(TrayFixture, IconAppearsWhenATrayAppearsLater)
{
    Offered = TTrayKind::None;
    TTrayFrontEnd frontEnd(&OfferedTray);
    frontEnd.AddTrayIcon(ListeningIcon, AppName);
    frontEnd.SetTooltip("Velmora (Idle)");
    frontEnd.SetIcon(PausedIcon);
    frontEnd.SetPauseEntryText(ResumeText);
    Pump(1500ms);
    EXPECT_EQ(frontEnd.TrayIcon(), nullptr);

    // The icon comes as it stands now, also when the tray shows minutes
    // later.
    Offered = TTrayKind::StatusNotifier;
    ASSERT_TRUE(PumpUntilTrue([&] { return frontEnd.TrayIcon() != nullptr; }));
    Offered = TTrayKind::XEmbed;
    EXPECT_EQ(frontEnd.Kind(), TTrayKind::StatusNotifier);
    EXPECT_TRUE(frontEnd.TrayIcon()->isVisible());
    EXPECT_EQ(QtToStd(frontEnd.TrayIcon()->toolTip()), "Velmora (Idle)");
    EXPECT_EQ(frontEnd.IconName(), "STOPICON");
    EXPECT_EQ(frontEnd.TrayIcon()->icon().pixmap(16, 16).toImage(),
              ProgramIcon("STOPICON").pixmap(16, 16).toImage());
    EXPECT_EQ(QtToStd(frontEnd.Menu()->actions()[1]->text()), "&Resume");
    frontEnd.RemoveTrayIcon();
}

TEST_F(TrayFixture, NoTrayIsLookedForOnceTheIconIsRemoved)
{
    Offered = TTrayKind::None;
    TTrayFrontEnd frontEnd(&OfferedTray);
    frontEnd.AddTrayIcon(ListeningIcon, AppName);
    frontEnd.RemoveTrayIcon();
    Offered = TTrayKind::XEmbed;
    Pump(3000ms);
    EXPECT_EQ(frontEnd.TrayIcon(), nullptr);
}

TEST_F(TrayFixture, UpkeepMessagesWhileTheIconIsShown)
{
    // Linux trays send no mouse messages while the pointer rests on the
    // icon: the front end posts one twice a second, so that MainWndProc's
    // tooltip upkeep runs.
    TrayEnvironment::Upkeeps = 0;
    ASSERT_TRUE(PumpUntilTrue([] { return TrayEnvironment::Upkeeps >= 3; }, 5000ms));
    EXPECT_TRUE(TakeReceived().empty());

    // A new icon brings a new state word: one at once.
    TrayEnvironment::Upkeeps = 0;
    FrontEnd.SetIcon(ListeningIcon);
    Pump();
    EXPECT_EQ(TrayEnvironment::Upkeeps, 1);

    // None without an icon: no busy timer without a tray.
    FrontEnd.RemoveTrayIcon();
    Pump();
    TrayEnvironment::Upkeeps = 0;
    Pump(2500ms);
    EXPECT_EQ(TrayEnvironment::Upkeeps, 0);
    FrontEnd.AddTrayIcon(ListeningIcon, AppName);
    EXPECT_TRUE(FrontEnd.TrayIcon()->isVisible());
}

// ---------------------------------------------------------------------------
// Icons

TEST(IconTest, ProgramIconsExistInTraySizesAndDiffer)
{
    const char* const names[] = {"MAINICON", "STOPICON", "NICON"};
    std::vector<QImage> images;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const QIcon icon = ProgramIcon(name);
        ASSERT_FALSE(icon.isNull());
        const QList<QSize> sizes = icon.availableSizes();
        EXPECT_TRUE(sizes.contains(QSize(16, 16)));
        EXPECT_TRUE(sizes.contains(QSize(22, 22)));
        const QImage image = icon.pixmap(QSize(16, 16)).toImage();
        EXPECT_EQ(image.size(), QSize(16, 16));
        images.push_back(image);
    }
    EXPECT_NE(images[0], images[1]);
    EXPECT_NE(images[0], images[2]);
    EXPECT_NE(images[1], images[2]);
    EXPECT_TRUE(ProgramIcon("NOICON").isNull());
}

// ---------------------------------------------------------------------------
// The Options dialog

QPlainTextEdit* IniEditor(QDialog* dialog)
{
    return dialog->findChild<QPlainTextEdit*>(QStringLiteral("IniText"));
}

QPushButton* Button(QDialog* dialog, const char* name)
{
    return dialog->findChild<QPushButton*>(QString::fromLatin1(name));
}

// Each case starts with its own INI text on disk and the settings loaded
// from it.
class OptionsFixture : public TrayFixture
{
protected:
    // Writes the INI file (or removes it for nullopt), loads the settings
    // and opens the dialog.
    QDialog* OpenWith(const std::optional<std::string>& content)
    {
        if (content) {
            Ini.Write(*content);
        } else {
            std::error_code ignored;
            fs::remove(Ini.Path(), ignored);
        }
        service::ReloadIfListening();
        ShowOptions();
        Pump();
        QDialog* dialog = OptionsDialog();
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }

    static std::int32_t LoadedSerial() { return config::CurrentAuthoritySettings()->Serial; }

    // The file's time stamp, set far in the past so that any rewrite shows.
    fs::file_time_type AgeFile() const
    {
        const fs::file_time_type old = fs::last_write_time(Ini.Path()) - std::chrono::hours(24);
        fs::last_write_time(Ini.Path(), old);
        return old;
    }
};

struct ShowCase
{
    const char* Name;
    std::optional<std::string> File;
    std::string Expected;
    bool SaysMissing = false; // the dialog says that Apply creates the file
};

class OptionsShowTest : public OptionsFixture, public ::testing::WithParamInterface<ShowCase>
{
};

TEST_P(OptionsShowTest, ShowsTheFileOrTheTemplate)
{
    const ShowCase& c = GetParam();
    QDialog* dialog = OpenWith(c.File);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(QtToStd(dialog->windowTitle()), "Velmora Options");
    QPlainTextEdit* editor = IniEditor(dialog);
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(editor->isReadOnly());
    EXPECT_EQ(QtToStd(editor->toPlainText()), c.Expected);
    auto* missing = dialog->findChild<QLabel*>(QStringLiteral("MissingFile"));
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->isVisible(), c.SaysMissing);
    EXPECT_EQ(QtToStd(missing->text()),
              "This file does not exist yet: Apply creates it with the text below.");
}

const std::string ShortIni = "[Common Domain Authority]\nNS=ns1.example.com\n";

const ShowCase ShowCases[] = {
    {"CrLfFile", WithCrLf(ShortIni), ShortIni},
    {"LfFile", ShortIni, ShortIni},
    {"MissingFile", std::nullopt, WithLf(config::IniTemplate), true},
    {"EmptyFile", std::string(), WithLf(config::IniTemplate)},
};

INSTANTIATE_TEST_SUITE_P(Texts, OptionsShowTest, ::testing::ValuesIn(ShowCases),
                         CaseName<ShowCase>);

TEST_F(OptionsFixture, CancelIsTheDefaultButton)
{
    QDialog* dialog = OpenWith(IniWithSerial(BaseSerial));
    ASSERT_NE(dialog, nullptr);
    QPushButton* cancel = Button(dialog, "Cancel");
    QPushButton* apply = Button(dialog, "Apply");
    ASSERT_NE(cancel, nullptr);
    ASSERT_NE(apply, nullptr);
    EXPECT_EQ(QtToStd(cancel->text()), "&Cancel");
    EXPECT_EQ(QtToStd(apply->text()), "&Apply");
    EXPECT_TRUE(cancel->isDefault());
    EXPECT_FALSE(apply->isDefault());
    // Not even while it has the focus.
    EXPECT_FALSE(apply->autoDefault());
}

TEST_F(OptionsFixture, EnterInTheEditorInsertsALineBreak)
{
    const std::string original = WithCrLf(IniWithSerial(BaseSerial));
    QDialog* dialog = OpenWith(original);
    ASSERT_NE(dialog, nullptr);
    const fs::file_time_type stamp = AgeFile();
    QPlainTextEdit* editor = IniEditor(dialog);
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key);
        editor->moveCursor(QTextCursor::Start);
        const std::string before = QtToStd(editor->toPlainText());
        QKeyEvent press(QEvent::KeyPress, key,
                        key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier,
                        QStringLiteral("\r"));
        QApplication::sendEvent(editor, &press);
        QKeyEvent release(QEvent::KeyRelease, key,
                          key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier,
                          QStringLiteral("\r"));
        QApplication::sendEvent(editor, &release);
        Pump();
        EXPECT_EQ(QtToStd(editor->toPlainText()), "\n" + before);
        EXPECT_EQ(OptionsDialog(), dialog);
        EXPECT_TRUE(dialog->isVisible());
    }
    EXPECT_EQ(FileBytes(Ini.Path()), original);
    EXPECT_EQ(fs::last_write_time(Ini.Path()), stamp);
}

// The sample is a commented INI file whose lines say what the server does
// with them: the checker's findings on it are the expected ones, and its
// comments hold the reload instruction and the section spelling a reader must
// keep.
TEST(SampleIniTextTest, ParsesAsItExplainsAndKeepsItsInstructions)
{
    const std::string text(SampleIniText);
    EXPECT_EQ(WithCrLf(WithLf(text)), text) << "CR LF line ends";
    EXPECT_TRUE(text.ends_with("\r\n"));

    std::vector<std::string> findings;
    for (const query::TFinding& finding : query::CheckIni(text))
        findings.push_back(query::FormatFinding("sample", finding));
    // Every example checks clean, and the catch-all that would answer for
    // the whole world is a comment.
    EXPECT_EQ(findings, (std::vector<std::string>{})) << ::testing::PrintToString(findings);

    const platform::TProfileFile profile(text);
    const auto key = [&](std::string_view section, std::string_view name) {
        const std::string* value = profile.Find(section, name);
        return value != nullptr ? *value : std::string("(none)");
    };
    EXPECT_EQ(key("Common Domain Authority", "NS"), "ns1.thisdomain.name,ns2.optionaldomain.name");
    EXPECT_EQ(key("Common Domain Authority", "SOANumbers"), "200102202,2880,7200,604800,86400");
    EXPECT_EQ(key("Common Domain Authority", "Hostmaster"), "hostmaster@thisdomain.name");

    for (const std::string_view line : {
             "[Common Domain Authority]\r\n",
             "[Private Domain Authoruty]\r\n",
             "; The section name is spelled \"Private Domain Authoruty\" on\r\n",
             ";       kill -HUP <process id>    e.g. kill -HUP $(pidof velmora)\r\n",
             ";    or edit the file in the Options dialog and press Apply.\r\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line;
    for (const std::string_view misspelt : {"Theese", "retreived"})
        EXPECT_EQ(text.find(misspelt), std::string::npos) << misspelt;
}

TEST_F(OptionsFixture, SampleTextIsShownReadOnlyBesideTheEditor)
{
    QDialog* dialog = OpenWith(IniWithSerial(BaseSerial));
    ASSERT_NE(dialog, nullptr);
    auto* sample = dialog->findChild<QPlainTextEdit*>(QStringLiteral("SampleText"));
    ASSERT_NE(sample, nullptr);
    EXPECT_TRUE(sample->isReadOnly());
    // Not reached with the Tab key.
    EXPECT_FALSE(sample->focusPolicy() & Qt::TabFocus);
    EXPECT_EQ(WithCrLf(QtToStd(sample->toPlainText())), SampleIniText);
}

// Apply: what reaches the file.
struct ApplyCase
{
    const char* Name;
    std::optional<std::string> File;   // nullopt: no file
    std::optional<std::string> Edited; // the editor's new text; nullopt: unedited
    std::string Expected;              // the file's bytes afterwards
    std::int32_t Serial;               // the serial loaded afterwards
};

class OptionsApplyTest : public OptionsFixture, public ::testing::WithParamInterface<ApplyCase>
{
};

TEST_P(OptionsApplyTest, WritesTheTextAndReloadsWhileListening)
{
    const ApplyCase& c = GetParam();
    QDialog* dialog = OpenWith(c.File);
    ASSERT_NE(dialog, nullptr);
    if (c.Edited)
        IniEditor(dialog)->setPlainText(StdToQt(*c.Edited));

    Button(dialog, "Apply")->click();
    Pump();

    EXPECT_EQ(OptionsDialog(), nullptr);
    const std::optional<std::string> written = FileBytes(Ini.Path());
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, c.Expected) << test::Hex(written->substr(0, 80));
    EXPECT_EQ(LoadedSerial(), c.Serial);
    // The write remembered its own time stamp: the next timer tick finds no
    // change.
    EXPECT_FALSE(config::IniChanged());
}

const ApplyCase ApplyCases[] = {
    {"EditKeepsCrLf", WithCrLf(IniWithSerial(BaseSerial)), IniWithSerial(NewSerial),
     WithCrLf(IniWithSerial(NewSerial)), NewSerial},
    {"EditKeepsLf", IniWithSerial(BaseSerial), IniWithSerial(NewSerial), IniWithSerial(NewSerial),
     NewSerial},
    // A line appended later must not join the last one.
    {"UneditedWithoutFinalLineEnd", WithCrLf(IniWithSerial(BaseSerial)) + "; end", std::nullopt,
     WithCrLf(IniWithSerial(BaseSerial)) + "; end\r\n", BaseSerial},
    {"UneditedUtf8", WithCrLf(IniWithSerial(BaseSerial)) + "; caf\xC3\xA9\r\n", std::nullopt,
     WithCrLf(IniWithSerial(BaseSerial)) + "; caf\xC3\xA9\r\n", BaseSerial},
    {"UneditedLatin1", WithCrLf(IniWithSerial(BaseSerial)) + "; caf\xE9\r\n", std::nullopt,
     WithCrLf(IniWithSerial(BaseSerial)) + "; caf\xE9\r\n", BaseSerial},
    {"UneditedNoBreakSpace",
     WithCrLf(IniWithSerial(BaseSerial)) + test::Wire("'; a' c2 a0 'b' 0d 0a"), std::nullopt,
     WithCrLf(IniWithSerial(BaseSerial)) + test::Wire("'; a' c2 a0 'b' 0d 0a"), BaseSerial},
    {"UneditedTabs", WithCrLf(IniWithSerial(BaseSerial)) + ";\tx\t=\ty\r\n", std::nullopt,
     WithCrLf(IniWithSerial(BaseSerial)) + ";\tx\t=\ty\r\n", BaseSerial},
    // An empty field leaves an empty file: placeholder name server and
    // default numbers.
    {"EmptyText", WithCrLf(IniWithSerial(BaseSerial)), std::string(), "", DefaultSerial},
    // No file: the template is shown, and Apply creates the file from it.
    {"MissingFileGetsTheTemplate", std::nullopt, std::nullopt, std::string(config::IniTemplate),
     DefaultSerial},
    // Far beyond 32766 characters, all of it is saved.
    {"LongText", IniWithSerial(BaseSerial),
     IniWithSerial(NewSerial) + std::string(40000, ';') + "\n" + std::string(9000, 'x') + "\n",
     IniWithSerial(NewSerial) + std::string(40000, ';') + "\n" + std::string(9000, 'x') + "\n",
     NewSerial},
};

INSTANTIATE_TEST_SUITE_P(Texts, OptionsApplyTest, ::testing::ValuesIn(ApplyCases),
                         CaseName<ApplyCase>);

TEST_F(OptionsFixture, AfterApplyingEmptyTextTheTemplateShowsAgain)
{
    QDialog* dialog = OpenWith(IniWithSerial(BaseSerial));
    ASSERT_NE(dialog, nullptr);
    IniEditor(dialog)->setPlainText(QString());
    Button(dialog, "Apply")->click();
    Pump();
    ASSERT_EQ(FileBytes(Ini.Path()), "");
    EXPECT_EQ(config::CurrentAuthoritySettings()->PrimaryNS, config::PlaceholderNS);

    ShowOptions();
    Pump();
    ASSERT_NE(OptionsDialog(), nullptr);
    EXPECT_EQ(QtToStd(IniEditor(OptionsDialog())->toPlainText()), WithLf(config::IniTemplate));
}

TEST_F(OptionsFixture, ApplyWhilePausedWritesAndLoadsAtResume)
{
    QDialog* dialog = OpenWith(IniWithSerial(BaseSerial));
    ASSERT_NE(dialog, nullptr);
    service::StopService(true);
    RefreshTrayState();
    IniEditor(dialog)->setPlainText(StdToQt(IniWithSerial(NewSerial)));

    Button(dialog, "Apply")->click();
    Pump();

    EXPECT_EQ(OptionsDialog(), nullptr);
    EXPECT_EQ(FileBytes(Ini.Path()), IniWithSerial(NewSerial));
    EXPECT_EQ(LoadedSerial(), BaseSerial);
    EXPECT_FALSE(service::IsListening());
    EXPECT_EQ(QtToStd(Entry(1)->text()), "&Resume");

    service::StartService();
    EXPECT_EQ(LoadedSerial(), NewSerial);
}

struct CloseCase
{
    const char* Name;
    std::function<void(QDialog*)> Close;
};

class OptionsCloseTest : public OptionsFixture, public ::testing::WithParamInterface<CloseCase>
{
};

TEST_P(OptionsCloseTest, AsksBeforeDroppingEditsAndWritesNothing)
{
    const std::string original = WithCrLf(IniWithSerial(BaseSerial));
    QDialog* dialog = OpenWith(original);
    ASSERT_NE(dialog, nullptr);
    const fs::file_time_type stamp = AgeFile();
    const QString edited = StdToQt(IniWithSerial(NewSerial));
    IniEditor(dialog)->setPlainText(edited);

    {
        // Keep editing: the dialog stays with the edits.
        BoxAnswerer keep({QMessageBox::Cancel});
        GetParam().Close(dialog);
        Pump();
        ASSERT_EQ(keep.Seen.size(), 1u);
        EXPECT_EQ(keep.Seen[0].Name, "DiscardBox");
        EXPECT_EQ(keep.Seen[0].Caption, "Velmora Options");
        EXPECT_EQ(keep.Seen[0].Text, "Discard your changes to the INI file?");
        ASSERT_EQ(OptionsDialog(), dialog);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(IniEditor(dialog)->toPlainText(), edited);
    }
    {
        BoxAnswerer discard({QMessageBox::Discard});
        GetParam().Close(dialog);
        Pump();
        EXPECT_EQ(discard.Seen.size(), 1u);
    }
    EXPECT_EQ(OptionsDialog(), nullptr);
    EXPECT_EQ(FileBytes(Ini.Path()), original);
    EXPECT_EQ(fs::last_write_time(Ini.Path()), stamp);
    EXPECT_EQ(LoadedSerial(), BaseSerial);
}

TEST_P(OptionsCloseTest, ClosesAtOnceWithoutEdits)
{
    // Also an edit undone by hand is no edit.
    QDialog* dialog = OpenWith(IniWithSerial(BaseSerial));
    ASSERT_NE(dialog, nullptr);
    IniEditor(dialog)->setPlainText(StdToQt(IniWithSerial(NewSerial)));
    IniEditor(dialog)->setPlainText(StdToQt(IniWithSerial(BaseSerial)));
    BoxAnswerer none({});
    GetParam().Close(dialog);
    Pump();
    EXPECT_TRUE(none.Seen.empty());
    EXPECT_EQ(OptionsDialog(), nullptr);
}

void PressEscape(QDialog* dialog)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(dialog, &press);
}

const CloseCase CloseCases[] = {
    {"CancelButton", [](QDialog* dialog) { Button(dialog, "Cancel")->click(); }},
    {"EscapeKey", &PressEscape},
    // The title bar's close button, where a window manager shows one.
    {"CloseButton", [](QDialog* dialog) { dialog->close(); }},
};

INSTANTIATE_TEST_SUITE_P(Ways, OptionsCloseTest, ::testing::ValuesIn(CloseCases),
                         CaseName<CloseCase>);

TEST_F(OptionsFixture, TitleMarksUnsavedChanges)
{
    QDialog* dialog = OpenWith(IniWithSerial(BaseSerial));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(QtToStd(dialog->windowTitle()), "Velmora Options");
    IniEditor(dialog)->setPlainText(StdToQt(IniWithSerial(NewSerial)));
    EXPECT_EQ(QtToStd(dialog->windowTitle()), "Velmora Options *");
    // Undone by hand: nothing is unsaved any more.
    IniEditor(dialog)->setPlainText(StdToQt(IniWithSerial(BaseSerial)));
    EXPECT_EQ(QtToStd(dialog->windowTitle()), "Velmora Options");
}

// Moves the dialog into the screen's available area, as a window manager does.
void FitScreen(QDialog* dialog)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    dialog->move(area.topLeft());
    Pump();
}

void PressEnter(QWidget* widget)
{
    widget->setFocus();
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent key(type, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QApplication::sendEvent(widget, &key);
    }
    Pump();
}

// Cancel is the default button, and an unedited dialog closes at once on
// Cancel: Enter in a field that does not take it must not reach it.
TEST_F(OptionsFixture, EnterInAFieldNeverClosesTheDialog)
{
    QDialog* dialog = OpenWith(IniWithSerial(BaseSerial));
    ASSERT_NE(dialog, nullptr);
    for (const char* name : {"TestName", "TestOutput", "SampleText", "Findings"}) {
        SCOPED_TRACE(name);
        auto* field = dialog->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(field, nullptr);
        BoxAnswerer none({});
        PressEnter(field);
        EXPECT_TRUE(none.Seen.empty());
        ASSERT_EQ(OptionsDialog(), dialog);
        EXPECT_TRUE(dialog->isVisible());
    }
}

TEST_F(OptionsFixture, EnterInTheTestFieldRunsTheTest)
{
    QDialog* dialog = OpenWith(IniWithSerial(BaseSerial));
    ASSERT_NE(dialog, nullptr);
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("TestName"));
    auto* output = dialog->findChild<QPlainTextEdit*>(QStringLiteral("TestOutput"));
    ASSERT_NE(name, nullptr);
    ASSERT_NE(output, nullptr);
    name->setText(QStringLiteral("www.example.com"));
    output->clear();
    PressEnter(name);
    ASSERT_EQ(OptionsDialog(), dialog);
    EXPECT_TRUE(output->toPlainText().contains(QStringLiteral("www.example.com")))
        << QtToStd(output->toPlainText());
}

TEST_F(OptionsFixture, EnterInTheReadOnlyEditorNeverClosesTheDialog)
{
    Ini.Write(IniWithSerial(BaseSerial));
    test::ReadOnlyIni readOnly(Ini);
    ShowOptions();
    Pump();
    QDialog* dialog = OptionsDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(IniEditor(dialog)->isReadOnly());
    PressEnter(IniEditor(dialog));
    EXPECT_EQ(OptionsDialog(), dialog);
    EXPECT_EQ(QtToStd(IniEditor(dialog)->toPlainText()), IniWithSerial(BaseSerial));
}

// The findings and the reply of "Test a name" are read in the dialog itself:
// the panes take the room the dialog gets, and the reply shows whole.
TEST_F(OptionsFixture, FindingsAndReplyPanesGrowAndShowTheReplyWhole)
{
    QDialog* dialog = OpenWith(IniWithSerial(BaseSerial));
    ASSERT_NE(dialog, nullptr);
    auto* list = dialog->findChild<QWidget*>(QStringLiteral("Findings"));
    auto* output = dialog->findChild<QPlainTextEdit*>(QStringLiteral("TestOutput"));
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("TestName"));
    ASSERT_NE(list, nullptr);
    ASSERT_NE(output, nullptr);
    ASSERT_NE(name, nullptr);

    // From the least size up to the whole screen: the panes take their part
    // of the room. At a scale factor of 2 on a 1280x800 screen the least
    // size is nearly all there is; there the dialog keeps to the screen.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const bool roomy = area.height() >= 600;
    const QSize least = dialog->minimumSizeHint();
    dialog->resize(least);
    Pump();
    const QSize smallList = list->size();
    const QSize smallOutput = output->size();
    dialog->resize(area.size() - (dialog->frameGeometry().size() - dialog->size()));
    FitScreen(dialog);
    EXPECT_GT(list->width(), smallList.width());
    EXPECT_GT(output->width(), smallOutput.width());
    if (roomy) {
        EXPECT_GT(list->height(), smallList.height());
        EXPECT_GT(output->height(), smallOutput.height());
    }

    name->setText(QStringLiteral("www.example.com"));
    PressEnter(name);
    Pump();
    ASSERT_GT(output->document()->blockCount(), 5);
    if (area.height() >= 800) {
        EXPECT_EQ(output->verticalScrollBar()->maximum(), 0) << "the reply needs scrolling:\n"
                                                             << QtToStd(output->toPlainText());
    }
    EXPECT_TRUE(area.contains(dialog->frameGeometry()));
}

// Exit from the menu (and TERM, which arrives as it) with unsaved edits.
struct ExitCase
{
    const char* Name;
    QMessageBox::StandardButton Answer;
    bool MayExit;
    bool Saved;
};

class OptionsExitTest : public OptionsFixture, public ::testing::WithParamInterface<ExitCase>
{
};

TEST_P(OptionsExitTest, AsksBeforeExitingWithUnsavedEdits)
{
    const ExitCase& c = GetParam();
    const std::string original = WithCrLf(IniWithSerial(BaseSerial));
    QDialog* dialog = OpenWith(original);
    ASSERT_NE(dialog, nullptr);
    IniEditor(dialog)->setPlainText(StdToQt(IniWithSerial(NewSerial)));

    BoxAnswerer answer({c.Answer});
    EXPECT_EQ(FrontEnd.MayExit(), c.MayExit);
    Pump();
    ASSERT_EQ(answer.Seen.size(), 1u);
    EXPECT_EQ(answer.Seen[0].Name, "ExitBox");
    EXPECT_EQ(answer.Seen[0].Caption, "Velmora Options");
    EXPECT_EQ(answer.Seen[0].Text,
              "The INI file has unsaved changes in Options.\nSave them before Velmora exits?");
    EXPECT_EQ(FileBytes(Ini.Path()), c.Saved ? WithCrLf(IniWithSerial(NewSerial)) : original);
    // Kept editing: the dialog stays with the edits; else it is closed.
    EXPECT_EQ(OptionsDialog() != nullptr, !c.MayExit);
    if (!c.MayExit) {
        EXPECT_EQ(QtToStd(IniEditor(dialog)->toPlainText()), IniWithSerial(NewSerial));
    }
}

const ExitCase ExitCases[] = {
    {"Cancel", QMessageBox::Cancel, false, false},
    {"Discard", QMessageBox::Discard, true, false},
    {"Save", QMessageBox::Save, true, true},
};

INSTANTIATE_TEST_SUITE_P(Answers, OptionsExitTest, ::testing::ValuesIn(ExitCases),
                         CaseName<ExitCase>);

TEST_F(OptionsFixture, ExitWithoutEditsAsksNothing)
{
    BoxAnswerer none({});
    EXPECT_TRUE(FrontEnd.MayExit()) << "no dialog";
    ASSERT_NE(OpenWith(IniWithSerial(BaseSerial)), nullptr);
    EXPECT_TRUE(FrontEnd.MayExit()) << "unedited dialog";
    EXPECT_TRUE(none.Seen.empty());
}

// The Exit command itself waits for the answer: kept editing, the program
// goes on (this test would end here otherwise).
TEST_F(OptionsFixture, ExitCommandKeepsRunningWhileTheUserKeepsEditing)
{
    QDialog* dialog = OpenWith(IniWithSerial(BaseSerial));
    ASSERT_NE(dialog, nullptr);
    IniEditor(dialog)->setPlainText(StdToQt(IniWithSerial(NewSerial)));
    BoxAnswerer keep({QMessageBox::Cancel});
    EXPECT_EQ(MainWndProc(Shell().MainWnd, platform::WmCommand, CmdExit, 0), 0);
    Pump();
    ASSERT_EQ(keep.Seen.size(), 1u);
    EXPECT_EQ(keep.Seen[0].Name, "ExitBox");
    EXPECT_EQ(OptionsDialog(), dialog);
    EXPECT_TRUE(service::IsListening());
}

// ---------------------------------------------------------------------------
// Files that cannot be saved, and files changed by another program

QLabel* Label(QDialog* dialog, const char* name)
{
    return dialog->findChild<QLabel*>(QString::fromLatin1(name));
}

TEST_F(OptionsFixture, ShowsThePathTheIconAndFitsTheScreen)
{
    QDialog* dialog = OpenWith(IniWithSerial(BaseSerial));
    ASSERT_NE(dialog, nullptr);
    QLabel* path = Label(dialog, "IniPath");
    ASSERT_NE(path, nullptr);
    EXPECT_TRUE(path->isVisible());
    EXPECT_EQ(QtToStd(path->text()), Ini.Path());
    EXPECT_FALSE(Label(dialog, "SaveProblem")->isVisible());
    EXPECT_EQ(dialog->windowIcon().pixmap(32, 32).toImage(),
              ProgramIcon("MAINICON").pixmap(32, 32).toImage());
    // The offscreen screen is 800 by 600: less than the dialog's usual 620
    // pixels of height.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(area.contains(dialog->frameGeometry())) << area.height();
}

TEST_F(OptionsFixture, ReadOnlyFileIsShownAsSuchAndCannotBeEdited)
{
    Ini.Write(IniWithSerial(BaseSerial));
    test::ReadOnlyIni readOnly(Ini);
    // Which reason, for which path, is IniFileSaveTest's matter; here it is
    // shown.
    const std::string problem = SaveProblem();
    ASSERT_NE(problem, "");
    ShowOptions();
    Pump();
    QDialog* dialog = OptionsDialog();
    ASSERT_NE(dialog, nullptr);
    QLabel* notice = Label(dialog, "SaveProblem");
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(QtToStd(notice->text()), "Read-only: " + problem + ". Changes cannot be saved here.");
    EXPECT_TRUE(IniEditor(dialog)->isReadOnly());
    EXPECT_FALSE(Button(dialog, "Apply")->isEnabled());
    EXPECT_EQ(QtToStd(IniEditor(dialog)->toPlainText()), IniWithSerial(BaseSerial));
}

// That the file and the settings stay as they were is ApplyIniText's matter
// (IniFileSaveTest); here the dialog says why and keeps its text.
TEST_F(OptionsFixture, FailedWriteSaysWhyAndKeepsTheDialogWithItsText)
{
    QDialog* dialog = OpenWith(IniWithSerial(BaseSerial));
    ASSERT_NE(dialog, nullptr);
    const QString edited = StdToQt(IniWithSerial(NewSerial));
    IniEditor(dialog)->setPlainText(edited);
    {
        // The file became read-only after the dialog opened.
        test::ReadOnlyIni readOnly(Ini);
        const std::string problem = SaveProblem();
        ASSERT_NE(problem, "");
        BoxAnswerer ok({QMessageBox::Ok});
        Button(dialog, "Apply")->click();
        Pump();
        ASSERT_EQ(ok.Seen.size(), 1u);
        EXPECT_EQ(ok.Seen[0].Caption, "Velmora Error");
        EXPECT_EQ(ok.Seen[0].Text, "Save failed\n" + problem);
    }
    ASSERT_EQ(OptionsDialog(), dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(IniEditor(dialog)->toPlainText(), edited);

    // Writable again: the same Apply saves.
    Button(dialog, "Apply")->click();
    Pump();
    EXPECT_EQ(OptionsDialog(), nullptr);
    EXPECT_EQ(FileBytes(Ini.Path()), IniWithSerial(NewSerial));
    EXPECT_EQ(LoadedSerial(), NewSerial);
}

struct ChangedCase
{
    const char* Name;
    bool Edit;                          // the text was edited in the dialog
    QMessageBox::StandardButton Answer; // to "Another program changed ..."
    bool Written;                       // the dialog's text reached the file
    bool Open;                          // the dialog is still open
};

class OptionsChangedTest : public OptionsFixture, public ::testing::WithParamInterface<ChangedCase>
{
};

TEST_P(OptionsChangedTest, AsksBeforeOverwritingAnotherProgramsChange)
{
    const ChangedCase& c = GetParam();
    QDialog* dialog = OpenWith(IniWithSerial(BaseSerial));
    ASSERT_NE(dialog, nullptr);
    const std::string mine = IniWithSerial(NewSerial);
    if (c.Edit)
        IniEditor(dialog)->setPlainText(StdToQt(mine));
    const std::string theirs = IniWithSerial(DefaultSerial);
    Ini.Write(theirs);

    BoxAnswerer answer({c.Answer});
    Button(dialog, "Apply")->click();
    Pump();

    ASSERT_EQ(answer.Seen.size(), 1u);
    EXPECT_EQ(answer.Seen[0].Name, "ChangedBox");
    EXPECT_NE(answer.Seen[0].Text.find(Ini.Path()), std::string::npos);
    EXPECT_EQ(FileBytes(Ini.Path()),
              c.Written ? (c.Edit ? mine : IniWithSerial(BaseSerial)) : theirs);
    EXPECT_EQ(OptionsDialog() != nullptr, c.Open);
    if (c.Answer == QMessageBox::Reset) {
        // Reloaded: the dialog shows their text, and Apply now writes it
        // without asking again.
        EXPECT_EQ(QtToStd(IniEditor(dialog)->toPlainText()), theirs);
        BoxAnswerer none({});
        Button(dialog, "Apply")->click();
        Pump();
        EXPECT_TRUE(none.Seen.empty());
        EXPECT_EQ(OptionsDialog(), nullptr);
        EXPECT_EQ(FileBytes(Ini.Path()), theirs);
    }
}

const ChangedCase ChangedCases[] = {
    {"Overwrite", true, QMessageBox::Yes, true, false},
    {"OverwriteUnedited", false, QMessageBox::Yes, true, false},
    {"Reload", true, QMessageBox::Reset, false, true},
    {"Cancel", true, QMessageBox::Cancel, false, true},
};

INSTANTIATE_TEST_SUITE_P(Answers, OptionsChangedTest, ::testing::ValuesIn(ChangedCases),
                         CaseName<ChangedCase>);

// ---------------------------------------------------------------------------
// Message boxes

TEST_F(TrayFixture, BoxesAreWideEnoughForTheirCaption)
{
    // The window manager sizes the title bar by the box: a narrow one shows
    // "V… r" for "Velmora Error".
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    const int captionWidth =
        QFontMetrics(titleFont).horizontalAdvance(QStringLiteral("Velmora Error"));
    BoxAnswerer ok({QMessageBox::Ok, QMessageBox::Cancel});
    FrontEnd.ShowError("Bind failed");
    EXPECT_EQ(FrontEnd.AskTerminate(), TAnswer::Cancel);
    ASSERT_EQ(ok.Seen.size(), 2u);
    EXPECT_EQ(ok.Seen[0].Caption, "Velmora Error");
    EXPECT_EQ(ok.Seen[0].Text, "Bind failed");
    EXPECT_EQ(ok.Seen[1].Caption, "Velmora Pause");
    for (const SeenBox& seen : ok.Seen)
        EXPECT_GE(seen.Width, captionWidth + 100) << seen.Caption;
}

TEST_F(TrayFixture, ProgramsErrorBoxReturnsWhenClosed)
{
    // What the program calls through the module, e.g. when another copy
    // already serves the INI file.
    BoxAnswerer ok({QMessageBox::Ok});
    velmora_tray_show_error("Velmora is already running for /tmp/velmora.INI");
    ASSERT_EQ(ok.Seen.size(), 1u);
    EXPECT_EQ(ok.Seen[0].Caption, "Velmora Error");
    EXPECT_EQ(ok.Seen[0].Text, "Velmora is already running for /tmp/velmora.INI");
}

// ---------------------------------------------------------------------------
// Each dialog at most once

int VisibleDialogs(const char* objectName)
{
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String(objectName) && widget->isVisible())
            ++count;
    }
    return count;
}

TEST_F(OptionsFixture, OptionsOpensOnceAndReadsTheFileAnewNextTime)
{
    QDialog* first = OpenWith(IniWithSerial(BaseSerial));
    ASSERT_NE(first, nullptr);
    // The open dialog keeps the text it read, even when the file changes.
    Ini.Write(IniWithSerial(NewSerial));
    ShowOptions();
    Pump();
    EXPECT_EQ(OptionsDialog(), first);
    EXPECT_EQ(VisibleDialogs("Options"), 1);
    EXPECT_EQ(QtToStd(IniEditor(first)->toPlainText()), IniWithSerial(BaseSerial));

    Button(first, "Cancel")->click();
    Pump();
    ShowOptions();
    Pump();
    ASSERT_NE(OptionsDialog(), nullptr);
    EXPECT_EQ(VisibleDialogs("Options"), 1);
    EXPECT_EQ(QtToStd(IniEditor(OptionsDialog())->toPlainText()), IniWithSerial(NewSerial));
}

// ---------------------------------------------------------------------------
// The About box

TEST_F(TrayFixture, AboutShowsNameAndVersionAndOpensOnce)
{
    ShowAbout();
    Pump();
    QDialog* about = AboutDialog();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    EXPECT_EQ(QtToStd(about->windowTitle()), "About Velmora");
    // No close box: OK or Esc closes it.
    EXPECT_FALSE(about->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    auto* title = about->findChild<QLabel*>(QStringLiteral("Title"));
    ASSERT_NE(title, nullptr);
    const std::string titleText = QtToStd(title->text());
    EXPECT_NE(titleText.find("Velmora"), std::string::npos) << titleText;
    EXPECT_TRUE(titleText.ends_with(VersionText)) << titleText;

    ShowAbout();
    Pump();
    EXPECT_EQ(AboutDialog(), about);
    EXPECT_EQ(VisibleDialogs("About"), 1);

    QPushButton* ok = Button(about, "OK");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(QtToStd(ok->text()), "OK");
    ok->click();
    Pump();
    EXPECT_EQ(AboutDialog(), nullptr);
    EXPECT_EQ(VisibleDialogs("About"), 0);
}

TEST_F(TrayFixture, AboutClosesWithEscape)
{
    ShowAbout();
    Pump();
    ASSERT_NE(AboutDialog(), nullptr);
    PressEscape(AboutDialog());
    Pump();
    EXPECT_EQ(AboutDialog(), nullptr);
}

TEST_F(TrayFixture, BothDialogsCanBeOpenTogether)
{
    ShowOptions();
    ShowAbout();
    Pump();
    ASSERT_NE(OptionsDialog(), nullptr);
    ASSERT_NE(AboutDialog(), nullptr);
    EXPECT_TRUE(OptionsDialog()->isVisible());
    EXPECT_TRUE(AboutDialog()->isVisible());
}

} // namespace
} // namespace velmora::shell

int main(int argc, char** argv)
{
    // Also when run without the test environment (test discovery).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform notes every window operation it lacks.
    static const QtMessageHandler standard = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            // The offscreen platform has no XEmbed tray to follow either.
            if (!text.startsWith(QLatin1String("This plugin does not support")) &&
                !text.contains(QLatin1String("systemTrayWindowChanged")))
                standard(type, context, text);
        });
    velmora::platform::MarkMainThread();
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new velmora::shell::TrayEnvironment);
    // These tests are about what Apply writes: the question before saving a
    // text with errors is answered yes (CheckPanelTest asks it).
    velmora::shell::TCheckPanel::ApplyQuestion() = [](QWidget*, std::size_t) { return true; };
    return RUN_ALL_TESTS();
}

#else // without the tray front end there is nothing to test here

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#endif
