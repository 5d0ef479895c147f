// The desktop front end on Qt's offscreen platform: the tray menu and what its
// entries and the icon's clicks send to the main window, the tooltip and the
// icons, and the Options and About dialogs.
//
// The main window here is a window of the test's own class that records what
// it receives. The service listens on 127.0.0.1 and a free port, so that Apply
// can be seen reloading the settings while it listens and not while paused.
#include "config/AuthoritySettings.h"
#include "config/MIniU.h"
#include "net/RDTU.h"
#include "net/ServiceState.h"
#include "platform/MessageLayer.h"
#include "shell/Shell.h"
#include "support/common/Notation.h"
#include "support/common/Printers.h"
#include "support/common/Sockets.h"
#include "support/server/ServerSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>

#if VELMORA_TRAY

#include "shell/Dialogs.h"
#include "shell/Icons.h"
#include "shell/SampleIniText.h"
#include "shell/TrayFrontEnd.h"
#include "shell/Version.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSystemTrayIcon>

namespace velmora::shell {
namespace {

using velmora::test::FreePort;

using namespace std::chrono_literals;

using velmora::test::PrintTo;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::string_view RecorderClass = "TrayTestWindow";

// The default text for a missing or empty INI file, with LF line ends as the
// editor holds it.
constexpr std::string_view TemplateText = "[Common Domain Authority]\n"
                                          "NS=ns1.thisdomain.name,ns2.optionaldomain.name\n"
                                          "SOANumbers=200102202,2880,7200,604800,86400\n"
                                          "\n"
                                          "[Private Domain Authoruty]\n"
                                          "*=user@example.com\n"
                                          "\n"
                                          "\n";

// The commented sample file of the Options dialog, with LF line ends.
constexpr std::string_view SampleText =
    R"ini(;------------------------------------------------------------------
; This is a standard initialization file which has the following
;    layout:
;
;    [section]
;    ident=value
;    ...
;
; Theese settings are retreived every minute to apply external
;    (not from the Velmora menu) changes. To force an immediate
;    update post WM_TIMER message to untitled window with ClassName
;    "Velmora".
;------------------------------------------------------------------

[Common Domain Authority]
;------------------------------------------------------------------
;      Velmora resource records for NS and SOA
;
; "NS" value here is Your list of authoritative Name Servers' names
;   separated by a comma (","). At least one (Master) name must be
;   specified (name of machine with current DNS server).
;------------------------------------------------------------------
NS=ns1.thisdomain.name,ns2.optionaldomain.name
;------------------------------------------------------------------
; Here the SOA (Start Of Authority) numeric fields:
;    Serial (YYYYMMDDnn), Refresh, Retry, Expire and Minimum (sec).
; Default value is "200102202,2880,7200,604800,86400".
;------------------------------------------------------------------
SOANumbers=200102202,2880,7200,604800,86400

[Private Domain Authoruty]
;------------------------------------------------------------------
;       Velmora resource records for A, MX, CNAME etc.
;
; Each value here can be constructed by the following schemes:
;
;    domain.name=A@MX
;    domain.name=!A@MX
;    domain.name=CNAME
;    domain.name=!CNAME
;    domain.name=~NS
;    domain.name=^PROXY
;
;    where
;
; "A" is the IP Address of the "domain.name" host machine.
;    This field can contain a list of several IP's separated
;    by a comma (",") to provide "Round Robin" load distribution
;    between different machines. "A" fields can also be empty.
;
; "@" separates "A" and "MX" fields and defines that the current
;    value is for "A" and/or "MX" fields.
;
; "MX" is the name of Mail eXchanger domain name for the current
;    domain, i.e. name of machine that accepts mail for
;    "domain.name". This field can contain the list of several
;    domain names separated by a comma (",") in preference order
;    (most useful goes first). "MX" fields can also be empty.
;
; "!" is the flag to provide Dynamic DNS data that have small
;    Time To Live (TTL); useful for non-static IP connections.
;
; "CNAME" field is the Canonical NAME of another machine, i.e.
;    our "domain.name" is the alias of machine that signed in
;    with the "CNAME" field and all requests for "domain.name"
;    (web, mail etc.) will be forwarded to this machine.
;    For example:
;       one.name=other.name
;    This means:
;       All requests except e-mail for "one.name" will try
;       connect to the same IP address as "other.name".
;       Mail goes to "MX" record of "other.name".
;    Note 1: Velmora answers for all subdomains of defined
;       domains as "CNAME" by default, so if "www.domain.name"
;       must be accepted as "domain.name" don't need to sign
;          www.domain.name=domain.name
;    Note 2: it is possible to define name resolving ("PTR",
;       domain name PoinTeR) by the form that similar to
;       "CNAME" definition with the IP address ident, like
;          1.2.3.4=domain.name
;       or
;          1.2.3.4=!domain.name
;
; "~" defines that "domain.name" data must be retreived from
;    specific Server or Servers, NOT from the current server
;    (useful for subdomain delegations).
;
; "NS" is a list of Name Servers (separated by comma (","))
;    that are authoritative for "domain.name" .
;
; "^" is the request redirection flag. It means that this
;   DNS server will bring data for "domain.name" from another
;   DNS server (or cache server) signed in "PROXY" field.
;
; "PROXY" field is a list of IP:Port pairs separated by a comma
;   (","). The colon sign (":") in each IP:Port pair separates
;   between IP and Port - if Port is 53 (default DNS Port) the
;   ":53" can be omitted. Proxy is also useful where Your domain
;   registrar checks for a Primary and Secondary Name Server
;   before it allows You to use a domain. This makes both Your
;   Primary and Secondary Name Server to point to the same data
;   source.
;
; An asterisk ("*") is used as Wildcard. It can be used instead
;    of the first part of domain name ident.
; Fit order for ident is:
;    "domain.name" >> "*.name" >> "name" >> "*"
;------------------------------------------------------------------
*=user@example.com,smtp.another.name
manualdomain.name=87.65.43.21,user@example.com
dynamic.manualdomain.name=!22.22.22.22@
test.manualdomain.name=testdomain.name
delegated.domain.name=~ns1.otherhost.name,ns2.otherhost.name
frienddomain.name=^11.22.33.44
cacheddomain.name=^127.0.0.1:8053
)ini";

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

std::optional<std::string> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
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

struct TMessage
{
    std::uint32_t Message;
    std::uintptr_t First;
    std::intptr_t Second;
    bool operator==(const TMessage&) const = default;
};

void PrintTo(const TMessage& m, std::ostream* out)
{
    *out << "{" << m.Message << ", " << m.First << ", " << m.Second << "}";
}

// The front end, the recording main window, the INI file and the service.
class TrayEnvironment : public ::testing::Environment
{
public:
    static TTrayFrontEnd* FrontEnd;
    static test::TempIni* Ini;
    static std::vector<TMessage>* Received;

