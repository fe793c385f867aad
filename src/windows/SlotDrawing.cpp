/*
 * Paints the small picture that a SlotLook selects, centred on a given point. draw() picks one
 * helper by look.which and brackets it with save and restore, so the helpers can set pens and
 * brushes freely. The angle reaches only the spinner and the hover flag only the badge. The
 * spinner and badge tints are computed from accent() through lighten(), so a change to accent()
 * recolours both.
 */
#include "windows/SlotDrawing.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace corvane::SlotDrawing {

namespace {

QColor withAlpha(QColor colour, int alpha)
{
    colour.setAlpha(alpha);
    return colour;
}

void disc(QPainter& painter, const QPointF& centre, qreal diameter, const QColor& colour)
{
    const qreal r = diameter / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(centre - QPointF(r, r), QSizeF(diameter, diameter)));
}

QPen roundPen(const QColor& colour, qreal width)
{
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void drawSpinner(QPainter& painter, qreal angle, const QPointF& centre)
{
    const QRectF circle(centre - QPointF(8, 8), QSizeF(16, 16));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withAlpha(accent10(), 55), 2));
    painter.drawEllipse(circle);

    // The arc runs from angle - 90 to angle + 10 with y pointing down, so it
    // turns clockwise on screen; QPainter counts angles the other way round.
    QPainterPath arc;
    // At angle 0 the arc starts at 90, the top of the circle, and sweeps -100 to end at -10, just
    // past three o'clock. At angle 90 it starts at 0, three o'clock itself.
    arc.arcMoveTo(circle, 90 - angle);
    arc.arcTo(circle, 90 - angle, -100);
    painter.setPen(QPen(accent10(), 2, Qt::SolidLine, Qt::RoundCap));
    painter.drawPath(arc);
}

void drawBadge(QPainter& painter, bool hovering, const QPointF& centre)
{
    disc(painter, centre, 24, withAlpha(accent28(), hovering ? 90 : 55));
    disc(painter, centre, 18, hovering ? accent28() : accent10());

    QPainterPath arrow;
    arrow.moveTo(centre + QPointF(0, 4));
    arrow.lineTo(centre + QPointF(0, -4));
    arrow.moveTo(centre + QPointF(-4, 0));
    arrow.lineTo(centre + QPointF(0, -4));
    arrow.lineTo(centre + QPointF(4, 0));
    // disc() leaves its fill brush set, and drawPath() would fill the open arrow with it, so the
    // brush is cleared before stroking.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(roundPen(Qt::white, 1.7));
    painter.drawPath(arrow);
}

void drawTick(QPainter& painter, const QPointF& centre)
{
    disc(painter, centre, 24, withAlpha(tickGreen(), 55));
    disc(painter, centre, 18, tickGreen());

    QPainterPath check;
    check.moveTo(centre + QPointF(-4, 0));
    check.lineTo(centre + QPointF(-1, 3));
    check.lineTo(centre + QPointF(4, -3));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(roundPen(Qt::black, 1.9));
    painter.drawPath(check);
}

} // namespace

QColor lighten(const QColor& colour, qreal k)
{
    // Rounded half away from zero, which std::round does.
    auto channel = [k](int c) { return int(std::round(c + (255 - c) * k)); };
    return QColor(channel(colour.red()), channel(colour.green()), channel(colour.blue()),
                  colour.alpha());
}

QColor accent()
{
    return QColor(0xC0, 0x00, 0xC0);
}

QColor accent10()
{
    // Red and blue go from 192 to 192 + 63 * 0.1 = 198.3, so 198; green goes from 0 to 25.5, which
    // rounds up to 26.
    return lighten(accent(), 0.1);
}

QColor accent28()
{
    return lighten(accent(), 0.28);
}

QColor tickGreen()
{
    return QColor(56, 216, 96);
}

void draw(QPainter& painter, const SlotLook& look, bool hovering, qreal angle,
          const QPointF& centre)
{
    // Antialiasing and whatever pen and brush a helper sets end at the matching restore(), so the
    // caller's painter comes back unchanged.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    switch (look.which) {
    case SlotLook::Case::none:
        break;
    case SlotLook::Case::spinner:
        drawSpinner(painter, angle, centre);
        break;
    case SlotLook::Case::badge:
        drawBadge(painter, hovering, centre);
        break;
    case SlotLook::Case::tick:
        drawTick(painter, centre);
        break;
    }
    painter.restore();
}

} // namespace corvane::SlotDrawing
