#pragma once

#include "app/AppModel.h"
#include "platform/DesktopNotifications.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QUuid>
#include <functional>
#include <map>
#include <memory>

namespace corvane {

// Tells the desktop what the user would otherwise only see in the window: a
// tunnel that failed for good, a connected tunnel that has been down for a
// while without coming back (drops that heal at once say nothing), and such
// a tunnel being back. One notification per tunnel, each replacing the one
// before; none while the settings turn them off. A question ssh asks while
// the window is hidden is told even then: the tunnel waits on the user.
// Main thread only.
class TunnelNotices : public QObject {
public:
    static constexpr int downForAMinuteMs = 60 * 1000;

    TunnelNotices(AppModel& model, DesktopNotifications& desktop, int downMs = downForAMinuteMs,
                  QObject* parent = nullptr);
    ~TunnelNotices() override;

    // The entry whose notification the user clicked.
    std::function<void(const QUuid&)> onOpen;
    // Whether the main window is on screen; absent: never.
    std::function<bool()> windowShown;

private:
    void changed();
    void stillDown(const QUuid& id);
    void tell(const QUuid& id, const QString& body, bool always = false);

    AppModel& m_model;
    DesktopNotifications& m_desktop;
    const int m_downMs;
    // Each tunnel's state as last seen.
    QHash<QUuid, TunnelState> m_seen;
    // Tunnels that dropped while connected and are not back yet.
    std::map<QUuid, std::unique_ptr<QTimer>> m_down;
    // Tunnels the desktop was told are down.
    QSet<QUuid> m_toldDown;
    // The questions already seen, told or not.
    QSet<quint64> m_asked;
};

} // namespace corvane