    void SetUp() override
    {
        Ini = new test::TempIni(IniWithSerial(BaseSerial));
        Received = new std::vector<TMessage>;
        platform::RegisterWindowClass(RecorderClass,
                                      [](platform::WindowHandle, std::uint32_t message,
                                         std::uintptr_t first,
                                         std::intptr_t second) -> std::intptr_t {
                                          Received->push_back({message, first, second});
                                          return 0;
                                      });
        Shell().MainWnd = platform::CreateHiddenWindow(RecorderClass);
        ASSERT_NE(Shell().MainWnd, platform::NoWindow);
        FrontEnd = new TTrayFrontEnd;
        FrontEnd->AddTrayIcon(ListeningIcon, AppName);
        Shell().FrontEnd = FrontEnd;
        net::ServiceState().ListenAddress = "127.0.0.1";
        net::ServiceState().ListenPort = FreePort();
        net::ServiceStartup(Shell().MainWnd);
        ASSERT_TRUE(net::IsListening());
        Shell().ShownListening = true;
    }

    void TearDown() override
    {
        net::ServiceShutdown();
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
std::vector<TMessage>* TrayEnvironment::Received = nullptr;

// Each case starts listening, with no dialog open, the menu, icon and
// tooltip showing the service, and nothing received.
class TrayFixture : public ::testing::Test
{
protected:
    TTrayFrontEnd& FrontEnd = *TrayEnvironment::FrontEnd;
    const test::TempIni& Ini = *TrayEnvironment::Ini;

    void SetUp() override
    {
        net::StartService();
        ASSERT_TRUE(net::IsListening());
        RefreshTrayState();
        Pump();
        TrayEnvironment::Received->clear();
    }

    void TearDown() override
    {
        for (QDialog* open : {OptionsDialog(), AboutDialog()}) {
            if (open != nullptr)
                open->reject();
        }
        Pump();
        EXPECT_EQ(OptionsDialog(), nullptr);
        EXPECT_EQ(AboutDialog(), nullptr);
    }

    static std::vector<TMessage> TakeReceived()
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
    net::StopService(true);
    RefreshTrayState();
    EXPECT_EQ(QtToStd(Entry(1)->text()), "&Resume");
    EXPECT_EQ(FrontEnd.IconName(), "STOPICON");
    EXPECT_FALSE(FrontEnd.TrayIcon()->icon().isNull());

    net::StartService();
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
    std::vector<TMessage> Expected;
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

void Activate(TTrayFrontEnd& frontEnd, QSystemTrayIcon::ActivationReason reason)
{
    emit frontEnd.TrayIcon()->activated(reason);
}

const ActionCase ActionCases[] = {
    {"Options", [](TTrayFrontEnd& f) { Trigger(f, 0); }, {{platform::WmCommand, 501, 0}}},
    {"PauseResume", [](TTrayFrontEnd& f) { Trigger(f, 1); }, {{platform::WmCommand, 502, 0}}},
    {"Exit", [](TTrayFrontEnd& f) { Trigger(f, 2); }, {{platform::WmCommand, 503, 0}}},
    {"About", [](TTrayFrontEnd& f) { Trigger(f, 4); }, {{platform::WmCommand, 505, 0}}},
    {"IconDoubleClick",
     [](TTrayFrontEnd& f) { Activate(f, QSystemTrayIcon::DoubleClick); },
     {{TrayCallbackMessage, 0, 515}}},
    {"IconContextClick",
     [](TTrayFrontEnd& f) { Activate(f, QSystemTrayIcon::Context); },
     {{TrayCallbackMessage, 0, 516}}},
    {"IconSingleClickDoesNothing",
     [](TTrayFrontEnd& f) { Activate(f, QSystemTrayIcon::Trigger); },
     {}},
};

INSTANTIATE_TEST_SUITE_P(Entries, TrayActionTest, ::testing::ValuesIn(ActionCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.Name); });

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
        net::ReloadIfListening();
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
    std::string_view Expected;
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
}

const std::string ShortIni = "[Common Domain Authority]\nNS=ns1.example.com\n";

const ShowCase ShowCases[] = {
    {"CrLfFile", WithCrLf(ShortIni), ShortIni},
    {"LfFile", ShortIni, ShortIni},
    {"MissingFile", std::nullopt, TemplateText},
    {"EmptyFile", std::string(), TemplateText},
};

INSTANTIATE_TEST_SUITE_P(Texts, OptionsShowTest, ::testing::ValuesIn(ShowCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.Name); });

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

TEST_F(OptionsFixture, SampleTextIsTheFixedCommentedFile)
{
    const std::string expected = WithCrLf(SampleText);
    EXPECT_EQ(SampleIniText, expected);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 115);
    EXPECT_EQ(expected.size(), 4960u);

