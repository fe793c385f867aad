#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace corvane {

// Desktop notifications through org.freedesktop.Notifications. Each one is
// shown under a tag of the caller's, and a later one under the same tag
// replaces it. Without a notification server on the bus nothing is shown
// and nothing fails. Main thread only.
class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    struct Notice {
        QString title;
        QString body;
        // The label of the default action (clicking the notification).
        QString action;

        friend bool operator==(const Notice&, const Notice&) = default;
    };

    explicit DesktopNotifications(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                                  QObject* parent = nullptr);

    void show(const QString& tag, const Notice& notice);

    // Test hooks: no call to the server is on its way; a notification shown
    // under `tag` is still up as far as the server has said.
    bool settled() const { return m_waiting.isEmpty(); }
    bool isShowing(const QString& tag) const { return m_ids.contains(tag); }

    // The tag of a notification whose default action was chosen.
    std::function<void(const QString& tag)> onActivated;

public Q_SLOTS:
    // The server's signals; QtDBus subscribes by slot signature only.
    void actionInvoked(uint id, const QString& action);
    void notificationClosed(uint id, uint reason);

private:
    // Asks the server whether it reads the body as markup, then notifies.
    void send(const QString& tag, const Notice& notice);
    void notify(const QString& tag, const Notice& notice, bool markup);

    QDBusConnection m_bus;
    // The server's id of the notification shown under each tag.
    QHash<QString, uint> m_ids;
    // While the server has not answered for a tag, the latest notice waits,
    // so that it replaces the one on its way instead of adding a second.
    QHash<QString, std::optional<Notice>> m_waiting;
};

} // namespace corvane
