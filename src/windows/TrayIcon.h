#pragma once

#include "engine/TunnelState.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QDBusServiceWatcher;
class QMenu;
class QSystemTrayIcon;

namespace corvane {

class AppModel;
class StatusNotifierItem;
class TrayMenu;

// The tray icon: the mark of all tunnels in their combined colour, the
// model's tooltip, the tray menu, and a left click that opens the window.
// It is offered to whichever tray is there, whenever one comes: a
// StatusNotifier host (through the watcher's bus name), else on X11 an
// XEmbed tray (through Qt's icon, made only then). Trays may come, go and
// come back while the program runs.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    using Shown = std::pair<StateColour, QString>;
    enum class Host { none, statusNotifier, xembed };
    Q_ENUM(Host)

    struct Options {
        QDBusConnection bus = QDBusConnection::sessionBus();
        // Whether an XEmbed tray is there; asked only while no StatusNotifier
        // host is. Null where there is no such tray (anything but X11).
        std::function<bool()> xembedTray;
        // How often that is asked while no tray holds the icon.
        int xembedPollMs = 2000;

        // The desktop's own: the session bus, and XEmbed on X11.
        static Options standard();
    };

    TrayIcon(AppModel& model, TrayMenu& menu, QObject* parent = nullptr);
    TrayIcon(AppModel& model, TrayMenu& menu, Options options, QObject* parent = nullptr);
    ~TrayIcon() override;

    // Puts the model's colour and tooltip on the icon unless they are the
    // ones already shown.
    void refresh();

    Host host() const { return m_host; }
    // Qt's icon while an XEmbed tray holds it, else null.
    QSystemTrayIcon* icon() const { return m_xembed; }
    StatusNotifierItem* item() const { return m_item; }
    QMenu* menu() const { return m_menu.get(); }
    // The colour and tooltip last put on the icon.
    const std::optional<Shown>& shown() const { return m_shown; }
    bool pending() const { return m_pending; }
    // How often refresh() ran, and how often it changed the icon.
    int refreshCount() const { return m_refreshes; }
    int iconUpdates() const { return m_updates; }

Q_SIGNALS:
    // A tray took the icon, or the last one went away.
    void hostChanged(corvane::TrayIcon::Host host);

private:
    void offerToWatcher();
    void lookForXEmbed();
    void setHost(Host host);
    void showXEmbed();
    void dropXEmbed();
    void paint();

    AppModel& m_model;
    Options m_options;
    QPointer<TrayMenu> m_trayMenu;
    std::unique_ptr<QMenu> m_menu;
    StatusNotifierItem* m_item = nullptr;
    QDBusServiceWatcher* m_watcher = nullptr;
    QSystemTrayIcon* m_xembed = nullptr;
    QTimer m_xembedPoll;
    Host m_host = Host::none;
    std::optional<Shown> m_shown;
    bool m_pending = false;
    int m_refreshes = 0;
    int m_updates = 0;
};

} // namespace corvane
