/*
 * Paints one line of text, cut to the widget's width at paint time. m_text holds the whole text
 * for measuring; m_head and m_tail are filled only by the two-part setText(), and an empty m_tail
 * makes shownText() cut m_text as one piece by m_mode.
 */
#include "views/ElidedLabel.h"

#include <QPainter>

namespace corvane {

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QWidget(parent), m_mode(mode)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text)
{
    m_head.clear();
    m_tail.clear();
    m_isolateHead = false;
    if (text == m_text)
        return;
    m_text = text;
    updateGeometry();
    update();
}

void ElidedLabel::setText(const QString& head, const QString& tail, bool isolateHead)
{
    m_head = head;
    m_tail = tail;
    m_isolateHead = isolateHead;
    // wrapped() reads m_isolateHead, so the flag is set first. The marks become part of m_text and
    // so of text().
    const QString text = wrapped(head) + tail;
    if (text == m_text)
        return;
    m_text = text;
    updateGeometry();
    update();
}

void ElidedLabel::setColour(const QColor& colour)
{
    QPalette p = palette();
    if (p.color(QPalette::WindowText) == colour)
        return;
    p.setColor(QPalette::WindowText, colour);
    setPalette(p);
    update();
}

QString ElidedLabel::wrapped(const QString& head) const
{
    return m_isolateHead ? QChar(0x2066) + head + QChar(0x2069) : head;
}

QString ElidedLabel::shownText() const
{
    const QFontMetrics metrics = fontMetrics();
    if (m_tail.isEmpty() || metrics.horizontalAdvance(m_text) <= width())
        return metrics.elidedText(m_text, m_mode, width());
    const int tailWidth = metrics.horizontalAdvance(m_tail);
    // Shapes join across the seam a little differently: a pixel to spare.
    const int room = width() - tailWidth - 1;
    // With a width of 100 and a tail of 60, room is 39 for the head. With a tail of 97 it is 2,
    // too little even for an ellipsis, so the head is dropped.
    if (room < metrics.horizontalAdvance(QChar(0x2026)))
        return metrics.elidedText(m_tail, Qt::ElideLeft, width());
    // The head is cut before it is wrapped; otherwise the cut could take the closing mark.
    return wrapped(metrics.elidedText(m_head, Qt::ElideRight, room)) + m_tail;
}

QSize ElidedLabel::sizeHint() const
{
    return QSize(fontMetrics().horizontalAdvance(m_text), fontMetrics().height());
}

QSize ElidedLabel::minimumSizeHint() const
{
    return QSize(0, fontMetrics().height());
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

} // namespace corvane
