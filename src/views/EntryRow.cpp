/*
 * Turns an entry, its tunnel state and its activity into words and a dot colour, and shows them as
 * a clickable row. EntryRow is a plain value that works out its texts when asked, in the language
 * of that moment, so another render is enough after a language change. EntryRowView holds one such
 * value; setRow replaces it and render passes its texts on to the labels, then tells a screen
 * reader what differs from last time. The note is also refreshed by a timer, which runs only while
 * the note is an age and the row is visible.
 */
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

// A filled circle as large as its widget, grey until a render gives it another colour.
class Dot : public QWidget {
public:
    explicit Dot(QWidget* parent = nullptr) : QWidget(parent)
    {
        setFixedSize(EntryRowView::dotSize, EntryRowView::dotSize);
    }
    void setColour(const QColor& colour)
    {
        // Each render sets the colour, so an unchanged one must not cause a repaint.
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
    return titleIsPlaceholder() ? Language::say(QStringLiteral("New entry")) : entry.title();
}

QString EntryRow::subtitle() const
{
    if (entry.isForeign())
        return subtitleRest();
    // The two characters are Unicode's left-to-right isolate and its end mark. They keep the ports
    // in order inside right-to-left text without affecting what follows.
    return QChar(0x2066) + subtitlePorts() + QChar(0x2069) + subtitleRest();
}

QString EntryRow::subtitlePorts() const
{
    return entry.isForeign() ? QString() : entry.portsLine();
}

QString EntryRow::kindWord() const
{
    switch (entry.direction) {
    case Direction::forward:
        return Language::say(QStringLiteral("forward"));
    case Direction::reverse:
        return Language::say(QStringLiteral("reverse"));
    case Direction::socks:
        return Language::say(QStringLiteral("proxy"));
    // There is no default label, so a compiler can point out a direction that is added later but
    // not handled.
    case Direction::reverseSocks:
        break;
    }
    return Language::say(QStringLiteral("reverse proxy"));
}

QString EntryRow::stateText() const
{
    QString text = state.label();
    // The tunnel is up, but what it leads to is not.
    if (state.is(TunnelState::Case::connected) && activity.serviceRefused())
        text += QStringLiteral(" \u00b7 ") + Language::say(QStringLiteral("service refused"));
    return text;
}

QString EntryRow::subtitleRest() const
{
    // No separator in front, because such an entry has no ports before it.
    if (entry.isForeign())
        return Language::say(QStringLiteral("needs a newer version of Corvane"));
    return QStringLiteral(" \u00b7 ") + kindWord() + QStringLiteral(" \u00b7 ") + stateText();
}

// Picks one whole sentence for each kind, so a translation can move the placeholders about. A
// forward from local port 8080 to port 80 on db reads "Local port 8080, remote port 80 on db,
// forward, " and then the state. If it listens on all addresses, "listening on all addresses, "
// comes just before the state.
QString EntryRow::spoken() const
{
    if (entry.isForeign())
        return Language::say(QStringLiteral("needs a newer version of Corvane"));
    // A port that has not been filled in is spoken as "not set", so the sentence has no gap.
    const auto port = [](const std::optional<int>& p) {
        return p ? QString::number(*p) : Language::say(QStringLiteral("not set"));
    };
    // Where it listens, when that is more than loopback, goes before the state.
    QString state = stateText();
    if (entry.listensEverywhere())
        state = Language::say(QStringLiteral("listening on all addresses")) + QStringLiteral(", ") +
                state;
    else if (!entry.listen.isEmpty())
        state = Language::say(QStringLiteral("listening on {address}"),
                              {{QStringLiteral("address"), entry.listen}}) +
                QStringLiteral(", ") + state;
    const Language::Args args{{QStringLiteral("local"), port(entry.localPort)},
                              {QStringLiteral("remote"), port(entry.remotePort)},
                              {QStringLiteral("target"), entry.targetHost},
                              {QStringLiteral("direction"), kindWord()},
                              {QStringLiteral("state"), state}};
    switch (entry.direction) {
    case Direction::socks:
        return Language::say(QStringLiteral("SOCKS proxy on local port {local}, {state}"), args);
    case Direction::reverseSocks:
        return Language::say(QStringLiteral("SOCKS proxy on remote port {remote}, {state}"), args);
    // A forward leads to its target from the remote end, so the target is named beside the remote
    // port; a reverse names it beside the local one. Without a target both leave the switch for
    // the plain sentence at the end.
    case Direction::forward:
        if (!entry.targetHost.isEmpty())
            return Language::say(
                QStringLiteral("Local port {local}, remote port {remote} on {target}, "
                               "{direction}, {state}"),
                args);
        break;
    case Direction::reverse:
        if (!entry.targetHost.isEmpty())
            return Language::say(
                QStringLiteral("Local port {local} on {target}, remote port {remote}, "
                               "{direction}, {state}"),
                args);
        break;
    }
    return Language::say(
        QStringLiteral("Local port {local}, remote port {remote}, {direction}, {state}"), args);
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
    // These three cases share amber, so the dot alone cannot tell them apart; the state's label is
    // in the subtitle.
    case TunnelState::Case::connecting:
    case TunnelState::Case::reconnecting:
    case TunnelState::Case::waiting:
        return Theme::state(StateColour::amber);
    case TunnelState::Case::connected:
        return Theme::state(StateColour::green);
    case TunnelState::Case::failed:
        return Theme::state(StateColour::red);
    }
    // Reached only by a value outside the cases above, which then looks like off.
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
    // Holds the dot at the top when the row is taller than it.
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
    // A tick refreshes the note alone, so a passing second neither rebuilds the other texts nor
    // speaks to a screen reader.
    QObject::connect(&m_tick, &QTimer::timeout, this, &EntryRowView::renderNote);
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::NoFocus);
}

