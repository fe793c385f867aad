/*
 * Shows a labelled block of joined buttons of which one is chosen, like radio buttons. A click and
 * an arrow key take the same path: the segment's clicked signal runs setCurrent() and then emits
 * chosen(). Looks come from one style sheet that restyle() builds for the current reading
 * direction, and it finishes with fitWidths(), which setTexts() also calls when a text changes.
 */
#include "views/SegmentedChoice.h"

#include "views/Accessibility.h"
#include "views/FieldLabel.h"
#include "views/FocusRing.h"
#include "views/Theme.h"

#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvane {

// `columns` is used as a divisor throughout, so it is kept at 1 or more.
SegmentedChoice::SegmentedChoice(const QStringList& names, int columns, QWidget* parent)
    : QWidget(parent), m_label(new FieldLabel), m_segments(new QWidget),
      m_grid(new QGridLayout(m_segments)), m_columns(std::max(1, columns))
{
    accessibility::setRole(m_segments, QAccessible::Grouping);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(0);
    for (qsizetype i = 0; i < names.size(); ++i) {
        auto* segment = new QPushButton;
        accessibility::setRole(segment, QAccessible::RadioButton);
        FocusRing::attach(segment);
        // restyle() addresses each segment by this name in the style sheet, so the names must
        // differ from one another and be usable as selectors. They are not the visible texts,
        // which come from setTexts().
        segment->setObjectName(names.at(i));
        segment->setCheckable(true);
        segment->setFont(Theme::body());
        segment->setCursor(Qt::ArrowCursor);
        segment->installEventFilter(this);
        const int index = int(i);
        QObject::connect(segment, &QAbstractButton::clicked, this, [this, index] {
            // A checkable button toggles itself when clicked, so clicking the chosen segment would
            // uncheck it; setCurrent() checks it again and unchecks the others. chosen() is
            // emitted in that case too.
            setCurrent(index);
            Q_EMIT chosen(index);
        });
        // Fills row by row: with 2 columns, index 3 goes to row 1, column 1.
        m_grid->addWidget(segment, index / m_columns, index % m_columns);
        m_buttons.append(segment);
    }
    m_segments->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    layout->addWidget(m_label, 0, Qt::AlignLeft);
    layout->addWidget(m_segments, 0, Qt::AlignLeft);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Comes last because fitWidths(), called from there, needs the buttons and the outer layout in
    // place.
    restyle();
}

int SegmentedChoice::current() const
{
    for (qsizetype i = 0; i < m_buttons.size(); ++i) {
        if (m_buttons.at(i)->isChecked())
            return int(i);
    }
    return -1;
}

// Emits no chosen(), as setChecked() does not raise clicked. An index outside the segments, such
// as -1, unchecks them all, after which current() returns -1.
void SegmentedChoice::setCurrent(int index)
{
    for (qsizetype i = 0; i < m_buttons.size(); ++i) {
        QAbstractButton* s = m_buttons.at(i);
        if (s->isChecked() != (i == index))
            s->setChecked(i == index);
    }
}

void SegmentedChoice::setLabel(const QString& text)
{
    m_label->setSource(text);
    // The group carries the label's text as its accessible name, so a screen reader can tell what
    // the segments choose between.
    if (m_segments->accessibleName() != text)
        m_segments->setAccessibleName(text);
}

void SegmentedChoice::setTexts(const QStringList& texts)
{
    bool changed = false;
    // Stops at the shorter of the two lists; segments without a new text keep the old one.
    for (qsizetype i = 0; i < m_buttons.size() && i < texts.size(); ++i) {
        if (m_buttons.at(i)->text() != texts.at(i)) {
            m_buttons.at(i)->setText(texts.at(i));
            changed = true;
        }
    }
    if (changed)
        fitWidths();
}

void SegmentedChoice::fitWidths()
{
    // One row keeps each segment to its text; rows of several line up.
    const bool rows = m_columns < m_buttons.size();
    int widest = 0;
    for (QAbstractButton* s : std::as_const(m_buttons)) {
        s->setMinimumWidth(0);
        widest = std::max(widest, s->sizeHint().width());
    }
    // Widths of 60, 90 and 70 in two columns all become 90; in a single row the minimum is lifted
    // and each keeps its own.
    for (QAbstractButton* s : std::as_const(m_buttons))
        s->setMinimumWidth(rows ? widest : 0);
    // Layouts of widgets not shown yet keep their measures until told, and
    // so would whatever lays this out.
    m_grid->invalidate();
    m_segments->updateGeometry();
    layout()->invalidate();
    updateGeometry();
}

