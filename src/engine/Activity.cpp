/*
 * Turns what a tunnel has carried into the sentences and short notes the interface shows, and
 * keeps the list of today's drops. The caller passes `now` to each method that needs it, so texts
 * built with the same value agree with each other. Days are counted in local time, both when drops
 * are recorded and when they are counted.
 */
#include "engine/Activity.h"

#include "language/Language.h"

#include <QLocale>

namespace corvane {

namespace {

bool sameDay(const QDateTime& a, const QDateTime& b)
{
    return a.toLocalTime().date() == b.toLocalTime().date();
}

} // namespace

QString ServiceRefusal::service() const
{
    // Without brackets the port could not be told from the address: "::1" and 80 give "[::1]:80".
    const QString shown = host.contains(QLatin1Char(':')) ? u'[' + host + u']' : host;
    return shown + u':' + QString::number(port);
}

QString Activity::time(const QDateTime& date, const QDateTime& now)
{
    const QLocale locale;
    const QDateTime local = date.toLocalTime();
    const QString text = sameDay(date, now) ? locale.toString(local.time(), QLocale::ShortFormat)
                                            : locale.toString(local, QLocale::ShortFormat);
    return QChar(0x2068) + text + QChar(0x2069);
}

QString Activity::ago(const QDateTime& date, const QDateTime& now)
{
    const qint64 s = date.secsTo(now);
    // A date ahead of `now`, as after the clock was set back, reads as 0 seconds rather than a
    // negative count.
    if (s < 0)
        return Language::sayCounted(QStringLiteral("{count}s ago"), 0);
    if (s < 60)
        return Language::sayCounted(QStringLiteral("{count}s ago"), s);
    // Division rounds down, so 3599 seconds read as 59m, and 7199 as 1h.
    if (s < 3600)
        return Language::sayCounted(QStringLiteral("{count}m ago"), s / 60);
    if (s < 86400)
        return Language::sayCounted(QStringLiteral("{count}h ago"), s / 3600);
    return Language::sayCounted(QStringLiteral("{count}d ago"), s / 86400);
}

int Activity::dropsToday(const QDateTime& now) const
{
    // The list is only pruned when a drop is recorded, so after midnight it can still hold
    // yesterday's; they are filtered again here.
    int count = 0;
    for (const QDateTime& drop : drops) {
        if (sameDay(drop, now))
            ++count;
    }
    return count;
}

void Activity::recordDrop(const QDateTime& now)
{
    // Pruning on each drop keeps the list from growing past a day's worth.
    QList<QDateTime> kept;
    for (const QDateTime& drop : drops) {
        if (sameDay(drop, now))
            kept.append(drop);
    }
    kept.append(now);
    drops = kept;
}

QString Activity::line(const QDateTime& now) const
{
    QStringList parts;
    // Open connections win over the last use, which is shown only when none is open.
    if (open >= 1)
        parts << Language::sayCounted(QStringLiteral("{count} open"), open);
    else if (!lastUsed)
        parts << Language::say(QStringLiteral("not used yet"));
    else
        parts << Language::say(QStringLiteral("last used {time}"),
                               {{QStringLiteral("time"), time(*lastUsed, now)}});
    if (connectedSince)
        parts << Language::sayCounted(QStringLiteral("{count} connections since {time}"), carried,
                                      {{QStringLiteral("time"), time(*connectedSince, now)}});
    if (const int today = dropsToday(now); today >= 1)
        parts << Language::sayCounted(QStringLiteral("dropped {count} times today"), today);
    return parts.join(QStringLiteral(" \u00B7 "));
}

std::optional<QString> Activity::refusalLine(const QDateTime& now) const
{
    if (!refusal)
        return std::nullopt;
    // `proxied` is tested first, so `onServer` has no say for a proxy's destination. Each case is
    // a whole sentence, so a translation can order its parts freely.
    const QString key =
        refusal->proxied
            ? QStringLiteral("The last destination refused through the proxy was {service}, "
                             "{ago}: {reason}.")
        : refusal->onServer
            ? QStringLiteral("The service at {service} on the server refused the last connection, "
                             "{ago}: {reason}.")
            : QStringLiteral("The service at {service} on this machine refused the last "
                             "connection, {ago}: {reason}.");
    return Language::say(
        key, {{QStringLiteral("service"), QChar(0x2068) + refusal->service() + QChar(0x2069)},
              {QStringLiteral("ago"), ago(refusal->at, now)},
              {QStringLiteral("reason"), refusal->reason}});
}

std::optional<QString> Activity::rowNote(const QDateTime& now) const
{
    // The same order as in line(), but a tunnel never used gets no note at all.
    if (open >= 1)
        return Language::sayCounted(QStringLiteral("{count} open"), open);
    if (lastUsed)
        return ago(*lastUsed, now);
    return std::nullopt;
}

} // namespace corvane
