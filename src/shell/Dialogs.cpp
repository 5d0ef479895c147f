#include "shell/Dialogs.h"

#include "config/MIniU.h"
#include "net/RDTU.h"
#include "shell/CheckPanel.h"
#include "shell/Icons.h"
#include "shell/SampleIniText.h"
#include "shell/Shell.h"

#include <QDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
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

QDialog* MakeOptions()
{
    auto* dialog = new QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    dialog->setWindowTitle(Qs(OptionsCaption));
    dialog->setObjectName(QStringLiteral("Options"));

    const auto original = std::make_shared<EditorText>(ToEditor(ReadIniText()));
    auto* heading = new QLabel(QStringLiteral("Current Initialization File contents:"), dialog);
    auto* editor = new QPlainTextEdit(dialog);
    editor->setObjectName(QStringLiteral("IniText"));
    editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    editor->setFont(EditorFont());
    editor->setPlainText(original->Text);
    editor->setTabChangesFocus(true);

    auto* cancel = new QPushButton(QStringLiteral("&Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("Cancel"));
    cancel->setDefault(true);
    auto* apply = new QPushButton(QStringLiteral("&Apply"), dialog);
    apply->setObjectName(QStringLiteral("Apply"));
    apply->setAutoDefault(false);

    auto* sampleHeading =
        new QLabel(QStringLiteral("Sample file with comments (a guide to every setting):"), dialog);
    auto* sample = new QPlainTextEdit(dialog);
    sample->setObjectName(QStringLiteral("SampleText"));
    sample->setReadOnly(true);
    sample->setFocusPolicy(Qt::ClickFocus);
    sample->setLineWrapMode(QPlainTextEdit::NoWrap);
    sample->setFont(EditorFont());
    sample->setPlainText(Qs(SampleIniText).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(apply);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(heading);
    layout->addWidget(editor, 3);
    layout->addLayout(buttons);
    layout->addWidget(sampleHeading);
    layout->addWidget(sample, 2);
    QWidget::setTabOrder(cancel, editor);
    QWidget::setTabOrder(editor, apply);

    // The findings of the edited text and the "Test a name" field, below
    // the editor; Apply asks once before it saves a text with errors.
    auto* checks = new TCheckPanel(editor, dialog);
    layout->insertWidget(layout->indexOf(editor) + 1, checks, 2);
    QObject::connect(apply, &QPushButton::clicked, dialog, [dialog, editor, original, checks] {
        if (!checks->ConfirmApply())
            return;
        // The raw text keeps no-break spaces, which the plain text turns
        // into spaces; only the paragraph breaks become line ends.
        QString text = editor->document()->toRawText();
        text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        ApplyIniText(FromEditor(text, *original));
        RefreshTrayState();
        dialog->accept();
    });
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    dialog->resize(720, 620);
    editor->setFocus();
    return dialog;
}

QDialog* MakeAbout()
{
    // No close box: OK or Esc closes it.
    auto* dialog = new QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    dialog->setWindowTitle(Qs(AboutCaption));
    dialog->setObjectName(QStringLiteral("About"));
    auto* title = new QLabel(Qs(AboutTitle), dialog);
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

std::string ReadIniText()
{
    std::string text = config::IniReadAll(config::IniTemplate);
    if (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

void ApplyIniText(std::string_view text)
{
    (void)config::IniWriteAll(text);
    net::ReloadIfListening();
}

void ShowOptions()
{
    ShowOnce(OpenOptions, &MakeOptions);
}

void ShowAbout()
{
    ShowOnce(OpenAbout, &MakeAbout);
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
