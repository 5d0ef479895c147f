/*
 * Draws the program's icons with QPainter at run time: ProgramIcon picks a drawing by name and
 * adds one antialiased pixmap per size to a QIcon, so the platform can pick the size it needs.
 * Every coordinate is a fraction of the pixmap's side, so one routine draws all sizes.
 */
#include "shell/Icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace velmora::shell {

namespace {

// A round badge with a white "V" (serving), or with two pause bars on red
// (paused): both read at 16 pixels.
QPixmap Badge(int size, bool paused)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    const QRectF disc(s * 0.04, s * 0.04, s * 0.92, s * 0.92);
    // The outline is s/16 wide but never under one pixel: 1 at 16 px, 4 at 64 px.
    painter.setPen(QPen(QColor(20, 30, 40), qMax(1.0, s / 16)));
    painter.setBrush(paused ? QColor(200, 40, 40) : QColor(30, 130, 200));
    painter.drawEllipse(disc);

    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    if (paused) {
        // Two bars 0.16 s wide and 0.5 s tall, centred both ways about the middle; at 16 px each
        // is about 2.6 by 8 pixels.
        const qreal w = s * 0.16, h = s * 0.5, top = s * 0.25;
        painter.drawRect(QRectF(s * 0.29, top, w, h));
        painter.drawRect(QRectF(s * 0.55, top, w, h));
    } else {
        // A closed seven-point outline, mirror-symmetric about x = 0.5 s, from arms at 0.26 s down
        // to a flat foot at 0.78 s.
        QPainterPath v;
        v.moveTo(s * 0.22, s * 0.26);
        v.lineTo(s * 0.38, s * 0.26);
        v.lineTo(s * 0.50, s * 0.58);
        v.lineTo(s * 0.62, s * 0.26);
        v.lineTo(s * 0.78, s * 0.26);
        v.lineTo(s * 0.57, s * 0.78);
        v.lineTo(s * 0.43, s * 0.78);
        v.closeSubpath();
        painter.drawPath(v);
    }
    return pixmap;
}

// Three stacked name records: the server's zone, for the About box.
QPixmap Records(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    for (int i = 0; i < 3; ++i) {
        // Cards start at 0.12, 0.39 and 0.66 of the side and are 0.22 tall, so gaps are 0.05 and
        // the last ends at 0.88.
        const QRectF card(s * 0.1, s * (0.12 + 0.27 * i), s * 0.8, s * 0.22);
        painter.setPen(QPen(QColor(20, 30, 40), qMax(1.0, s / 20)));
        painter.setBrush(i == 1 ? QColor(250, 200, 60) : QColor(235, 240, 245));
        painter.drawRoundedRect(card, s * 0.04, s * 0.04);
        painter.setPen(QPen(QColor(60, 70, 80), qMax(1.0, s / 24)));
        painter.drawLine(QPointF(card.left() + s * 0.08, card.center().y()),
                         QPointF(card.right() - s * 0.25, card.center().y()));
    }
    return pixmap;
}

} // namespace

QIcon ProgramIcon(std::string_view name)
{
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        // An unknown name matches no branch at any size, so nothing is added and the icon stays
        // null.
        if (name == "MAINICON")
            icon.addPixmap(Badge(size, false));
        else if (name == "STOPICON")
            icon.addPixmap(Badge(size, true));
        else if (name == "NICON")
            icon.addPixmap(Records(size));
    }
    return icon;
}

} // namespace velmora::shell
