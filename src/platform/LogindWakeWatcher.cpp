/*
 * Turns logind's sleep announcements into woke(). The constructor makes the one attempt to
 * subscribe; without a bus, or when the subscription fails, it logs that and m_watching stays
 * false, with no retry. Once subscribed, the signal arrives at prepareForSleep().
 */
#include "platform/LogindWakeWatcher.h"

#include "platform/Diagnostics.h"

#include <QDBusConnection>
#include <QDBusError>

namespace corvane {

LogindWakeWatcher::LogindWakeWatcher(QObject* parent) : WakeWatcher(parent)
{
    // A handle to Qt's shared connection, so the subscription outlives this local.
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        Diagnostics::log(QStringLiteral("no system bus, so no wake events"));
        return;
    }
    // QtDBus subscribes by slot signature only; there is no functor form.
    m_watching = bus.connect(QStringLiteral("org.freedesktop.login1"),
                             QStringLiteral("/org/freedesktop/login1"),
                             QStringLiteral("org.freedesktop.login1.Manager"),
                             QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
    if (!m_watching)
        Diagnostics::log(QStringLiteral("cannot watch for wake events: ") +
                         bus.lastError().message());
}

void LogindWakeWatcher::prepareForSleep(bool sleeping)
{
    if (!sleeping)
        Q_EMIT woke();
}

} // namespace corvane
