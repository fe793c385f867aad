#include "views/DirectionChooser.h"

#include "language/Language.h"
#include "views/FieldLabel.h"
#include "views/Theme.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvane {

namespace {

// The two segments share one outline; the selected one is filled lighter.
QString segmentStyle()
{
    return QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; "
                          "padding: 0px 12px; min-height: 24px; }"
                          "QPushButton:pressed { background: %4; }"
                          "QPushButton:checked { background: %3; }"
                          "QPushButton#forward { border-top-left-radius: 4px; "
                          "border-bottom-left-radius: 4px; border-right: none; }"
                          "QPushButton#reverse { border-top-right-radius: 4px; "
                          "border-bottom-right-radius: 4px; }")
        .arg(Theme::surface().name(), Theme::text().name(), Theme::line().name(),
             Theme::field().name());
}

} // namespace

DirectionChooser::DirectionChooser(QWidget* parent)
    : QWidget(parent), m_label(new FieldLabel), m_group(new QButtonGroup(this))
{
    auto* segments = new QWidget;
    auto* row = new QHBoxLayout(segments);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    segments->setStyleSheet(segmentStyle());
    for (Direction direction : allDirections()) {
        auto* segment = new QPushButton;
        segment->setObjectName(directionText(direction));
        segment->setCheckable(true);
        segment->setFont(Theme::body());
        segment->setCursor(Qt::ArrowCursor);
        m_group->addButton(segment, int(direction));
        row->addWidget(segment);
    }
    m_group->setExclusive(true);
    segments->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    layout->addWidget(m_label, 0, Qt::AlignLeft);
    layout->addWidget(segments, 0, Qt::AlignLeft);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    QObject::connect(m_group, &QButtonGroup::idClicked, this,
                     [this](int id) { Q_EMIT chosen(Direction(id)); });
    retranslate();
    setDirection(Direction::forward);
}

Direction DirectionChooser::direction() const
{
    return Direction(m_group->checkedId());
}

void DirectionChooser::setDirection(Direction direction)
{
    if (QAbstractButton* s = segment(direction); !s->isChecked())
        s->setChecked(true);
}

void DirectionChooser::retranslate()
{
    m_label->setSource(Language::say(QStringLiteral("Direction")));
    segment(Direction::forward)->setText(Language::say(QStringLiteral("Forward")));
    segment(Direction::reverse)->setText(Language::say(QStringLiteral("Reverse")));
}

QAbstractButton* DirectionChooser::segment(Direction direction) const
{
    return m_group->button(int(direction));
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
