/*
 * Shows why an entry's tunnel is not up, with a countdown and a key comparison where they apply.
 * boxFor turns the tunnel state into a Box or nothing, and render puts that on the labels; model
 * changes, language changes, the one-second timer and showing the widget all lead to render.
 * m_colour doubles as the mark that a box is shown: render clears it when there is none, and the
 * getters and paintEvent test it first.
 */
#include "views/Banner.h"

#include "app/AppModel.h"
#include "language/Language.h"
#include "views/Button.h"
#include "views/Theme.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace corvane {

namespace {

QLabel* makeLabel(const QFont& font, const QColor& colour, bool wrap, bool selectable)
{
    auto* label = new QLabel;
    label->setFont(font);
    // Server names, reasons and keys come from outside: never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    if (selectable) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setCursor(Qt::IBeamCursor);
    }
    return label;
}

QFont titleFont()
{
    QFont f = Theme::body();
    f.setWeight(QFont::DemiBold);
    return f;
}

} // namespace

Banner::Banner(AppModel& model, const QUuid& id, ViewClock clock, QWidget* parent)
    : QWidget(parent), m_model(model), m_id(id), m_clock(std::move(clock)),
      m_title(makeLabel(titleFont(), Theme::text(), true, false)),
      m_text(makeLabel(Theme::body(), Theme::text(), true, false)), m_keys(new QWidget),
      m_rememberedName(makeLabel(Theme::body(), Theme::quiet(), false, true)),
      m_rememberedValue(makeLabel(Theme::mono(), Theme::text(), false, true)),
      m_presentedName(makeLabel(Theme::body(), Theme::quiet(), false, true)),
      m_presentedValue(makeLabel(Theme::mono(), Theme::text(), false, true)),
      m_buttons(new QWidget), m_trust(new Button), m_refuse(new Button)
{
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(3);
    grid->addWidget(m_rememberedName, 0, 0);
    grid->addWidget(m_rememberedValue, 0, 1);
    grid->addWidget(m_presentedName, 1, 0);
    grid->addWidget(m_presentedValue, 1, 1);
    // The empty third column takes the spare width, so the names and values stay together on the
    // left.
    grid->setColumnStretch(2, 1);

    auto* buttons = new QHBoxLayout(m_buttons);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(10);
    buttons->addWidget(m_trust, 0, Qt::AlignVCenter);
    buttons->addWidget(m_refuse, 0, Qt::AlignVCenter);
    buttons->addStretch(1);

    // The grid and the buttons share one parent, so the whole comparison is hidden in one step,
    // while m_buttons can still be hidden alone.
    auto* keys = new QVBoxLayout(m_keys);
    keys->setContentsMargins(0, 0, 0, 0);
    keys->setSpacing(8);
    keys->addLayout(grid);
    keys->addWidget(m_buttons);

    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(padding, padding, padding, padding);
    box->setSpacing(8);
    box->addWidget(m_title);
    box->addWidget(m_text);
    box->addWidget(m_keys);

    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    m_countdown.setInterval(1000);
    // The timer keeps no count of its own. Each tick works out the wait again from the clock, so a
    // late tick does not make the countdown drift.
    QObject::connect(&m_countdown, &QTimer::timeout, this, &Banner::render);
    // The box itself is left alone here; it changes when the model reports another state.
    QObject::connect(m_trust, &QPushButton::clicked, this, [this] { m_model.trustNewKey(m_id); });
    QObject::connect(m_refuse, &QPushButton::clicked, this, [this] {
        // Nothing is sent to the model: refusing hides the two buttons and leaves the comparison
        // on screen.
        m_refusing = true;
        render();
    });
    QObject::connect(&m_model, &AppModel::changed, this, &Banner::render);
    QObject::connect(Language::notifier(), &LanguageNotifier::changed, this, &Banner::render);
    render();
}

qint64 Banner::secondsLeft(const QDateTime& at, const QDateTime& now)
{
    const qint64 ms = now.msecsTo(at);
    // Rounding up keeps "0 s" for the moment the wait is over: 1 ms and 1000 ms both give 1, 1001
    // ms gives 2, and a time already past gives 0.
    return ms <= 0 ? 0 : (ms + 999) / 1000;
}