void EntryRowView::setFocusShown(bool shown)
{
    // The list calls this for all its rows on every render and focus change, so an unchanged value
    // returns without a repaint.
    if (shown == m_focusShown)
        return;
    m_focusShown = shown;
    update();
}

void EntryRowView::setRow(const EntryRow& row)
{
    // Compared before m_row is overwritten. The labels and the dot take care of their own
    // repainting; only the selection's background and border are painted by this widget, so only a
    // change of selection needs update().
    const bool selectionChanged = row.selected != m_row.selected;
    m_row = row;
    render();
    if (selectionChanged)
        update();
}

void EntryRowView::render()
{
    // The cast holds because the constructor sets m_dot to a Dot and nothing replaces it. The
    // header knows it as a QWidget, since Dot is local to this file.
    static_cast<Dot*>(m_dot)->setColour(m_row.dot());
    m_title->setText(m_row.title());
    m_title->setColour(m_row.titleIsPlaceholder() ? Theme::quiet() : Theme::text());
    // The state word is what the row is read for: the ports give way first.
    if (m_row.entry.isForeign())
        m_subtitle->setText(m_row.subtitle());
    else
        m_subtitle->setText(m_row.subtitlePorts(), m_row.subtitleRest(), true);
    renderNote();
    // A hidden row does not start the timer; showEvent renders again and starts it then.
    if (m_row.noteIsAge() && isVisible()) {
        // Starting a running timer would begin its second anew, so renders coming faster than once
        // a second would keep the age from ever being refreshed.
        if (!m_tick.isActive())
            m_tick.start();
    } else {
        m_tick.stop();
    }
    announce();
}

// Compares with what this widget last said, which may have been about another entry, since the
// list refills its rows. Both texts start empty, so the first render announces each one that is
// not.
void EntryRowView::announce()
{
    const QString title = m_row.title();
    const QString description = m_row.spoken();
    const bool titleChanged = title != m_spokenTitle;
    const bool descriptionChanged = description != m_spokenDescription;
    // Stored before the events go out, so a render set off by one of them finds nothing new to
    // announce.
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
    // Catches up with what changed while the row was hidden. The widget already counts as visible
    // here, so render can start the timer.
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
        // An age that still reads the same leaves the label, and so the layout, alone.
        if (m_note->text() != *note)
            m_note->setText(*note);
        m_note->show();
    } else {
        m_note->hide();
        // Hiding keeps a label's text, so it is cleared too and no old note stays behind.
        m_note->clear();
    }
}

void EntryRowView::paintEvent(QPaintEvent* event)
{
    if (m_row.selected) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // A line one pixel wide is centred on its path, so the path runs half a pixel inside the
        // edge. In a row 240 wide it goes from 0.5 to 239.5, and the line fills the outermost
        // pixels without being cut.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        painter.fillPath(shape, Theme::raised());
        painter.setPen(QPen(Theme::faded(Theme::accent(), 0.7), 1));
        painter.drawPath(shape);
    }
    // Drawn after the selection, so the ring lies on top of its border.
    if (m_focusShown) {
        QPainter painter(this);
        FocusRing::paint(painter, QRectF(rect()), 5);
    }
    QFrame::paintEvent(event);
}

void EntryRowView::mouseReleaseEvent(QMouseEvent* event)
{
    // Counts on release and only inside the row, so a press can be taken back by dragging off it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
    QFrame::mouseReleaseEvent(event);
}

} // namespace corvane
