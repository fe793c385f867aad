/*
 * Draws the application icon at a given size, a rounded square with the mark centred on it, and
 * gathers the listed sizes into one QIcon.
 */
#include "views/AppIcon.h"

#include "views/Mark.h"
#include "views/Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace corvane {

QImage AppIcon::render(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath ground;
    const qreal corner = size * 0.2;
    ground.addRoundedRect(QRectF(0, 0, size, size), corner, corner);
    p.fillPath(ground, Theme::chrome());
    // The mark fills most of the square, with a small margin.
    const int inner = qMax(1, qRound(size * 0.8));
    // At size 16 the mark is 13 pixels wide (12.8 rounded) and starts at 1, leaving 2 on the far
    // side.
    const int offset = (size - inner) / 2;
    p.drawImage(QPoint(offset, offset), Mark::render(Mark::base(), Theme::accent(), inner, 1.0));
    return image;
}

QIcon AppIcon::icon()
{
    QIcon icon;
    for (int size : sizes)
        icon.addPixmap(QPixmap::fromImage(render(size)));
    return icon;
}

} // namespace corvane
