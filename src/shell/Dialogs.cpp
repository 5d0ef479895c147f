#include "shell/Dialogs.h"

#include "config/IniStore.h"
#include "shell/CheckPanel.h"
#include "shell/Icons.h"
#include "shell/IniFileSave.h"
#include "shell/MessageBoxes.h"
#include "shell/SampleIniText.h"
#include "shell/Shell.h"
#include "shell/Version.h"

#include <initializer_list>
#include <memory>
#include <optional>

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>
#include <QVBoxLayout>

namespace velmora::shell {

namespace {

QPointer<QDialog> OpenOptions;
QPointer<QDialog> OpenAbout;

// The INI file is 8-bit text. UTF-8 text is shown as such; anything else is
// taken byte for byte (Latin-1), so that Apply writes back the same bytes.
struct EditorText
{
    QString Text;
    bool Utf8 = true;
    bool CrLf = true;
};

EditorText ToEditor(const std::string& bytes)
{
    const QByteArray raw(bytes.data(), static_cast<qsizetype>(bytes.size()));
    EditorText editor;
    editor.Text = QString::fromUtf8(raw);
    if (editor.Text.toUtf8() != raw) {
        editor.Text = QString::fromLatin1(raw);
        editor.Utf8 = false;
    }
    editor.CrLf = bytes.find("\r\n") != std::string::npos || bytes.find('\n') == std::string::npos;
    editor.Text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return editor;
}

std::string FromEditor(QString text, const EditorText& original)
{
    if (original.CrLf)
        text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    const QByteArray raw = original.Utf8 ? text.toUtf8() : text.toLatin1();
    return std::string(raw.constData(), static_cast<std::size_t>(raw.size()));
}

QFont EditorFont()
{
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    if (!QFontInfo(font).fixedPitch())
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    return font;
}

QString Qs(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Shows a dialog built by `make` once; a second request brings it forward.
void ShowOnce(QPointer<QDialog>& open, QDialog* (*make)())
{
    if (open) {
        open->show();
        open->raise();
        open->activateWindow();
        return;
    }
    open = make();
    open->setAttribute(Qt::WA_DeleteOnClose);
    open->setModal(false);
    open->show();
    open->raise();
    open->activateWindow();
}

// The Options dialog. Its text is compared with what it read, both in the
// editor (unsaved changes) and on disk (another program's changes).
class TOptionsDialog final : public QDialog
{
public:
    TOptionsDialog();

    // Esc, Cancel and the title bar's close button: asks before dropping
    // edits.
    void reject() override;

    // See OptionsAllowExit.
    [[nodiscard]] bool AllowExit();

protected:
    // Enter presses a button only where a button has the focus: in a field
    // (the "Test a name" field, a read-only text) it must not reach Cancel,
    // the default button, and close the dialog.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void MakeControls();
    void BuildLayout();
    void FitScreen();
    // Puts the file's text into the editor and remembers it as read.
    void ShowFile(const std::string& bytes);
    void ShowSaveProblem(const std::string& problem);
    // The editor's text with LF line ends.
    [[nodiscard]] QString EditedText() const;
    [[nodiscard]] bool Edited() const;
    void ShowEdited();
    // True when the file was saved (the dialog then closes).
    [[nodiscard]] bool Apply();

    QLabel* heading_ = nullptr;
    QLabel* path_ = nullptr;
    QLabel* notice_ = nullptr;
    QLabel* missing_ = nullptr; // says that Apply creates the file
    QPlainTextEdit* editor_ = nullptr;
    TCheckPanel* checks_ = nullptr; // findings and "Test a name" below the editor
    QPushButton* apply_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QLabel* sampleHeading_ = nullptr;
    QPlainTextEdit* sample_ = nullptr;
    EditorText original_; // the text the editor started with
    std::string read_;    // the file's bytes as last read
    bool askingExit_ = false;
};

TOptionsDialog::TOptionsDialog()
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setWindowTitle(Qs(OptionsCaption));
    setObjectName(QStringLiteral("Options"));
    setWindowIcon(ProgramIcon("MAINICON"));
    MakeControls();
    BuildLayout();
    ShowFile(ReadIniText());
    const std::string problem = SaveProblem();
    ShowSaveProblem(problem);
    // Where the file cannot be made either, the problem says so instead.
    missing_->setVisible(problem.empty() && IniFileMissing());
    FitScreen();
    editor_->setFocus();
}

void TOptionsDialog::MakeControls()
{
    heading_ = new QLabel(QStringLiteral("Current Initialization File contents:"), this);
    path_ = new QLabel(QString::fromStdString(config::IniFileName()), this);
    path_->setObjectName(QStringLiteral("IniPath"));
    path_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    notice_ = new QLabel(this);
    notice_->setObjectName(QStringLiteral("SaveProblem"));
    notice_->setWordWrap(true);
    notice_->setStyleSheet(QStringLiteral("color: #b00000"));
    notice_->hide();
    missing_ = new QLabel(QStringLiteral("This file does not exist yet: Apply creates it with "
                                         "the text below."),
                          this);
    missing_->setObjectName(QStringLiteral("MissingFile"));
    missing_->setWordWrap(true);
    missing_->hide();

    editor_ = new QPlainTextEdit(this);
    editor_->setObjectName(QStringLiteral("IniText"));
    editor_->setLineWrapMode(QPlainTextEdit::NoWrap);
    editor_->setFont(EditorFont());
    editor_->setTabChangesFocus(true);
    checks_ = new TCheckPanel(editor_, this);

    cancel_ = new QPushButton(QStringLiteral("&Cancel"), this);
    cancel_->setObjectName(QStringLiteral("Cancel"));
    cancel_->setDefault(true);
    apply_ = new QPushButton(QStringLiteral("&Apply"), this);
    apply_->setObjectName(QStringLiteral("Apply"));
    apply_->setAutoDefault(false);

    sampleHeading_ =
        new QLabel(QStringLiteral("Sample file with comments (a guide to every setting):"), this);
    sample_ = new QPlainTextEdit(this);
    sample_->setObjectName(QStringLiteral("SampleText"));
    sample_->setReadOnly(true);
    sample_->setFocusPolicy(Qt::ClickFocus);
    sample_->setLineWrapMode(QPlainTextEdit::NoWrap);
    sample_->setFont(EditorFont());
    sample_->setPlainText(Qs(SampleIniText).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));

