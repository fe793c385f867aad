#include "views/DirectionChooser.h"

#include "language/Language.h"
#include "views/Accessibility.h"
#include "views/FieldLabel.h"
#include "views/FocusRing.h"
#include "views/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvane {

namespace {

// The two segments share one outline; the selected one is filled lighter.
// The outer corners are rounded: forward's is the leading edge, which is on
// the right in a right-to-left language.
QString segmentStyle(Qt::LayoutDirection direction)
{
    const bool rtl = direction == Qt::RightToLeft;
    const QString leading = rtl ? QStringLiteral("right") : QStringLiteral("left");
    const QString trailing = rtl ? QStringLiteral("left") : QStringLiteral("right");
    return QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; "
                          "padding: 0px 12px; min-height: 24px; }"
                          "QPushButton:pressed { background: %4; }"
                          "QPushButton:checked { background: %3; }"
                          "QPushButton#forward { border-top-%5-radius: 4px; "
                          "border-bottom-%5-radius: 4px; border-%6: none; }"
                          "QPushButton#reverse { border-top-%6-radius: 4px; "
                          "border-bottom-%6-radius: 4px; }")
        .arg(Theme::surface().name(), Theme::text().name(), Theme::line().name(),
             Theme::field().name(), leading, trailing);
}

} // namespace

DirectionChooser::DirectionChooser(QWidget* parent)
    : QWidget(parent), m_label(new FieldLabel), m_segments(new QWidget)
{
    // Read as a group of two radio buttons named by the label.
    accessibility::setRole(m_segments, QAccessible::Grouping);
    QWidget* segments = m_segments;
    auto* row = new QHBoxLayout(segments);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    segments->setStyleSheet(segmentStyle(layoutDirection()));
    for (Direction direction : allDirections()) {
        auto* segment = new QPushButton;
        accessibility::setRole(segment, QAccessible::RadioButton);
        FocusRing::attach(segment);
        segment->setObjectName(directionText(direction));
        segment->setCheckable(true);
        segment->setFont(Theme::body());
        segment->setCursor(Qt::ArrowCursor);
        m_buttons[size_t(direction)] = segment;
        segment->installEventFilter(this);
        QObject::connect(segment, &QAbstractButton::clicked, this, [this, direction] {
            setDirection(direction);
            Q_EMIT chosen(direction);
        });
        row->addWidget(segment);
    }
    segments->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    layout->addWidget(m_label, 0, Qt::AlignLeft);
    layout->addWidget(segments, 0, Qt::AlignLeft);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    retranslate();
    setDirection(Direction::forward);
}

Direction DirectionChooser::direction() const
{
    return segment(Direction::reverse)->isChecked() ? Direction::reverse : Direction::forward;
}

void DirectionChooser::setDirection(Direction direction)
{
    for (Direction d : allDirections()) {
        QAbstractButton* s = segment(d);
        if (s->isChecked() != (d == direction))
            s->setChecked(d == direction);
    }
}

bool DirectionChooser::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() & ~Qt::KeypadModifier)
        return false;
    QAbstractButton* forward = segment(Direction::forward);
    QAbstractButton* reverse = segment(Direction::reverse);
    if (watched != forward && watched != reverse)
        return false;
    // The arrows choose as radio buttons do: Left and Right by where the
    // segments are drawn, Up and Down by their order.
    QAbstractButton* left = forward->x() < reverse->x() ? forward : reverse;
    QAbstractButton* right = left == forward ? reverse : forward;
    QAbstractButton* target = nullptr;
    switch (key->key()) {
    case Qt::Key_Left:
        target = left;
        break;
    case Qt::Key_Right:
        target = right;
        break;
    case Qt::Key_Up:
        target = forward;
        break;
    case Qt::Key_Down:
        target = reverse;
        break;
    default:
        return false;
    }
    if (target != watched) {
        target->setFocus(Qt::OtherFocusReason);
        target->click();
    }
    return true;
}

void DirectionChooser::retranslate()
{
    const QString name = Language::say(QStringLiteral("Direction"));
    m_label->setSource(name);
    if (m_segments->accessibleName() != name)
        m_segments->setAccessibleName(name);
    segment(Direction::forward)->setText(Language::say(QStringLiteral("Forward")));
    segment(Direction::reverse)->setText(Language::say(QStringLiteral("Reverse")));
}

void DirectionChooser::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange)
        m_segments->setStyleSheet(segmentStyle(layoutDirection()));
}

QAbstractButton* DirectionChooser::segment(Direction direction) const
{
    return m_buttons.at(size_t(direction));
}

QSize DirectionChooser::sizeHint() const
{
    return QWidget::sizeHint().expandedTo(QSize(frameWidth, 0));
}

QSize DirectionChooser::minimumSizeHint() const
{
    return QWidget::minimumSizeHint().expandedTo(QSize(frameWidth, 0));
}

} // namespace corvane
