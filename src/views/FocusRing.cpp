/*
 * Watches a widget through an event filter and paints a ring over it while it has the focus. Focus
 * changes only ask for a repaint; the paint event that follows draws the ring or, without focus,
 * passes through untouched.
 */
#include "views/FocusRing.h"

#include "views/Theme.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace corvane {

FocusRing::FocusRing(QWidget* target, qreal radius)
    : QObject(target), m_target(target), m_radius(radius)
{
    m_target->installEventFilter(this);
}

FocusRing* FocusRing::attach(QWidget* target, qreal radius)
{
    return new FocusRing(target, radius);
}

void FocusRing::paint(QPainter& painter, const QRectF& rect, qreal radius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Theme::focus(), width));
    // The pen is centred on the path: half of it inside the rectangle.
    const qreal in = width / 2;
    painter.drawRoundedRect(rect.adjusted(in, in, -in, -in), radius, radius);
    painter.restore();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_target)
        return false;
    switch (event->type()) {
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        m_target->update();
        return false;
    case QEvent::Paint: {
        if (!m_target->hasFocus())
            return false;
        // The widget paints first; the ring goes on top of it.
        static_cast<QObject*>(m_target)->event(event);
        QPainter painter(m_target);
        paint(painter, QRectF(m_target->rect()), m_radius);
        // The widget has already had this event through the direct call, which skips event
        // filters; passing it on would paint the widget again over the ring.
        return true;
    }
    default:
        return false;
    }
}

} // namespace corvane
