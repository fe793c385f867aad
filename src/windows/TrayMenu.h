#pragma once

#include "update/UpdateRow.h"

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace corvane {

class AppModel;

// A menu item that runs a callback when chosen.
class ClosureMenuItem : public QAction {
    Q_OBJECT
public:
    ClosureMenuItem(const QString& title, std::function<void()> run, QObject* parent = nullptr);

    const std::function<void()>& run() const { return m_run; }

private:
    std::function<void()> m_run;
};

// Keeps the tray icon's menu and the window's menu-button menu whole at every
// moment and changes them in place: the same item stays the same action for
// as long as its line exists, so a host that read the menu earlier (a
// StatusNotifier panel) still finds its lines. Labels follow the current
// language, the tunnels' states and the current update state. Only the
// tray's menu lists the tunnels.
class TrayMenu : public QObject {
    Q_OBJECT
public:
    explicit TrayMenu(AppModel& model, QObject* parent = nullptr);
    ~TrayMenu() override;

    // Set by the application shell.
    std::function<void()> open = [] {};
    // The update line as the update controller sees it; none in a build that
    // has no update channel.
    std::function<std::optional<UpdateRow>()> updateRow = [] { return UpdateRow::check(); };
    std::function<void(const UpdateRow&)> choose = [](const UpdateRow&) {};
    // Asks the application to quit (the orderly way).
    std::function<void()> exit = [] {};
    // Offers the forwardings of the user's ssh configuration as entries.
    std::function<void()> importForwards = [] {};

    // Fills `menu` now and keeps it current until it is gone.
    void attach(QMenu* menu);
    // The window's menu-button menu: neither Open nor the tunnels, the
    // import from the ssh configuration first, and Quit in place of Exit.
    void setWindowMenu(QMenu* menu);
    QMenu* windowMenu() const { return m_windowMenu; }

    // Brings `menu` up to date, in place.
    void rebuild(QMenu* menu);
    // Brings every attached menu up to date, once per burst of changes.
    void scheduleRefresh();
    void refresh();

    // More tunnels than this go into a submenu of their own.
    static constexpr int inlineTunnels = 12;

private:
    struct Lines;
    Lines* linesOf(QMenu* menu);
    void fill(Lines& lines);
    QList<QAction*> tunnelItems(Lines& lines);

    AppModel& m_model;
    QPointer<QMenu> m_windowMenu;
    std::vector<std::unique_ptr<Lines>> m_menus;
    bool m_refreshPending = false;
};

} // namespace corvane