    QDialog* dialog = OpenWith(IniWithSerial(BaseSerial));
    ASSERT_NE(dialog, nullptr);
    auto* sample = dialog->findChild<QPlainTextEdit*>(QStringLiteral("SampleText"));
    ASSERT_NE(sample, nullptr);
    EXPECT_TRUE(sample->isReadOnly());
    // Not reached with the Tab key.
    EXPECT_FALSE(sample->focusPolicy() & Qt::TabFocus);
    EXPECT_EQ(WithCrLf(QtToStd(sample->toPlainText())), expected);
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
    {"UneditedWithoutFinalLineEnd", WithCrLf(IniWithSerial(BaseSerial)) + "; end", std::nullopt,
     WithCrLf(IniWithSerial(BaseSerial)) + "; end", BaseSerial},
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
    {"MissingFileGetsTheTemplate", std::nullopt, std::nullopt, WithCrLf(TemplateText),
     DefaultSerial},
    // Far beyond 32766 characters, all of it is saved.
    {"LongText", IniWithSerial(BaseSerial),
     IniWithSerial(NewSerial) + std::string(40000, ';') + "\n" + std::string(9000, 'x') + "\n",
     IniWithSerial(NewSerial) + std::string(40000, ';') + "\n" + std::string(9000, 'x') + "\n",
     NewSerial},
};

