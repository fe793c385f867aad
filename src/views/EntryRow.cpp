#include "views/EntryRow.h"

#include "language/Language.h"
#include "views/ElidedLabel.h"
#include "views/FocusRing.h"
#include "views/Theme.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace corvane {

namespace {

class Dot : public QWidget {
public:
    explicit Dot(QWidget* parent = nullptr) : QWidget(parent)
    {
        setFixedSize(EntryRowView::dotSize, EntryRowView::dotSize);
    }
    void setColour(const QColor& colour)
    {
        if (colour == m_colour)
            return;
        m_colour = colour;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_colour);
        painter.drawEllipse(QRectF(rect()));
    }

private:
    QColor m_colour = Theme::state(StateColour::grey);
};

} // namespace

QString EntryRow::title() const
{
    return titleIsPlaceholder() ? Language::say(QStringLiteral("New entry")) : entry.server;
}

QString EntryRow::subtitle() const
{
    return QChar(0x2066) + subtitlePorts() + QChar(0x2069) + subtitleRest();
}

QString EntryRow::subtitlePorts() const
{
    return entry.portsLine();
}

QString EntryRow::subtitleRest() const
{
    const QString direction =
        Language::say(entry.direction == Direction::forward ? QStringLiteral("forward")
                                                            : QStringLiteral("reverse"));
    QString rest =
        QStringLiteral(" \u00b7 ") + direction + QStringLiteral(" \u00b7 ") + state.label();
    // The tunnel is up, but what it leads to is not.
    if (state.is(TunnelState::Case::connected) && activity.serviceRefused())
        rest += QStringLiteral(" \u00b7 ") + Language::say(QStringLiteral("service refused"));
    return rest;
}

QString EntryRow::spoken() const
{
    const auto port = [](const std::optional<int>& p) {
        return p ? QString::number(*p) : Language::say(QStringLiteral("not set"));
    };
    QString stateText = state.label();
    if (state.is(TunnelState::Case::connected) && activity.serviceRefused())
        stateText += QStringLiteral(" \u00b7 ") + Language::say(QStringLiteral("service refused"));
    return Language::say(
        QStringLiteral("Local port {local}, remote port {remote}, {direction}, {state}"),
        {{QStringLiteral("local"), port(entry.localPort)},
         {QStringLiteral("remote"), port(entry.remotePort)},
         {QStringLiteral("direction"),
          Language::say(entry.direction == Direction::forward ? QStringLiteral("forward")
                                                              : QStringLiteral("reverse"))},
         {QStringLiteral("state"), stateText}});
}

std::optional<QString> EntryRow::note(const QDateTime& now) const
{
    return activity.rowNote(now);
}

const QColor& EntryRow::dot() const
{
    switch (state.which) {
    case TunnelState::Case::off:
        return Theme::state(StateColour::grey);
    case TunnelState::Case::connecting:
    case TunnelState::Case::reconnecting:
        return Theme::state(StateColour::amber);
    case TunnelState::Case::connected:
        return Theme::state(StateColour::green);
    case TunnelState::Case::failed:
        return Theme::state(StateColour::red);
    }
    return Theme::state(StateColour::grey);
}

EntryRowView::EntryRowView(ViewClock clock, QWidget* parent)
    : QFrame(parent), m_clock(std::move(clock)), m_dot(new Dot), m_title(new ElidedLabel),
      m_note(new QLabel), m_subtitle(new ElidedLabel)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(10);
    row->setAlignment(Qt::AlignTop);

    // Four above the dot line it up with the first line of text.
    auto* dotColumn = new QVBoxLayout;
    dotColumn->setContentsMargins(0, 4, 0, 0);
    dotColumn->addWidget(m_dot);
    dotColumn->addStretch(1);
    row->addLayout(dotColumn);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(m_title, 1);
    top->addWidget(m_note, 0);
    texts->addLayout(top);
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);

    m_title->setFont(Theme::body());
    m_note->setFont(Theme::small());
    m_subtitle->setFont(Theme::small());
    // The title is cut rather than the note.
    m_note->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QPalette quiet = m_note->palette();
    quiet.setColor(QPalette::WindowText, Theme::quiet());
    m_note->setPalette(quiet);
    m_subtitle->setColour(Theme::quiet());
    m_note->hide();

    m_tick.setInterval(1000);
    QObject::connect(&m_tick, &QTimer::timeout, this, &EntryRowView::renderNote);
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::NoFocus);
}

void EntryRowView::setFocusShown(bool shown)
{
    if (shown == m_focusShown)
        return;
    m_focusShown = shown;
    update();
}

void EntryRowView::setRow(const EntryRow& row)
{
    const bool selectionChanged = row.selected != m_row.selected;
    m_row = row;
    render();
    if (selectionChanged)
        update();
}

void EntryRowView::render()
{
    static_cast<Dot*>(m_dot)->setColour(m_row.dot());
    m_title->setText(m_row.title());
    m_title->setColour(m_row.titleIsPlaceholder() ? Theme::quiet() : Theme::text());
    // The state word is what the row is read for: the ports give way first.
    m_subtitle->setText(m_row.subtitlePorts(), m_row.subtitleRest(), true);
    renderNote();
    if (m_row.noteIsAge() && isVisible()) {
        if (!m_tick.isActive())
            m_tick.start();
    } else {
        m_tick.stop();
    }
    announce();
}

void EntryRowView::announce()
{
    const QString title = m_row.title();
    const QString description = m_row.spoken();
    const bool titleChanged = title != m_spokenTitle;
    const bool descriptionChanged = description != m_spokenDescription;
    m_spokenTitle = title;
    m_spokenDescription = description;
    if (titleChanged) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
    if (descriptionChanged) {
        QAccessibleEvent event(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void EntryRowView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    render();
}

void EntryRowView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_tick.stop();
}

void EntryRowView::renderNote()
{
    const std::optional<QString> note = m_row.note(m_clock.now());
    if (note) {
        if (m_note->text() != *note)
            m_note->setText(*note);
        m_note->show();
    } else {
        m_note->hide();
        m_note->clear();
    }
}

void EntryRowView::paintEvent(QPaintEvent* event)
{
    if (m_row.selected) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        painter.fillPath(shape, Theme::raised());
        painter.setPen(QPen(Theme::faded(Theme::accent(), 0.7), 1));
        painter.drawPath(shape);
    }
    if (m_focusShown) {
        QPainter painter(this);
        FocusRing::paint(painter, QRectF(rect()), 5);
    }
    QFrame::paintEvent(event);
}

void EntryRowView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
    QFrame::mouseReleaseEvent(event);
}

} // namespace corvane