QString Banner::waitText(qint64 seconds)
{
    seconds = std::max<qint64>(seconds, 0);
    if (seconds < 60)
        return Language::say(QStringLiteral("{seconds} s"),
                             {{QStringLiteral("seconds"), QString::number(seconds)}});
    // The seconds are padded to two digits so the text keeps its width as it ticks: 125 gives 2
    // and 05, 60 gives 1 and 00. There is no hour step, so 3600 reads as 60 minutes.
    return Language::say(QStringLiteral("{minutes} min {seconds} s"),
                         {{QStringLiteral("minutes"), QString::number(seconds / 60)},
                          {QStringLiteral("seconds"),
                           QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'))}});
}

QString Banner::keyLine(const HostKey& key)
{
    // A presented key follows the same fingerprint rule as a remembered one.
    return key.algorithm + QLatin1Char(' ') + HostKeyChange::rememberedFingerprint(key);
}

std::optional<Banner::Box> Banner::boxFor(const TunnelState& state) const
{
    // A missing reason becomes an empty text, for which render hides the second label.
    const QString reason = state.reason ? state.reason->text() : QString();
    switch (state.which) {
    case TunnelState::Case::reconnecting: {
        const QString wait = waitText(secondsLeft(state.at, m_clock.now()));
        return Box{
            StateColour::amber,
            Language::say(QStringLiteral("Reconnecting, attempt {attempt} · next try in {wait}"),
                          {{QStringLiteral("attempt"), QString::number(state.attempt)},
                           {QStringLiteral("wait"), wait}}),
            reason};
    }
    case TunnelState::Case::failed:
        // The key box needs both a changed host key and an entry to name the server from; without
        // either, the plain failure below is shown. It is the one box with keys set, and render
        // relies on that when it reads state.hostKey.
        if (const auto entry = m_model.entry(m_id); state.hostKey && entry)
            return Box{StateColour::red,
                       Language::say(QStringLiteral("Failed · {server}'s identity has changed."),
                                     {{QStringLiteral("server"), entry->server}}),
                       Language::say(QStringLiteral(
                           "Its host key is not the one remembered. If you didn't change the "
                           "server, don't trust it: someone may be in the middle.")),
                       true};
        return Box{StateColour::red, Language::say(QStringLiteral("Failed")), reason};
    case TunnelState::Case::waiting:
        return Box{StateColour::amber, Language::say(QStringLiteral("Waiting for you")), reason};
    case TunnelState::Case::off:
    case TunnelState::Case::connecting:
    case TunnelState::Case::connected:
        break;
    }
    return std::nullopt;
}

void Banner::render()
{
    // One copy of the state feeds both the box and the key fields, so the two cannot disagree.
    const TunnelState state = m_model.state(m_id);
    const std::optional<Box> box = boxFor(state);

    if (!box) {
        // Clearing the colour makes the getters answer empty, and makes the next box set its
        // palette again even if its colour is the same as before.
        m_colour.reset();
        setVisible(false);
        m_countdown.stop();
        return;
    }

    if (m_colour != box->colour) {
        m_colour = box->colour;
        QPalette p = m_title->palette();
        p.setColor(QPalette::WindowText, Theme::state(box->colour));
        m_title->setPalette(p);
        // The title gets its colour from the palette, but the frame is painted by hand from
        // m_colour and needs its own repaint.
        update();
    }
    m_title->setText(box->title);
    m_text->setText(box->text);
    m_text->setVisible(!box->text.isEmpty());

    // Labels left over from an earlier comparison keep their text while hidden, which is why
    // remembered() and presented() ask showsKeys() first.
    m_keys->setVisible(box->keys);
    if (box->keys) {
        m_rememberedName->setText(Language::say(QStringLiteral("Remembered")));
        m_rememberedValue->setText(state.hostKey->remembered);
        m_presentedName->setText(Language::say(QStringLiteral("Now")));
        m_presentedValue->setText(keyLine(state.hostKey->presented));
        m_trust->setText(Language::say(QStringLiteral("Trust the new key")));
        m_refuse->setText(Language::say(QStringLiteral("Keep refusing")));
        m_buttons->setVisible(!m_refusing);
    }
    // Showing a hidden box can run showEvent, which calls render again. The widget counts as shown
    // by then, so the inner call's setVisible(true) does nothing and the recursion ends there.
    setVisible(true);

    // The tick runs only while a countdown is on screen; showing starts it again.
    if (state.is(TunnelState::Case::reconnecting) && isVisible()) {
        // Starting an active timer would restart its second, and frequent model changes could then
        // hold the tick back. isVisible() is also false when a parent is hidden, so a change off
        // screen does not start the timer.
        if (!m_countdown.isActive())
            m_countdown.start();
    } else {
        m_countdown.stop();
    }
}

void Banner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Text and countdown may be out of date after a time off screen, since the timer was stopped;
    // this refreshes both.
    render();
}

void Banner::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_countdown.stop();
}

QString Banner::title() const
{
    return m_colour ? m_title->text() : QString();
}

QString Banner::text() const
{
    // isVisibleTo(this) asks whether the label would show if the banner did, so the answer does
    // not depend on the window being on screen.
    return m_colour && m_text->isVisibleTo(this) ? m_text->text() : QString();
}

bool Banner::showsKeys() const
{
    // Holds even after a refusal, because that hides m_buttons and not m_keys.
    return m_colour && m_keys->isVisibleTo(this);
}

QString Banner::remembered() const
{
    return showsKeys() ? m_rememberedValue->text() : QString();
}

QString Banner::presented() const
{
    return showsKeys() ? m_presentedValue->text() : QString();
}

void Banner::paintEvent(QPaintEvent*)
{
    // Without a box there is no colour to read below.
    if (!m_colour)
        return;
    const QColor& colour = Theme::state(*m_colour);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // On the half pixel, so that the outline stays one pixel wide.
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.fillPath(path, Theme::faded(colour, 0.12));
    painter.setPen(QPen(Theme::faded(colour, 0.7), 1));
    painter.drawPath(path);
}

} // namespace corvane
