// The check panel of the Options dialog on Qt's offscreen platform: the
// findings of the text being edited, a click on one to its line, the "Test a
// name" field, and the one question before Apply saves a text with errors.
#include "platform/MainThread.h"
#include "platform/MessageLayer.h"

#include <cstdlib>
#include <gtest/gtest.h>

#if VELMORA_TRAY

#include "config/IniStore.h"
#include "shell/CheckPanel.h"
#include "shell/Dialogs.h"
#include "shell/HeadlessFrontEnd.h"
#include "shell/Shell.h"
#include "support/config/TempIni.h"
#include "support/platform/MessagePump.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>

namespace velmora::shell {
namespace {

using Clock = std::chrono::steady_clock;

const QString Clean = QStringLiteral("[Common Domain Authority]\n"
                                     "NS=ns1.example.com\n"
                                     "SOANumbers=1,2,3,4,300\n"
                                     "Hostmaster=admin@example.com\n"
                                     "[Private Domain Authoruty]\n"
                                     "web.lan=10.0.0.1@\n"
                                     "www.lan=web.lan\n");

// Line 8 is served as an alias, line 10 as A 44.1.2.3.
const QString WithErrors = Clean + QStringLiteral("host.lan=192.168.1.10\n"
                                                  "; a comment\n"
                                                  "bad.lan=300.1.2.3@\n");

// Converts through UTF-8 using the byte count, so the std::string holds exactly the bytes of the
// text.
std::string Text(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Handles Qt's events until `done` holds or two seconds have passed.
template <typename Done> bool PumpUntil(Done done)
{
    // done is checked before the deadline, so a condition that already holds returns true at once;
    // each pass handles events for at most 10 ms.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(2);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// window_ is declared before the two pointers, so it exists when the initializer list passes its
// address; as their parent it also deletes the editor and panel.
class CheckPanelTest : public ::testing::Test
{
protected:
    CheckPanelTest()
        : editor_(new QPlainTextEdit(&window_)), panel_(new TCheckPanel(editor_, &window_))
    {
        // CheckNow runs the check at once, so each test starts from Clean's findings without
        // waiting for the pause.
        editor_->setPlainText(Clean);
        panel_->CheckNow();
        // Fixed sizes give the findings list a known width, which the wrapping test measures
        // against.
        window_.resize(600, 500);
        editor_->setGeometry(0, 0, 600, 200);
        panel_->setGeometry(0, 200, 600, 300);
        window_.show();
    }

    // Finds a panel child by object name; the tests depend on the names Findings, FindingsSummary,
    // TestName, TestButton, TestOutput and TestType.
    template <typename T> T* Child(const char* name)
    {
        return panel_->findChild<T*>(QString::fromLatin1(name));
    }

    std::vector<std::string> Rows()
    {
        std::vector<std::string> rows;
        auto* list = Child<QListWidget>("Findings");
        for (int i = 0; i < list->count(); ++i)
            rows.push_back(Text(list->item(i)->text()));
        return rows;
    }

    QWidget window_;
    QPlainTextEdit* editor_;
    TCheckPanel* panel_;
};

TEST_F(CheckPanelTest, ListsTheFindingsOfTheEditedTextAfterAPause)
{
    EXPECT_EQ(Rows(), std::vector<std::string>{});
    EXPECT_EQ(Text(Child<QLabel>("FindingsSummary")->text()), "Findings: none");

    editor_->setPlainText(WithErrors);
    // Nothing is checked while the user may still be typing; the pause
    // after the last change brings the findings.
    EXPECT_TRUE(Rows().empty());
    // Pumps events for up to two seconds until the check that follows the pause has filled the
    // list.
    ASSERT_TRUE(PumpUntil([&] { return !Rows().empty(); }));
    EXPECT_EQ(Rows(),
              (std::vector<std::string>{
                  "line 8: error: \"192.168.1.10\" has no \"@\", so it is served as an alias "
                  "to a host named \"192.168.1.10\"; write 192.168.1.10@ to make it an "
                  "address",
                  "line 10: error: address item \"300.1.2.3\" is not four numbers 0-255: "
                  "the server serves no record for it; write four numbers 0-255, such as "
                  "192.0.2.10"}));
    EXPECT_EQ(Text(Child<QLabel>("FindingsSummary")->text()),
              "Findings: 2 errors, 0 warnings, 0 notes (click one to go to its line)");
    // ErrorCount agrees with the two error rows shown.
    EXPECT_EQ(panel_->ErrorCount(), 2u);

    // Mended in the editor: the list empties again.
    editor_->setPlainText(Clean);
    ASSERT_TRUE(PumpUntil([&] { return Rows().empty(); }));
}

// Errors come first, and a long finding wraps in its pane: the fix at its end
// shows without a sideways scroll, as does a long reply of "Test a name".
TEST_F(CheckPanelTest, ErrorsComeFirstAndLongLinesWrap)
{
    editor_->setPlainText(QStringLiteral("[Private Domain Authoruty]\n*=192.0.2.1@\n"
                                         "a.test=300.1.2.3@\n"));
    panel_->CheckNow();
    const std::vector<std::string> rows = Rows();
    ASSERT_EQ(rows.size(), panel_->Findings().size());
    ASSERT_GE(rows.size(), 2u);
    EXPECT_NE(rows.front().find("line 3: error:"), std::string::npos) << rows.front();
    // seenOther turns true at the first row that is not an error, and any error row after that
    // fails the test.
    bool seenOther = false;
    for (const std::string& row : rows) {
        const bool error = row.find(": error: ") != std::string::npos;
        EXPECT_FALSE(error && seenOther) << row;
        seenOther = seenOther || !error;
    }

    auto* list = Child<QListWidget>("Findings");
    EXPECT_TRUE(list->wordWrap());
    EXPECT_EQ(list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // Lets the list lay out its items before their rectangles are measured.
    QApplication::processEvents();
    const QRect first = list->visualItemRect(list->item(0));
    EXPECT_LE(first.width(), list->viewport()->width());
    // A row taller than one line of text shows that the finding wrapped instead of running off to
    // the side.
    EXPECT_GT(first.height(), list->fontMetrics().lineSpacing()) << "wrapped onto more lines";

    auto* output = Child<QPlainTextEdit>("TestOutput");
    EXPECT_EQ(output->lineWrapMode(), QPlainTextEdit::WidgetWidth);
}

TEST_F(CheckPanelTest, ClickOnAFindingPutsTheCursorOnItsLine)
{
    editor_->setPlainText(WithErrors);
    panel_->CheckNow();
    auto* list = Child<QListWidget>("Findings");
    ASSERT_EQ(list->count(), 2);
    // Row 1 is clicked before row 0, so the second click must move the cursor back up, not only
    // forward.
    for (const int row : {1, 0}) {
        const QPoint at = list->visualItemRect(list->item(row)).center();
        // A press followed by a release on the viewport, as a real click sends it, with the point
        // also mapped to screen coordinates.
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                              Qt::NoModifier);
            QApplication::sendEvent(list->viewport(), &event);
        }
        const int line = row == 0 ? 8 : 10;
        EXPECT_EQ(editor_->textCursor().blockNumber() + 1, line);
        EXPECT_EQ(editor_->textCursor().positionInBlock(), 0);
        EXPECT_EQ(Text(editor_->textCursor().block().text()).substr(0, 8),
                  row == 0 ? "host.lan" : "bad.lan=");
    }
}

// Every added line has an address without "@", one error apiece, and i % 250 keeps its last number
// between 0 and 249; since 1500 minus MaxListed must leave the 500 in "... and 500 more",
// MaxListed is 1000.
TEST_F(CheckPanelTest, ManyFindingsAreListedUpToTheLimitAndCountedInFull)
{
    QString text = Clean;
    for (int i = 0; i < 1500; ++i)
        text += QStringLiteral("h%1.lan=10.0.0.%2\n").arg(i).arg(i % 250);
    editor_->setPlainText(text);
    panel_->CheckNow();
    auto* list = Child<QListWidget>("Findings");
    ASSERT_EQ(list->count(), static_cast<int>(TCheckPanel::MaxListed) + 1);
    EXPECT_EQ(Text(list->item(list->count() - 1)->text()), "... and 500 more");
    EXPECT_EQ(Text(Child<QLabel>("FindingsSummary")->text()),
              "Findings: 1500 errors, 0 warnings, 0 notes (click one to go to its line)");
    // The last row leads nowhere.
    editor_->moveCursor(QTextCursor::End);
    // The signal is emitted straight on the summary row; with the cursor at the end beforehand, it
    // must still be on the last block.
    emit list->itemClicked(list->item(list->count() - 1));
    EXPECT_EQ(editor_->textCursor().blockNumber(), editor_->document()->blockCount() - 1);
}

TEST_F(CheckPanelTest, TestFieldExplainsTheEditedText)
{
    Child<QLineEdit>("TestName")->setText(QStringLiteral("www.lan"));
    Child<QPushButton>("TestButton")->click();
    const std::string shown = Text(Child<QPlainTextEdit>("TestOutput")->toPlainText());
    // Each expected line of the explanation must appear somewhere in the output, and the whole
    // output is printed when one is missing.
    for (const char* line :
         {"question www.lan A over UDP, request count 1\n", "key www.lan: found \"web.lan\"\n",
          "alias www.lan -> web.lan: CNAME, look up web.lan\n",
          "www.lan.                300     IN      CNAME   web.lan.\n",
          "web.lan.                300     IN      A       10.0.0.1\n"})
        EXPECT_NE(shown.find(line), std::string::npos) << line << "in:\n" << shown;

    // Another type answers at once.
    Child<QComboBox>("TestType")->setCurrentText(QStringLiteral("MX"));
    EXPECT_NE(Text(Child<QPlainTextEdit>("TestOutput")->toPlainText()).find("www.lan MX over"),
              std::string::npos);

    // The unsaved edit is what counts: an entry of its own for www.lan.
    editor_->setPlainText(QString(Clean).replace(QStringLiteral("www.lan=web.lan"),
                                                 QStringLiteral("www.lan=10.0.0.9@mx.lan")));
    // The change is not saved anywhere, so the MX answer "10 mx.lan." can only come from the
    // recheck after the pause.
    ASSERT_TRUE(PumpUntil([&] {
        return Text(Child<QPlainTextEdit>("TestOutput")->toPlainText()).find("10 mx.lan.") !=
               std::string::npos;
    }));
}

TEST_F(CheckPanelTest, ApplyAsksOnceOnlyWhenTheTextHasErrors)
{
    int asked = 0;
    bool answer = false;
    std::size_t errorsShown = 0;
    // ApplyQuestion() returns a hook that every test shares, so it is saved here and put back at
    // the end.
    const TCheckPanel::TApplyQuestion saved = TCheckPanel::ApplyQuestion();
    TCheckPanel::ApplyQuestion() = [&](QWidget*, std::size_t errors) {
        ++asked;
        errorsShown = errors;
        return answer;
    };
    // A text without errors is applied without asking.
    EXPECT_TRUE(panel_->ConfirmApply());
    EXPECT_EQ(asked, 0);

    // Typed just now: the check is not waited for.
    editor_->setPlainText(WithErrors);
    // ConfirmApply checks the new text itself instead of waiting for the pause, and a "no" refuses
    // the apply.
    EXPECT_FALSE(panel_->ConfirmApply());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(errorsShown, 2u);
    answer = true;
    EXPECT_TRUE(panel_->ConfirmApply());
    EXPECT_EQ(asked, 2);
    TCheckPanel::ApplyQuestion() = saved;
}

// The whole dialog: a "no" keeps the dialog open and the file as it was; a
// "yes" saves.
TEST(OptionsCheckTest, ApplyWithErrorsSavesOnlyWhenConfirmed)
{
    const std::string original = "[Private Domain Authoruty]\nweb.lan=10.0.0.1@\n";
    test::TempIni ini(original);
    // Apply brings the tray in line with the service: a front end that
    // shows nothing stands in for the tray.
    THeadlessFrontEnd frontEnd;
    // Apply goes through Shell().FrontEnd, so a headless one is swapped in and the previous one
    // restored at the end.
    TFrontEnd* const previous = Shell().FrontEnd;
    Shell().FrontEnd = &frontEnd;
    bool answer = false;
    const TCheckPanel::TApplyQuestion saved = TCheckPanel::ApplyQuestion();
    TCheckPanel::ApplyQuestion() = [&](QWidget*, std::size_t) { return answer; };

    ShowOptions();
    QDialog* dialog = OptionsDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(dialog->findChild<QWidget*>(QStringLiteral("CheckPanel")), nullptr);
    auto* editor = dialog->findChild<QPlainTextEdit*>(QStringLiteral("IniText"));
    // An address without "@" is an error, so Apply has to ask before saving.
    editor->setPlainText(QStringLiteral("[Private Domain Authoruty]\nweb.lan=10.0.0.2\n"));
    auto* apply = dialog->findChild<QPushButton*>(QStringLiteral("Apply"));

    apply->click();
    // After a "no" the same dialog is still open and the file on disk still holds the original
    // text.
    EXPECT_EQ(OptionsDialog(), dialog);
    std::ifstream before(ini.Path(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(before), {}), original);

    answer = true;
    apply->click();
    // The dialog may close only once events are handled, so the test pumps until OptionsDialog()
    // returns null.
    ASSERT_TRUE(PumpUntil([] { return OptionsDialog() == nullptr; }));
    std::ifstream after(ini.Path(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}),
              "[Private Domain Authoruty]\nweb.lan=10.0.0.2\n");
    TCheckPanel::ApplyQuestion() = saved;
    Shell().FrontEnd = previous;
}

} // namespace
} // namespace velmora::shell

int main(int argc, char** argv)
{
    // The offscreen platform is used unless the caller has already chosen one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // static so the captureless lambda can call the handler Qt had before; messages starting with
    // that phrase are dropped and all others go on to it.
    static const QtMessageHandler standard = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (!text.startsWith(QLatin1String("This plugin does not support")))
                standard(type, context, text);
        });
    // Marks this thread as the main one before any Qt object is created.
    velmora::platform::MarkMainThread();
    QApplication application(argc, argv);
    // Closing the options dialog, the only top-level window, must not end the application.
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#else // without the tray front end there is nothing to test here

int main(int argc, char** argv)
{
    // The last argument 0 keeps any platform the caller already set.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#endif
