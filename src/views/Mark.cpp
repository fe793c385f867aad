/*
 * Draws the mark as a black silhouette and tints it with a colour, for icons and for a small
 * widget. The icon engine and MarkView both end in Mark::render(), which scales the one shared
 * path to the size and pixel ratio in use, so no finished picture is stored.
 */
#include "views/Mark.h"

#include "views/Theme.h"

#include <QIconEngine>
#include <QPainter>

namespace corvane {

namespace {

// Paints the mark afresh for every size and scale asked of it.
class MarkEngine : public QIconEngine {
public:
    // `size` limits what actualSize() reports; paint() and scaledPixmap() follow the size they are
    // asked for.
    MarkEngine(StateColour colour, int size) : m_colour(colour), m_size(size) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const int side = std::min(rect.width(), rect.height());
        const QImage image = Mark::render(m_colour, side, ratio);
        // Centres the square in the rectangle: in one of 24 by 16 the side is 16 and the picture
        // starts 4 to the right.
        painter->drawImage(QRectF(rect.x() + (rect.width() - side) / 2.0,
                                  rect.y() + (rect.height() - side) / 2.0, side, side),
                           image);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // `size` comes in device pixels, already multiplied by `scale`.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode, QIcon::State, qreal scale) override
    {
        // Back to logical units, because render() multiplies by the scale again: 32 pixels at
        // scale 2 give a side of 16, drawn as 32 pixels. The lower bound avoids a division by
        // zero.
        const int side = qRound(std::min(size.width(), size.height()) / std::max(scale, 0.01));
        return QPixmap::fromImage(Mark::render(m_colour, side, scale));
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        // With m_size 18, a request for 32 by 24 gives 18 by 18, and one for 16 by 20 gives 16 by
        // 16.
        const int side = std::min({size.width(), size.height(), m_size});
        return QSize(side, side);
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        return {QSize(m_size, m_size)};
    }

    QIconEngine* clone() const override { return new MarkEngine(m_colour, m_size); }
    QString key() const override { return QStringLiteral("corvane.mark"); }

private:
    StateColour m_colour;
    int m_size;
};

QPainterPath makeBase()
{
    QPainterPath p;
    // The shaft runs to x 80 and the head starts at 76. The winding rule fills the strip they
    // share, which the default odd-even rule would leave open.
    p.setFillRule(Qt::WindingFill);
    // The vane's arrow: shaft, head and the two fletchings of the tail.
    p.addRect(QRectF(14, 70, 66, 6));
    QPolygonF head;
    head << QPointF(76, 61) << QPointF(96, 73) << QPointF(76, 85);
    p.addPolygon(head);
    p.closeSubpath();
    QPolygonF upper;
    upper << QPointF(4, 60) << QPointF(14, 60) << QPointF(24, 70) << QPointF(14, 70);
    p.addPolygon(upper);
    p.closeSubpath();
    QPolygonF lower;
    lower << QPointF(14, 76) << QPointF(24, 76) << QPointF(14, 86) << QPointF(4, 86);
    p.addPolygon(lower);
    p.closeSubpath();
    // The crow: body, head, beak, tail and legs down to the shaft.
    QPainterPath body;
    body.moveTo(26, 44);
    body.cubicTo(34, 30, 56, 26, 66, 34);
    body.cubicTo(70, 42, 66, 54, 54, 58);
    body.cubicTo(44, 61, 34, 56, 26, 44);
    body.closeSubpath();
    p.addPath(body);
    p.addEllipse(QPointF(68, 28), 10, 10);
    QPolygonF beak;
    beak << QPointF(75, 22) << QPointF(92, 29) << QPointF(75, 33);
    p.addPolygon(beak);
    p.closeSubpath();
    QPolygonF tail;
    tail << QPointF(30, 42) << QPointF(6, 34) << QPointF(10, 44) << QPointF(30, 52);
    p.addPolygon(tail);
    p.closeSubpath();
    p.addRect(QRectF(43, 55, 3, 16));
    p.addRect(QRectF(53, 54, 3, 17));
    // The eye is left open.
    QPainterPath eye;
    eye.addEllipse(QPointF(70, 26), 2.2, 2.2);
    // The eye has to be subtracted: added as one more ellipse, it would just be filled along with
    // the head.
    return p.simplified().subtracted(eye);
}

} // namespace

const QPainterPath& Mark::base()
{
    // Built on the first call and kept until the program ends, so the path merging is done once
    // and the returned reference stays valid.
    static const QPainterPath path = makeBase();
    return path;
}

QIcon Mark::image(StateColour colour, int size)
{
    // The icon takes ownership of the engine.
    return QIcon(new MarkEngine(colour, size));
}

QImage Mark::render(StateColour colour, int size, qreal devicePixelRatio)
{
    return render(base(), Theme::state(colour), size, devicePixelRatio);
}

QImage Mark::render(const QPainterPath& base, const QColor& tint, int size,
                    qreal devicePixelRatio)
{
    // Rounded up so that a fraction of a pixel is not cut off: size 15 at ratio 1.5 is 22.5,
    // giving 23. At least one pixel keeps the image paintable when size is 0.
    const int pixels = std::max(1, int(std::ceil(size * devicePixelRatio)));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Set before the painter starts, which then works in logical units; that is why the drawing
    // below uses `size` and not `pixels`.
    image.setDevicePixelRatio(devicePixelRatio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The base fills the square; the tint then covers exactly what it drew.
    painter.save();
    painter.scale(qreal(size) / 100.0, qreal(size) / 100.0);
    painter.fillPath(base, Qt::black);
    painter.restore();
    // SourceAtop keeps the alpha already there, so the smoothed edges survive and the transparent
    // surroundings stay transparent.
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.fillRect(QRectF(0, 0, size, size), tint);
    painter.end();
    return image;
}

MarkView::MarkView(StateColour colour, int size, QWidget* parent)
    : QWidget(parent), m_colour(colour), m_size(size)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
}

void MarkView::setColour(StateColour colour)
{
    if (colour == m_colour)
        return;
    m_colour = colour;
    update();
}

void MarkView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Rendered at each paint with the current ratio, so the mark stays sharp after a move to a
    // screen with another scale.
    painter.drawImage(QRectF(0, 0, m_size, m_size),
                      Mark::render(m_colour, m_size, devicePixelRatioF()));
}

} // namespace corvane