    QObject::connect(apply_, &QPushButton::clicked, this, [this] { (void)Apply(); });
    QObject::connect(editor_, &QPlainTextEdit::textChanged, this, [this] { ShowEdited(); });
    QObject::connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

// From top to bottom: the heading, the file's path and what keeps it from
// being saved, the INI text (the larger part), its findings and the "Test a
// name" field, the buttons, then the sample text.
void TOptionsDialog::BuildLayout()
{
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(apply_);
    buttons->addWidget(cancel_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading_);
    layout->addWidget(path_);
    layout->addWidget(notice_);
    layout->addWidget(missing_);
    // The findings and test replies get as much room as the text: both are
    // read, not scrolled; the guide beneath gives way first.
    layout->addWidget(editor_, 2);
    layout->addWidget(checks_, 3);
    layout->addLayout(buttons);
    layout->addWidget(sampleHeading_);
    layout->addWidget(sample_, 1);

    QWidget::setTabOrder(cancel_, editor_);
    QWidget::setTabOrder(editor_, apply_);
}

// The dialog's usual size where the screen under the pointer has room for
// it, else nine tenths of that screen, in the middle of it.
void TOptionsDialog::FitScreen()
{
    const QSize usual(760, 780);
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        resize(usual);
        return;
    }
    const QRect area = screen->availableGeometry();
    // On a small screen (or a large scale factor) every pane gives way down
    // to three lines, so that the dialog itself still fits.
    const int least = 3 * QFontMetrics(editor_->font()).lineSpacing() + 2 * editor_->frameWidth();
    for (QWidget* pane : std::initializer_list<QWidget*>{
             editor_, sample_, checks_->findChild<QWidget*>(QStringLiteral("Findings")),
             checks_->findChild<QWidget*>(QStringLiteral("TestOutput"))})
        pane->setMinimumHeight(least);
    const QSize size = usual.boundedTo(QSize(area.width() * 9 / 10, area.height() * 9 / 10));
    resize(size);
    move(area.center() - QPoint(size.width() / 2, size.height() / 2));
}

void TOptionsDialog::ShowFile(const std::string& bytes)
{
    read_ = bytes;
    original_ = ToEditor(bytes);
    editor_->setPlainText(original_.Text);
}

void TOptionsDialog::ShowSaveProblem(const std::string& problem)
{
    if (problem.empty())
        return;
    // Nothing typed here could be saved: the text stays readable and
    // copyable, but not editable.
    notice_->setText(QStringLiteral("Read-only: %1. Changes cannot be saved here.")
                         .arg(QString::fromStdString(problem)));
    notice_->show();
    editor_->setReadOnly(true);
    apply_->setEnabled(false);
}

QString TOptionsDialog::EditedText() const
{
    // The raw text keeps no-break spaces, which the plain text turns into
    // spaces; only the paragraph breaks become line ends.
    QString text = editor_->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

bool TOptionsDialog::Edited() const
{
    return EditedText() != original_.Text;
}

void TOptionsDialog::ShowEdited()
{
    const QString title = Edited() ? Qs(OptionsCaption) + QStringLiteral(" *") : Qs(OptionsCaption);
    if (windowTitle() != title)
        setWindowTitle(title);
}

void TOptionsDialog::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && qobject_cast<QAbstractButton*>(QApplication::focusWidget()) == nullptr) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TOptionsDialog::AllowExit()
{
    if (askingExit_)
        return false;
    if (!Edited())
        return true;
    show();
    raise();
    activateWindow();
    QMessageBox box(QMessageBox::Question, Qs(OptionsCaption),
                    QStringLiteral("The INI file has unsaved changes in Options.\n"
                                   "Save them before Velmora exits?"),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    box.setObjectName(QStringLiteral("ExitBox"));
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    askingExit_ = true;
    const QMessageBox::StandardButton answer = RunBox(box);
    askingExit_ = false;
    switch (answer) {
    case QMessageBox::Save:
        return Apply();
    case QMessageBox::Discard:
        QDialog::reject();
        return true;
    default:
        return false;
    }
}

void TOptionsDialog::reject()
{
    if (Edited()) {
        QMessageBox box(QMessageBox::Question, Qs(OptionsCaption),
                        QStringLiteral("Discard your changes to the INI file?"),
                        QMessageBox::Discard | QMessageBox::Cancel, this);
        box.setObjectName(QStringLiteral("DiscardBox"));
        box.setDefaultButton(QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
        if (RunBox(box) != QMessageBox::Discard)
            return;
    }
    QDialog::reject();
}

bool TOptionsDialog::Apply()
{
    // A text with errors is saved only when the user says so, once.
    if (!checks_->ConfirmApply())
        return false;
    if (const std::optional<std::string> theirs = OutsideChange(read_)) {
        QMessageBox box(QMessageBox::Warning, Qs(OptionsCaption),
                        QStringLiteral("Another program changed the INI file since this dialog "
                                       "read it:\n%1\n\nOverwrite it with the text here, or "
                                       "reload it (the changes here are lost)?")
                            .arg(QString::fromStdString(config::IniFileName())),
                        QMessageBox::Yes | QMessageBox::Reset | QMessageBox::Cancel, this);
        box.setObjectName(QStringLiteral("ChangedBox"));
        box.button(QMessageBox::Yes)->setText(QStringLiteral("&Overwrite"));
        box.button(QMessageBox::Reset)->setText(QStringLiteral("&Reload"));
        box.setDefaultButton(QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
        switch (RunBox(box)) {
        case QMessageBox::Yes:
            break;
        case QMessageBox::Reset:
            ShowFile(*theirs);
            missing_->setVisible(IniFileMissing());
            return false;
        default:
            return false;
        }
    }
    const std::string failure = ApplyIniText(FromEditor(EditedText(), original_));
    if (!failure.empty()) {
        // The dialog stays open with its text, and the settings stay as
        // they are.
        ShowErrorBox("Save failed\n" + failure);
        return false;
    }
    RefreshTrayState();
    accept();
    return true;
}

QDialog* MakeOptions()
{
    return new TOptionsDialog;
}

QDialog* MakeAbout()
{
    // No close box: OK or Esc closes it.
    auto* dialog = new QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    dialog->setWindowTitle(Qs(AboutCaption));
    dialog->setObjectName(QStringLiteral("About"));
    dialog->setWindowIcon(ProgramIcon("MAINICON"));
    auto* title = new QLabel(Qs(AboutTitle) + Qs(VersionText), dialog);
    title->setObjectName(QStringLiteral("Title"));
    title->setAlignment(Qt::AlignCenter);
    auto* left = new QLabel(dialog);
    left->setPixmap(ProgramIcon("NICON").pixmap(32, 32));
    auto* right = new QLabel(dialog);
    right->setPixmap(ProgramIcon("MAINICON").pixmap(32, 32));
    auto* ok = new QPushButton(QStringLiteral("OK"), dialog);
    ok->setObjectName(QStringLiteral("OK"));
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);

    auto* row = new QHBoxLayout;
    row->addWidget(left);
    row->addStretch();
    row->addWidget(ok);
    row->addStretch();
    row->addWidget(right);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(title);
    layout->addLayout(row);
    return dialog;
}

} // namespace

void ShowOptions()
{
    ShowOnce(OpenOptions, &MakeOptions);
}

void ShowAbout()
{
    ShowOnce(OpenAbout, &MakeAbout);
}

bool OptionsAllowExit()
{
    // Only TOptionsDialog is ever kept there.
    auto* dialog = static_cast<TOptionsDialog*>(OpenOptions.data());
    return dialog == nullptr || dialog->AllowExit();
}

QDialog* OptionsDialog()
{
    return OpenOptions.data();
}

QDialog* AboutDialog()
{
    return OpenAbout.data();
}

} // namespace velmora::shell
