/*
 * Builds the findings list and the "Test a name" row under an INI editor, and keeps both in step
 * with the editor's unsaved text. Each text change restarts a single-shot timer whose timeout runs
 * CheckNow. CheckNow rechecks the text, redraws the list and summary, and reruns ExplainNow when a
 * name is entered. ExplainNow runs the question on the same text, and FitReply then sizes the
 * reply pane. ConfirmApply checks at once and calls the replaceable ApplyQuestion only when errors
 * remain.
 */
#include "shell/CheckPanel.h"

#include "codec/MessageText.h"
#include "net/SocketLayer.h"
#include "query/Explain.h"

#include <algorithm>
#include <string>

#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

namespace velmora::shell {

namespace {

// The type selector's choices, in the order shown; ExplainNow parses the chosen one's text.
constexpr const char* Types[] = {"A",  "NS",  "CNAME", "SOA", "PTR",
                                 "MX", "TXT", "AAAA",  "ANY", "AXFR"};

QString Qs(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The editor's text as the checker reads it: raw, so that no-break spaces
// stay what Apply writes, with the paragraph breaks as line ends.
std::string EditedText(const QPlainTextEdit* editor)
{
    QString text = editor->document()->toRawText();
    // QTextDocument separates blocks with U+2029; turning each into '\n' makes the checker's line
    // numbers match the editor's block numbers.
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString Plural(std::size_t count, const char* word)
{
    // 1 gives "1 error", while 0 and 2 give "0 errors" and "2 errors".
    return QString::number(count) + QLatin1Char(' ') + QLatin1String(word) +
           (count == 1 ? QString() : QStringLiteral("s"));
}

bool AskToSave(QWidget* parent, std::size_t errors)
{
    return QMessageBox::question(
               parent, QStringLiteral("Velmora Options"),
               QStringLiteral("The text has %1: the server will not do what those lines say.\n"
                              "Save it all the same?")
                   .arg(Plural(errors, "error")),
               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

} // namespace

TCheckPanel::TApplyQuestion& TCheckPanel::ApplyQuestion()
{
    // Built once on first use and handed out by reference, so assigning to it replaces the
    // question for every later ConfirmApply.
    static TApplyQuestion question = &AskToSave;
    return question;
}

TCheckPanel::TCheckPanel(QPlainTextEdit* editor, QWidget* parent)
    : QWidget(parent), editor_(editor), pause_(new QTimer(this)), summary_(new QLabel(this)),
      list_(new QListWidget(this)), name_(new QLineEdit(this)), type_(new QComboBox(this)),
      output_(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("CheckPanel"));
    summary_->setObjectName(QStringLiteral("FindingsSummary"));
    list_->setObjectName(QStringLiteral("Findings"));
    list_->setFocusPolicy(Qt::ClickFocus);
    // Long findings wrap, so that the fix at their end shows without a
    // sideways scroll.
    list_->setWordWrap(true);
    list_->setTextElideMode(Qt::ElideNone);
    list_->setResizeMode(QListView::Adjust);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    name_->setObjectName(QStringLiteral("TestName"));
    name_->setPlaceholderText(QStringLiteral("a name, e.g. www.example.com"));
    type_->setObjectName(QStringLiteral("TestType"));
    for (const char* type : Types)
        type_->addItem(QLatin1String(type));
    auto* test = new QPushButton(QStringLiteral("&Test"), this);
    test->setObjectName(QStringLiteral("TestButton"));
    test->setAutoDefault(false);
    output_->setObjectName(QStringLiteral("TestOutput"));
    output_->setReadOnly(true);
    output_->setFocusPolicy(Qt::ClickFocus);
    output_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    output_->setFont(editor->font());

    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("Test a name:"), this);
    label->setBuddy(name_);
    row->addWidget(label);
    row->addWidget(name_, 1);
    row->addWidget(type_);
    row->addWidget(test);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(summary_);
    layout->addWidget(list_, 1);
    layout->addLayout(row);
    layout->addWidget(output_, 1);

    // One check a short pause after the last change, however fast the user
    // types.
    pause_->setSingleShot(true);
    pause_->setInterval(PauseMilliseconds);
    connect(pause_, &QTimer::timeout, this, &TCheckPanel::CheckNow);
    // start() on a running single-shot timer starts it over; that restart is what defers the
    // check.
    connect(editor_, &QPlainTextEdit::textChanged, pause_, qOverload<>(&QTimer::start));
    const auto goToItem = [this](QListWidgetItem* item) {
        const QVariant line = item->data(Qt::UserRole);
        // Only finding rows carry a line; the "... and N more" row has no data, so clicking it
        // does nothing.
        if (line.isValid())
            GoToLine(line.value<std::size_t>());
    };
    connect(list_, &QListWidget::itemClicked, this, goToItem);
    connect(list_, &QListWidget::itemActivated, this, goToItem);
    connect(name_, &QLineEdit::returnPressed, this, &TCheckPanel::ExplainNow);
    connect(test, &QPushButton::clicked, this, &TCheckPanel::ExplainNow);
    connect(type_, &QComboBox::currentIndexChanged, this, [this] {
        // A new type is explained only when there is a name; with an empty field the reply pane is
        // left as it is.
        if (!name_->text().trimmed().isEmpty())
            ExplainNow();
    });
    // Shows the findings for the text the editor already holds, without waiting for a change.
    CheckNow();
}

void TCheckPanel::CheckNow()
{
    // A check still pending on the timer would only repeat this one.
    pause_->stop();
    findings_ = query::CheckIni(EditedText(editor_));
    ShowFindings();
    if (!name_->text().trimmed().isEmpty())
        ExplainNow();
}

std::size_t TCheckPanel::ErrorCount() const
{
    return static_cast<std::size_t>(
        std::count_if(findings_.begin(), findings_.end(), [](const query::TFinding& finding) {
            return finding.Severity == query::TSeverity::Error;
        }));
}

void TCheckPanel::ShowFindings()
{
    std::size_t counts[3] = {};
    for (const query::TFinding& finding : findings_)
        ++counts[static_cast<int>(finding.Severity)];
    // Errors first, then warnings, then notes, each kind in line order:
    // what keeps the server from doing what a line says is read first.
    std::vector<const query::TFinding*> ordered;
    ordered.reserve(findings_.size());
    for (const query::TFinding& finding : findings_)
        ordered.push_back(&finding);
    // A stable sort on severity alone keeps the findings' own order within each severity.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const query::TFinding* a, const query::TFinding* b) {
                         return static_cast<int>(a->Severity) < static_cast<int>(b->Severity);
                     });
    list_->setUpdatesEnabled(false);
    list_->clear();
    for (const query::TFinding* entry : ordered) {
        const query::TFinding& finding = *entry;
        // Rows past MaxListed are skipped: with 1500 findings, 1000 rows show, followed by "...
        // and 500 more".
        if (static_cast<std::size_t>(list_->count()) >= MaxListed)
            continue;
        auto* item = new QListWidgetItem(
            QStringLiteral("line %1: %2: %3")
                .arg(finding.Line)
                .arg(Qs(query::SeverityName(finding.Severity)), Qs(finding.Text)),
            list_);
        item->setData(Qt::UserRole, QVariant::fromValue(finding.Line));
        item->setToolTip(Qs(finding.Text));
    }
    if (findings_.size() > MaxListed)
        new QListWidgetItem(QStringLiteral("... and %1 more").arg(findings_.size() - MaxListed),
                            list_);
    list_->setUpdatesEnabled(true);
    summary_->setText(findings_.empty()
                          ? QStringLiteral("Findings: none")
                          : QStringLiteral("Findings: %1, %2, %3 (click one to go to its line)")
                                .arg(Plural(counts[0], "error"), Plural(counts[1], "warning"),
                                     Plural(counts[2], "note")));
}

void TCheckPanel::GoToLine(std::size_t line)
{
    const QTextBlock block = editor_->document()->findBlockByNumber(
        static_cast<int>(std::max<std::size_t>(line, 1) - 1));
    // A line past the end of the text finds no block, and the cursor stays where it is.
    if (!block.isValid())
        return;
    editor_->setTextCursor(QTextCursor(block));
    editor_->centerCursor();
    editor_->setFocus();
}

void TCheckPanel::ExplainNow()
{
    const QByteArray name = name_->text().trimmed().toUtf8();
    if (name.isEmpty()) {
        // With no name the reply pane is emptied rather than left showing an older answer.
        output_->clear();
        return;
    }
    const QByteArray typeText = type_->currentText().toUtf8();
    const std::optional<std::uint16_t> type =
        codec::ParseQuestionType(std::string_view(typeText.constData(), typeText.size()));
    query::TExplainOptions options;
    options.LocalHostName = net::GetLocalHostName();
    const query::TExplanation result =
        query::Explain(EditedText(editor_), std::string_view(name.constData(), name.size()),
                       type.value_or(1), options);
    output_->setPlainText(Qs(query::FormatExplanation(result)));
    FitReply();
}

void TCheckPanel::FitReply()
{
    // The pane is made tall enough for the whole reply, wrapped lines
    // counted, while the findings list and the other panes give way down to
    // their least height; the dialog keeps its size, so that it stays on its
    // screen (where it is too small, the rest of the reply is scrolled to).
    const QFontMetrics metrics(output_->font());
    // Eight pixels are left for margins; the floor of one average character keeps the divisor
    // above zero in a collapsed pane.
    const int width = std::max(output_->viewport()->width() - 8, metrics.averageCharWidth());
    int lines = 0;
    for (QTextBlock block = output_->document()->begin(); block.isValid(); block = block.next())
        lines += 1 + metrics.horizontalAdvance(block.text()) / width;
    const int chrome =
        2 * output_->frameWidth() + 2 * static_cast<int>(output_->document()->documentMargin()) + 2;
    int wanted = std::max(lines, 2) * metrics.lineSpacing() + chrome;
    QWidget* dialog = window();
    if (dialog != this) {
        // The dialog's least height minus this pane's own least height is what everything else
        // needs.
        const int others = dialog->minimumSizeHint().height() - output_->minimumHeight();
        const int room = dialog->height() - others;
        // The pane is capped at the room left, but never below two lines. With line spacing 16,
        // chrome 10 and 5 lines wanted (90), room 60 gives 60, and room 30 gives 42.
        wanted = std::min(wanted, std::max(room, 2 * metrics.lineSpacing() + chrome));
    }
    output_->setMinimumHeight(wanted);
}

bool TCheckPanel::ConfirmApply()
{
    // Checks now, so that an edit still inside the pause is counted.
    CheckNow();
    const std::size_t errors = ErrorCount();
    return errors == 0 || ApplyQuestion()(window(), errors);
}

} // namespace velmora::shell
