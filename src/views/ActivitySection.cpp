/*
 * Keeps an entry's activity text current while the section is on screen. showLine writes both
 * labels for a given moment, and arm sets a single-shot timer for the next turn of the minute.
 * Showing the widget does both, each timeout does both again, and hiding stops the timer. Model
 * and language changes only rewrite the text and leave the timer as it is.
 */
#include "views/ActivitySection.h"

#include "app/AppModel.h"
#include "language/Language.h"
#include "views/FieldLabel.h"
#include "views/Theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace corvane {

namespace {

constexpr qint64 minuteMs = 60 * 1000;

// The first turn of a minute strictly after `time`.
QDateTime minuteAfter(const QDateTime& time)
{
    const qint64 ms = time.toMSecsSinceEpoch();
    // The double remainder keeps the result right for times before 1970 too. With 125000 ms the
    // remainder is 5000, the floor 120000 and the result 180000; exactly 120000 also gives 180000;
    // -1 gives a floor of -60000 and a result of 0.
    const qint64 floor = ms - ((ms % minuteMs) + minuteMs) % minuteMs;
    return QDateTime::fromMSecsSinceEpoch(floor + minuteMs, Qt::UTC);
}

} // namespace

ActivitySection::ActivitySection(AppModel& model, const QUuid& id, ViewClock clock, QWidget* parent)
    : QWidget(parent), m_model(model), m_id(id), m_clock(std::move(clock)), m_label(new FieldLabel),
      m_line(new QLabel), m_refusal(new QLabel)
{
    m_line->setFont(Theme::body());
    m_line->setTextFormat(Qt::PlainText);
    m_line->setWordWrap(true);
    QPalette p = m_line->palette();
    p.setColor(QPalette::WindowText, Theme::text());
    m_line->setPalette(p);
    m_refusal->setFont(Theme::body());
    m_refusal->setTextFormat(Qt::PlainText);
    m_refusal->setWordWrap(true);
    m_refusal->setPalette(p);
    m_refusal->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(m_label, 0, Qt::AlignLeft);
    layout->addWidget(m_line);
    layout->addWidget(m_refusal);

    // Precise, so that it never wakes before the minute has turned.
    m_minute.setSingleShot(true);
    m_minute.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_minute, &QTimer::timeout, this, &ActivitySection::minuteTurned);
    QObject::connect(&m_model, &AppModel::changed, this, &ActivitySection::render);
    QObject::connect(Language::notifier(), &LanguageNotifier::changed, this,
                     &ActivitySection::render);

    // Fills the labels at once, but the timer waits for showEvent.
    showLine(m_clock.now());
}

void ActivitySection::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // One reading serves both calls, so the text and the timer agree on the minute.
    const QDateTime now = m_clock.now();
    showLine(now);
    arm(now);
}

void ActivitySection::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_minute.stop();
}

void ActivitySection::render()
{
    showLine(m_clock.now());
}

QString ActivitySection::line() const
{
    return m_line->text();
}

QString ActivitySection::refusal() const
{
    return m_refusal->text();
}

void ActivitySection::showLine(const QDateTime& now)
{
    m_label->setSource(Language::say(QStringLiteral("Activity")));
    const Activity activity = m_model.activity(m_id);
    m_line->setText(activity.line(now));
    // Only a connected tunnel has a service behind it to speak of.
    const std::optional<QString> refusal = m_model.state(m_id).is(TunnelState::Case::connected)
                                               ? activity.refusalLine(now)
                                               : std::nullopt;
    m_refusal->setText(refusal.value_or(QString()));
    m_refusal->setVisible(refusal.has_value());
}

void ActivitySection::arm(const QDateTime& from)
{
    m_due = minuteAfter(from);
    // The wait lies between 1 and 60000 ms, because m_due is strictly after `from`; it fits an int
    // and cannot spin on zero.
    m_minute.start(int(from.msecsTo(m_due)));
}

void ActivitySection::minuteTurned()
{
    // The line is for the minute that has just begun, even if the clock
    // still reads a moment before it.
    const QDateTime now = std::max(m_clock.now(), m_due);
    showLine(now);
    // Counting from the corrected time moves on to the next minute. If 12:05:00.000 was due and
    // the clock reads 12:04:59.998, the next wait is for 12:06; the raw reading would have armed
    // 12:05 a second time.
    arm(now);
}

} // namespace corvane
