/*
 * Lays items out in lines that wrap like words in a paragraph. arrange() does the measuring: it
 * works out places from the top left without moving anything, and sizeHint(), heightForWidth() and
 * setGeometry() each call it with a width of their own. Only setGeometry() moves the items, and it
 * keeps the resulting places, which lineOf() then reads.
 */
#include "views/FlowLayout.h"

#include <QStyle>
#include <QWidget>

namespace corvane {

namespace {

QSize hintOf(const QLayoutItem* item)
{
    return item->sizeHint().expandedTo(item->minimumSize());
}

} // namespace

FlowLayout::FlowLayout(QWidget* parent) : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // The layout owns its items, not the widgets inside them.
    qDeleteAll(m_items);
}

void FlowLayout::addItem(QLayoutItem* added)
{
    m_items.append(added);
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem* taken = m_items.takeAt(index);
    // The caller now holds the item and may delete it, so its place must go too, or lineOf() would
    // read through a dangling pointer.
    m_placed.removeIf([taken](const Place& p) { return p.item == taken; });
    invalidate();
    return taken;
}

QList<FlowLayout::Place> FlowLayout::arrange(int width, QSize* extent) const
{
    QList<Place> places;
    int x = 0;
    int y = 0;
    int line = 0;
    int lineHeight = 0;
    int widest = 0;
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize size = hintOf(item);
        // The test on x leaves a part wider than the whole width at the start of its line instead
        // of opening an empty line before it. With a width of 200, parts 100 and 80 wide go at 0
        // and 112; x is then 204, so a third part starts the next line.
        if (x > 0 && x + size.width() > width) {
            y += lineHeight + lineSpacing;
            x = 0;
            lineHeight = 0;
            ++line;
        }
        places.append({item, QRect(QPoint(x, y), size), line});
        widest = std::max(widest, x + size.width());
        x += size.width() + itemSpacing;
        lineHeight = std::max(lineHeight, size.height());
    }
    if (extent)
        *extent = places.isEmpty() ? QSize(0, 0) : QSize(widest, y + lineHeight);
    return places;
}

QSize FlowLayout::sizeHint() const
{
    const QMargins m = contentsMargins();
    QSize oneLine;
    arrange(QWIDGETSIZE_MAX, &oneLine);
    return oneLine + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::minimumSize() const
{
    // As narrow as the widest part, one to a line.
    const QMargins m = contentsMargins();
    QSize size(0, 0);
    for (QLayoutItem* item : m_items) {
        if (!item->isEmpty())
            size = size.expandedTo(hintOf(item));
    }
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

int FlowLayout::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    QSize extent;
    arrange(width - m.left() - m.right(), &extent);
    return extent.height() + m.top() + m.bottom();
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    // Reads the rectangle that the base call has just stored, less the margins, so that call has
    // to come first.
    const QRect r = contentsRect();
    m_placed = arrange(r.width(), nullptr);
    m_lines = m_placed.isEmpty() ? 0 : m_placed.last().line + 1;
    // Placed left to right, then mirrored in a right-to-left window.
    const Qt::LayoutDirection direction =
        parentWidget() ? parentWidget()->layoutDirection() : Qt::LeftToRight;
    for (const Place& p : std::as_const(m_placed))
        p.item->setGeometry(QStyle::visualRect(direction, r, p.rect.translated(r.topLeft())));
}

int FlowLayout::lineOf(const QWidget* widget) const
{
    for (const Place& p : m_placed) {
        if (p.item->widget() == widget)
            return p.line;
    }
    return -1;
}

} // namespace corvane
