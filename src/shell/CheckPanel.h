// The part of the Options dialog below the INI editor: the findings of the
// text being edited (not yet saved), checked a short pause after the last
// change; a click on one puts the editor's cursor on its line. Beneath them a
// "Test a name" field with a type selector shows what the server would do
// with that question on the edited text. Main thread only.
#pragma once

#include "query/IniCheck.h"

#include <cstddef>
#include <functional>
#include <vector>

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QTimer;

namespace velmora::shell {

class TCheckPanel : public QWidget
{
public:
    // The pause after the last change before the text is checked again.
    static constexpr int PauseMilliseconds = 300;
    // Rows of the findings list at most: a large file full of mistakes
    // keeps the list quick; the summary counts them all.
    static constexpr std::size_t MaxListed = 1000;

    // Watches `editor` (which must outlive the panel).
    TCheckPanel(QPlainTextEdit* editor, QWidget* parent);

    // Checks the editor's text at once (the pause cut short) and shows the
    // findings; the test field is explained again when it holds a name.
    void CheckNow();

    [[nodiscard]] const std::vector<query::TFinding>& Findings() const { return findings_; }
    [[nodiscard]] std::size_t ErrorCount() const;

    // Runs the "Test a name" question on the editor's text now.
    void ExplainNow();

    // Before saving: when the edited text has errors, asks once whether to
    // save it all the same. True when saving goes on.
    [[nodiscard]] bool ConfirmApply();

    // The question that ConfirmApply asks (a message box); tests answer it
    // themselves by putting a function of their own here.
    using TApplyQuestion = std::function<bool(QWidget* parent, std::size_t errors)>;
    static TApplyQuestion& ApplyQuestion();

private:
    void ShowFindings();
    void GoToLine(std::size_t line);
    void FitReply();

    QPlainTextEdit* editor_;
    QTimer* pause_;
    QLabel* summary_;
    QListWidget* list_;
    QLineEdit* name_;
    QComboBox* type_;
    QPlainTextEdit* output_;
    std::vector<query::TFinding> findings_;
};

} // namespace velmora::shell
