#pragma once

#include "engine/TunnelState.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

class QMenu;
class QSystemTrayIcon;

namespace corvane {

class AppModel;
class TrayMenu;

// The tray icon: the mark of all tunnels in their combined colour, the
// model's tooltip, the tray menu as its context menu, and a left click that
// opens the window.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    using Shown = std::pair<StateColour, QString>;

    TrayIcon(AppModel& model, TrayMenu& menu, QObject* parent = nullptr);
    ~TrayIcon() override;

    // Puts the model's colour and tooltip on the icon unless they are the
    // ones already shown.
    void refresh();

    QSystemTrayIcon* icon() const { return m_item; }
    QMenu* menu() const { return m_menu.get(); }
    // The colour and tooltip last put on the icon.
    const std::optional<Shown>& shown() const { return m_shown; }
    bool pending() const { return m_pending; }
    // How often refresh() ran, and how often it changed the icon.
    int refreshCount() const { return m_refreshes; }
    int iconUpdates() const { return m_updates; }

private:
    AppModel& m_model;
    QPointer<TrayMenu> m_trayMenu;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon* m_item = nullptr;
    std::optional<Shown> m_shown;
    bool m_pending = false;
    int m_refreshes = 0;
    int m_updates = 0;
};

} // namespace corvane
