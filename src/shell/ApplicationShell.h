#pragma once

#include "app/AppDelegate.h"
#include "update/UpdateController.h"
#include "windows/ImportDialog.h"

#include <QObject>
#include <QPointer>
#include <memory>

namespace corvane {

class MainMenu;
class MainWindowController;
class TrayIcon;
class TrayMenu;
class UpdateSlotView;

// The interface half of start-up: builds the update controller, the tray
// menu, the window with its update slot, the tray icon and the main menu,
// and keeps them wired to the delegate. Made once; lives as long as the
// process.
class ApplicationShell : public QObject {
    Q_OBJECT
public:
    struct Options {
        // The update framework and the build's update values.
        UpdateController::Environment updates;
        // Whether a tray can hold the icon, asked once at start-up; null:
        // whether the tray icon found one.
        std::function<bool()> trayAvailable;
    };

    explicit ApplicationShell(Options options, QObject* parent = nullptr);
    ~ApplicationShell() override;

    // The delegate's hooks into this shell.
    AppDelegate::Shell hooks();

    UpdateController* updates() const { return m_updates.get(); }
    TrayMenu* trayMenu() const { return m_trayMenu.get(); }
    UpdateSlotView* slot() const { return m_slot; }
    MainWindowController* window() const { return m_window.get(); }
    TrayIcon* trayIcon() const { return m_trayIcon.get(); }
    MainMenu* mainMenu() const { return m_mainMenu.get(); }
    // The import from the ssh configuration while it is open.
    ImportDialog* importDialog() const { return m_import; }

    // A modal alert in front of everything of ours, with one button.
    static void alert(const AppDelegate::Alert& alert);

private:
    void build(AppDelegate& delegate);
    void showWindow();
    void setMainMenu();
    // Opens the import from the ssh configuration over the window, or
    // brings the open one forward.
    void openImport();
    void chooseUpdate(const UpdateRow& row);

    Options m_options;
    QPointer<AppDelegate> m_delegate;
    std::unique_ptr<UpdateController> m_updates;
    std::unique_ptr<TrayMenu> m_trayMenu;
    UpdateSlotView* m_slot = nullptr; // owned by the window
    std::unique_ptr<MainWindowController> m_window;
    std::unique_ptr<TrayIcon> m_trayIcon;
    std::unique_ptr<MainMenu> m_mainMenu;
    QPointer<ImportDialog> m_import;
};

} // namespace corvane
