#pragma once

#include "update/UpdateRow.h"

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <functional>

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

// Fills the tray icon's menu and the window's menu-button menu afresh each
// time one of them is about to open, so labels follow the current language,
// the tunnels' states and the current update state. Only the tray's menu
// lists the tunnels.
class TrayMenu : public QObject {
    Q_OBJECT
public:
    explicit TrayMenu(AppModel& model, QObject* parent = nullptr);

    // Set by the application shell.
    std::function<void()> open = [] {};
    std::function<UpdateRow()> updateRow = [] { return UpdateRow::check(); };
    std::function<void(const UpdateRow&)> choose = [](const UpdateRow&) {};
    // Asks the application to quit (the orderly way).
    std::function<void()> exit = [] {};

    // Makes `menu` rebuild itself from this object whenever it is about to show.
    void attach(QMenu* menu);
    // The window's menu-button menu: it shows neither Open nor Exit.
    void setWindowMenu(QMenu* menu);
    QMenu* windowMenu() const { return m_windowMenu; }

    // Empties `menu` and fills it anew.
    void rebuild(QMenu* menu);

    // More tunnels than this go into a submenu of their own.
    static constexpr int inlineTunnels = 12;

private:
    // One line per complete entry, in the list's order; choosing one
    // connects or disconnects it.
    void addTunnels(QMenu* menu);

    AppModel& m_model;
    QPointer<QMenu> m_windowMenu;
};

} // namespace corvane