// The segments share one outline: each drops the sides it shares with the
// next one along and the one below, and only the block's outer corners are
// rounded. The leading edge is on the right in a right-to-left language.
void SegmentedChoice::restyle()
{
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QString leading = rtl ? QStringLiteral("right") : QStringLiteral("left");
    const QString trailing = rtl ? QStringLiteral("left") : QStringLiteral("right");
    QString style = QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; "
                                   "padding: 0px 12px; min-height: 24px; }"
                                   "QPushButton:pressed { background: %4; }"
                                   "QPushButton:checked { background: %3; }"
                                   "QPushButton:disabled { color: %5; }")
                        .arg(Theme::surface().name(), Theme::text().name(), Theme::line().name(),
                             Theme::field().name(), Theme::quiet().name());
    const int count = int(m_buttons.size());
    // Rounds up, so a partly filled last row counts: 5 segments in 3 columns give (5 + 2) / 3 = 2
    // rows.
    const int rows = (count + m_columns - 1) / m_columns;
    for (int i = 0; i < count; ++i) {
        const int row = i / m_columns;
        const int column = i % m_columns;
        // The final segment ends its row even when that row is short, so it keeps its trailing
        // side.
        const bool lastInRow = column == m_columns - 1 || i == count - 1;
        const bool lastRow = row == rows - 1;
        QStringList rules;
        if (!lastInRow)
            rules << QStringLiteral("border-%1: none;").arg(trailing);
        // Dropped only where a segment lies directly below. With 5 in 3 columns, index 2 has none
        // under it, since 2 + 3 is not less than 5, and keeps its bottom line.
        if (i + m_columns < count)
            rules << QStringLiteral("border-bottom: none;");
        const auto corner = [&](const QString& vertical, const QString& side) {
            rules << QStringLiteral("border-%1-%2-radius: 4px;").arg(vertical, side);
        };
        if (row == 0 && column == 0)
            corner(QStringLiteral("top"), leading);
        if (row == 0 && lastInRow)
            corner(QStringLiteral("top"), trailing);
        if (lastRow && column == 0)
            corner(QStringLiteral("bottom"), leading);
        if (lastRow && lastInRow)
            corner(QStringLiteral("bottom"), trailing);
        // A rule with an object name outranks the plain QPushButton rules, so the sides dropped
        // here win over the general border.
        style += QStringLiteral("QPushButton#%1 { %2 }")
                     .arg(m_buttons.at(i)->objectName(), rules.join(QLatin1Char(' ')));
    }
    m_segments->setStyleSheet(style);
    // Padding and borders from the sheet count in the size hints, so the widths are measured after
    // it is set.
    fitWidths();
}

bool SegmentedChoice::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Arrow keys can carry the keypad modifier, on macOS in particular, so it is allowed; with
    // another modifier held the key goes on to the button.
    if (key->modifiers() & ~Qt::KeypadModifier)
        return false;
    const int at = int(m_buttons.indexOf(static_cast<QAbstractButton*>(watched)));
    if (at < 0)
        return false;
    // Left and Right step along the reading direction, so Right is the
    // next segment in a left-to-right window and the one before in a
    // right-to-left one.
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    int step = 0;
    switch (key->key()) {
    case Qt::Key_Left:
        step = rtl ? 1 : -1;
        break;
    case Qt::Key_Right:
        step = rtl ? -1 : 1;
        break;
    // Up and Down also move by one segment in index order, not by a row, and do not depend on the
    // reading direction.
    case Qt::Key_Up:
        step = -1;
        break;
    case Qt::Key_Down:
        step = 1;
        break;
    default:
        return false;
    }
    // Stops at the ends without wrapping round. The lookup above found a segment, so the list is
    // not empty and the bounds are in order.
    const int target = std::clamp(at + step, 0, int(m_buttons.size()) - 1);
    QAbstractButton* segment = m_buttons.at(target);
    if (target != at) {
        segment->setFocus(Qt::OtherFocusReason);
        segment->click();
    }
    // Swallowed at the ends as well, so that the arrow key does not go on to move the focus
    // elsewhere.
    return true;
}

void SegmentedChoice::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The sheet names left and right outright, so it has to be built again when the direction
    // turns.
    if (event->type() == QEvent::LayoutDirectionChange)
        restyle();
}

} // namespace corvane
