#include "shell/MessageBoxes.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>

namespace velmora::shell {

namespace {

// Room for a title bar's buttons and margins beside the caption.
constexpr int TitleBarAllowance = 160;
constexpr int SmallestWidth = 320;

} // namespace

void FitToCaption(QMessageBox& box)
{
    // Title bars use a bold face of about the application's size.
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    const int captionWidth = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle());
    const int width = std::max(SmallestWidth, captionWidth + TitleBarAllowance);
    // QMessageBox keeps its own size policy; a spacer across the bottom row
    // of its grid is what makes it wider.
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr) {
        box.setMinimumWidth(width);
        return;
    }
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

QMessageBox::StandardButton RunBox(QMessageBox& box)
{
    FitToCaption(box);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void ShowErrorBox(std::string_view text)
{
    QMessageBox box(
        QMessageBox::Critical,
        QString::fromUtf8(ErrorCaption.data(), static_cast<qsizetype>(ErrorCaption.size())),
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QMessageBox::Ok);
    box.setObjectName(QStringLiteral("ErrorBox"));
    (void)RunBox(box);
}

} // namespace velmora::shell
