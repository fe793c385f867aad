#include "views/SelectableLine.h"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <cmath>

namespace corvane {

namespace {

// QLineEdit keeps this much space on either side of its text, and one more
// pixel for the cursor; text wider than what is left scrolls instead of fitting.
constexpr int sideMargin = 2;
constexpr int cursorRoom = 1;

} // namespace

SelectableLine::SelectableLine(QWidget* parent) : QLineEdit(parent)
{
    setReadOnly(true);
    setFrame(false);
    setTextMargins(0, 0, 0, 0);
    setContentsMargins(0, 0, 0, 0);
    setFocusPolicy(Qt::ClickFocus);
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::transparent);
    setPalette(p);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void SelectableLine::setFullText(const QString& text)
{
    if (text == m_full)
        return;
    m_full = text;
    updateGeometry();
    refresh();
}

void SelectableLine::setColour(const QColor& colour)
{
    QPalette p = palette();
    p.setColor(QPalette::Text, colour);
    setPalette(p);
}

int SelectableLine::textRoom() const
{
    const QMargins text = textMargins();
    return contentsRect().width() - text.left() - text.right() - 2 * sideMargin - cursorRoom;
}

QSize SelectableLine::sizeHint() const
{
    const QMargins text = textMargins();
    const QMargins contents = contentsMargins();
    // The advance has fractions; rounded up, the whole text fits textRoom().
    const int advance = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(m_full)));
    const int width = advance + 1 + 2 * sideMargin + cursorRoom + text.left() + text.right() +
                      contents.left() + contents.right();
    return QSize(width, fontMetrics().height() + 2);
}

QSize SelectableLine::minimumSizeHint() const
{
    return QSize(0, sizeHint().height());
}

void SelectableLine::refresh()
{
    const QString shown =
        hasFocus() ? m_full : fontMetrics().elidedText(m_full, Qt::ElideMiddle, textRoom());
    if (shown != QLineEdit::text()) {
        QLineEdit::setText(shown);
        setCursorPosition(0);
    }
}

void SelectableLine::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    refresh();
}

void SelectableLine::focusInEvent(QFocusEvent* event)
{
    // Whole before the click that gave focus places the cursor in it.
    if (QLineEdit::text() != m_full) {
        QLineEdit::setText(m_full);
        setCursorPosition(0);
    }
    QLineEdit::focusInEvent(event);
}

void SelectableLine::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // The context menu takes focus for a moment; its Copy needs the selection.
    if (event->reason() == Qt::PopupFocusReason)
        return;
    deselect();
    refresh();
}

void SelectableLine::changeEvent(QEvent* event)
{
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        refresh();
    }
}

} // namespace corvane
