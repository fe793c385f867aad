#pragma once

#include "support/MockBus.h"

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

namespace corvane::test {

// A real notification server for tests: python3-dbusmock's notification
// daemon on a private bus of its own, so tests never meet the desktop's
// server or each other's.
class NotificationServer {
public:
    NotificationServer() = default;
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;

    // Starts the bus and, with `withDaemon`, the server on it, announcing
    // `capabilities` when given (the template's own list, with body-markup,
    // otherwise). False with the reason in `log()` when they would not come up.
    bool start(bool withDaemon = true, const std::optional<QStringList>& capabilities = {});
    // A connection to the private bus.
    QDBusConnection bus() const { return m_bus.bus(); }
    QString log() const { return m_bus.log(); }
    // What the server says it can do, as a client asks.
    QStringList capabilities() const;

    // One Notify call the server received, in order.
    struct Notify {
        QString appName;
        uint replacesId = 0;
        QString icon;
        QString title;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };
    QList<Notify> notifies() const;
    // The id the server gave the notification of that call.
    static uint idOf(const QList<Notify>& calls, qsizetype index);
    // The user clicks notification `id` (its default action, unless named).
    bool invoke(uint id, const QString& action = QStringLiteral("default"));
    // The notification goes away (as the user dismissing it).
    bool close(uint id);

private:
    MockBus m_bus{QStringLiteral("notifications")};
};

} // namespace corvane::test
