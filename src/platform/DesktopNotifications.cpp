#include "platform/DesktopNotifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace corvane {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// Body text for a server that reads it as markup: the few characters markup
// gives a meaning shown as themselves.
QString asMarkup(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == u'&')
            out += QLatin1String("&amp;");
        else if (c == u'<')
            out += QLatin1String("&lt;");
        else if (c == u'>')
            out += QLatin1String("&gt;");
        else
            out += c;
    }
    return out;
}

} // namespace

DesktopNotifications::DesktopNotifications(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), m_bus(bus)
{
    if (!m_bus.isConnected())
        return;
    m_bus.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this,
                  SLOT(actionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"), this,
                  SLOT(notificationClosed(uint, uint)));
}

void DesktopNotifications::show(const QString& tag, const Notice& notice)
{
    if (!m_bus.isConnected())
        return;
    if (m_waiting.contains(tag)) {
        m_waiting[tag] = notice;
        return;
    }
    send(tag, notice);
}

void DesktopNotifications::send(const QString& tag, const Notice& notice)
{
    m_waiting.insert(tag, std::nullopt);
    // Asked each time: the server may have been replaced by one that reads
    // the body differently.
    const QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, kService,
                                                            QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(ask), this);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                     [this, tag, notice](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         const QDBusPendingReply<QStringList> reply = *finished;
                         // One that will not say is taken to read markup.
                         notify(tag, notice,
                                reply.isError() ||
                                    reply.value().contains(QLatin1String("body-markup")));
                     });
}

void DesktopNotifications::notify(const QString& tag, const Notice& notice, bool markup)
{
    // The body holds text from servers (a jump host's complaint); where the
    // notification server reads markup it must stay text. The title is plain
    // text to every server.
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("corvane")}};
    call << QStringLiteral("Corvane") << m_ids.value(tag, 0u) << QStringLiteral("corvane")
         << notice.title << (markup ? asMarkup(notice.body) : notice.body)
         << QStringList{QStringLiteral("default"), notice.action} << hints << qint32(-1);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                     [this, tag](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         const QDBusPendingReply<uint> reply = *finished;
                         // No server, or one that failed: nothing to replace later.
                         if (reply.isError())
                             m_ids.remove(tag);
                         else
                             m_ids.insert(tag, reply.value());
                         const std::optional<Notice> next = m_waiting.take(tag);
                         if (next)
                             send(tag, *next);
                     });
}

void DesktopNotifications::actionInvoked(uint id, const QString& action)
{
    if (action != QLatin1String("default"))
        return;
    const QString tag = m_ids.key(id);
    if (!tag.isEmpty() && onActivated)
        onActivated(tag);
}

void DesktopNotifications::notificationClosed(uint id, uint)
{
    // A closed notification cannot be replaced; the next one is new.
    const QString tag = m_ids.key(id);
    if (!tag.isEmpty())
        m_ids.remove(tag);
}

} // namespace corvane
