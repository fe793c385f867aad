#pragma once

#include "windows/DBusMenuExporter.h"

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QImage>
#include <QList>
#include <QString>
#include <QTimer>
#include <functional>

class QMenu;

namespace corvane {

// The icon as a StatusNotifierItem (org.kde.StatusNotifierItem) with its menu
// exported by a DBusMenuExporter, so that any host that reads the layout on
// its own terms shows the whole menu. Unlike Qt's own tray item it can be
// offered again each time a StatusNotifierWatcher appears on the bus.
class StatusNotifierItem : public QDBusVirtualObject {
    Q_OBJECT
public:
    static inline const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
    static inline const QString itemPath = QStringLiteral("/StatusNotifierItem");
    static inline const QString menuPath = QStringLiteral("/MenuBar");

    explicit StatusNotifierItem(QMenu* menu, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    // Takes a service name of its own on `bus` and exports the item and its
    // menu there; false when the bus is not there or the paths are taken.
    bool publish(const QDBusConnection& bus);
    bool published() const { return !m_service.isEmpty(); }
    QString service() const { return m_service; }

    // Asks the watcher on the bus to show this item; `done` hears whether it
    // agreed. While the watcher has no host yet the request waits for one (at
    // most the host grace, 5 s): a host that is still setting itself up can
    // miss an item that registers meanwhile, and then never shows it. A later
    // offer replaces one still waiting.
    void offer(std::function<void(bool)> done);
    bool waitingForHost() const { return m_hostGrace.isActive(); }
    void setHostGrace(int ms) { m_hostGrace.setInterval(ms); }

    // The icon in several sizes, and the tooltip; hosts are told of a change.
    void setIcon(const QList<QImage>& images);
    void setToolTip(const QString& text);

    DBusMenuExporter& menu() { return m_menu; }

    // A click on the icon, and a host's request for the menu at a point of
    // the screen (for hosts that cannot draw the exported menu).
    std::function<void()> activated = [] {};
    std::function<void(int x, int y)> contextMenu = [](int, int) {};

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private Q_SLOTS:
    void hostRegistered();

private:
    void registerWithWatcher();
    QVariantMap properties() const;
    void notify(const char* signal);

    DBusMenuExporter m_menu;
    QDBusConnection m_bus;
    QString m_service;
    std::function<void(bool)> m_waiting;
    quint64 m_offers = 0;
    QTimer m_hostGrace;
    QList<QImage> m_icon;
    QString m_toolTip;
};

} // namespace corvane