INSTANTIATE_TEST_SUITE_P(Texts, OptionsApplyTest, ::testing::ValuesIn(ApplyCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.Name); });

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
    EXPECT_EQ(QtToStd(IniEditor(OptionsDialog())->toPlainText()), TemplateText);
}

TEST_F(OptionsFixture, ApplyWhilePausedWritesAndLoadsAtResume)
{
    QDialog* dialog = OpenWith(IniWithSerial(BaseSerial));
    ASSERT_NE(dialog, nullptr);
    net::StopService(true);
    RefreshTrayState();
    IniEditor(dialog)->setPlainText(StdToQt(IniWithSerial(NewSerial)));

    Button(dialog, "Apply")->click();
    Pump();

    EXPECT_EQ(OptionsDialog(), nullptr);
    EXPECT_EQ(FileBytes(Ini.Path()), IniWithSerial(NewSerial));
    EXPECT_EQ(LoadedSerial(), BaseSerial);
    EXPECT_FALSE(net::IsListening());
    EXPECT_EQ(QtToStd(Entry(1)->text()), "&Resume");

    net::StartService();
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

TEST_P(OptionsCloseTest, WritesNothing)
{
    const std::string original = WithCrLf(IniWithSerial(BaseSerial));
    QDialog* dialog = OpenWith(original);
    ASSERT_NE(dialog, nullptr);
    const fs::file_time_type stamp = AgeFile();
    IniEditor(dialog)->setPlainText(StdToQt(IniWithSerial(NewSerial)));

    GetParam().Close(dialog);
    Pump();

    EXPECT_EQ(OptionsDialog(), nullptr);
    EXPECT_EQ(FileBytes(Ini.Path()), original);
    EXPECT_EQ(fs::last_write_time(Ini.Path()), stamp);
    EXPECT_EQ(LoadedSerial(), BaseSerial);
}

void PressEscape(QDialog* dialog)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(dialog, &press);
}

const CloseCase CloseCases[] = {
    {"CancelButton", [](QDialog* dialog) { Button(dialog, "Cancel")->click(); }},
    {"EscapeKey", &PressEscape},
};

INSTANTIATE_TEST_SUITE_P(Ways, OptionsCloseTest, ::testing::ValuesIn(CloseCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.Name); });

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
            if (!text.startsWith(QLatin1String("This plugin does not support")))
                standard(type, context, text);
        });
    velmora::platform::MarkMainThread();
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new velmora::shell::TrayEnvironment);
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
