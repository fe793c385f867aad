/*
 * Arranges three widgets in one line, or in two when the width is too small, from sizes measured
 * afresh at each question. wideWidth() is the one threshold: heightForWidth() and setGeometry()
 * both compare against it, so the height promised for a width fits the arrangement then used.
 * Items are held twice, in a list for Qt's index access and by role for placing them.
 */
#include "views/PortsLayout.h"

#include <QStyle>
#include <QWidget>

namespace corvane {

namespace {

QSize hintOf(const QLayoutItem* item)
{
    // The larger of hint and minimum counts: a hint of 80 with a minimum of 100 gives 100.
    return item && !item->isEmpty() ? item->sizeHint().expandedTo(item->minimumSize()) : QSize();
}

} // namespace

PortsLayout::PortsLayout(QWidget* localPort, QWidget* directionChooser, QWidget* remotePort,
                         QWidget* parent)
    : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
    // The order of these calls assigns the roles, as addItem() fills the first free one.
    addWidget(localPort);
    addWidget(directionChooser);
    addWidget(remotePort);
}

PortsLayout::~PortsLayout()
{
    // Deletes the layout items, not the widgets they stand for.
    qDeleteAll(m_items);
}

void PortsLayout::addItem(QLayoutItem* added)
{
    // Only the three of the constructor have a place, in that order.
    for (QLayoutItem*& role : m_roles) {
        if (!role) {
            // After a take, the next item added gets the freed role but goes to the end of the
            // list, so index and role can then differ.
            role = added;
            m_items.append(added);
            return;
        }
    }
    delete added;
}

QLayoutItem* PortsLayout::itemAt(int index) const
{
    // Qt walks a layout by counting up until it gets null, so an index past the end must be
    // answered.
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem* PortsLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem* taken = m_items.takeAt(index);
    // The caller owns the item from here on, so its role is cleared too and placing skips it.
    for (QLayoutItem*& role : m_roles) {
        if (role == taken)
            role = nullptr;
    }
    invalidate();
    return taken;
}

PortsLayout::Sizes PortsLayout::sizes() const
{
    return {hintOf(item(local)), hintOf(item(chooser)), hintOf(item(remote))};
}

QSize PortsLayout::wide() const
{
    const Sizes s = sizes();
    // Widths of 80, 200 and 80 need 80 + 12 + 200 + 12 + 80 = 384 here, while narrow() needs the
    // larger of 172 and 200.
    return {s.local.width() + rowSpacing + s.chooser.width() + rowSpacing + s.remote.width(),
            std::max({s.local.height(), s.chooser.height(), s.remote.height()})};
}

QSize PortsLayout::narrow() const
{
    const Sizes s = sizes();
    return {std::max(s.local.width() + rowSpacing + s.remote.width(), s.chooser.width()),
            std::max(s.local.height(), s.remote.height()) + lineSpacing + s.chooser.height()};
}

int PortsLayout::wideWidth() const
{
    const QMargins m = contentsMargins();
    return wide().width() + m.left() + m.right();
}

QSize PortsLayout::sizeHint() const
{
    const QMargins m = contentsMargins();
    return wide() + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize PortsLayout::minimumSize() const
{
    const QMargins m = contentsMargins();
    // Pairs the narrow width with the wide height, so the pane may shrink below the wide row; the
    // height of the second line is asked for through heightForWidth().
    return QSize(narrow().width(), wide().height()) +
           QSize(m.left() + m.right(), m.top() + m.bottom());
}

int PortsLayout::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    const int inner = width >= wideWidth() ? wide().height() : narrow().height();
    return inner + m.top() + m.bottom();
}

void PortsLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    // The whole width is compared, as wideWidth() already includes the margins.
    m_narrow = rect.width() < wideWidth();
    const QRect r = contentsRect();
    const Sizes s = sizes();
    // Placed left to right, then mirrored in a right-to-left window: local
    // port at the right edge, remote port furthest left.
    const Qt::LayoutDirection direction =
        parentWidget() ? parentWidget()->layoutDirection() : Qt::LeftToRight;
    const auto place = [this, direction, r](Role role, QPoint at, QSize size) {
        // visualRect() mirrors within the contents: in a width of 400 from 0, a port 80 wide
        // placed at 0 lands at 320.
        if (QLayoutItem* placed = item(role))
            placed->setGeometry(QStyle::visualRect(direction, r, QRect(at, size)));
    };
    const QPoint origin = r.topLeft();
    if (!m_narrow) {
        place(local, origin, s.local);
        place(chooser, origin + QPoint(s.local.width() + rowSpacing, 0), s.chooser);
        place(remote,
              origin + QPoint(s.local.width() + rowSpacing + s.chooser.width() + rowSpacing, 0),
              s.remote);
        return;
    }
    place(local, origin, s.local);
    place(remote, origin + QPoint(s.local.width() + rowSpacing, 0), s.remote);
    // The chooser starts below the taller of the two ports.
    place(chooser, origin + QPoint(0, std::max(s.local.height(), s.remote.height()) + lineSpacing),
          s.chooser);
}

} // namespace corvane
