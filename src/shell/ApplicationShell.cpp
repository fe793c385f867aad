/*
 * Builds the interface once the delegate calls the build hook, then passes events between its
 * parts. The update controller comes first, since the tray menu's callbacks and the window's
 * update slot draw on it; the window and the tray icon both take the tray menu. User choices flow
 * back through callbacks to the delegate, the controller or the window. Those callbacks hold a
 * QPointer to the shell and check it, so one that fires after the shell is gone does nothing.
 */
#include "shell/ApplicationShell.h"

#include "language/Language.h"
#include "shell/MainMenu.h"
#include "windows/ImportDialog.h"
#include "windows/MainWindowController.h"
#include "windows/TrayIcon.h"
#include "windows/TrayMenu.h"
#include "windows/UpdateSlotView.h"

#include <QApplication>
#include <QMessageBox>

namespace corvane {

ApplicationShell::ApplicationShell(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options))
{
}

// The window goes before the slot it owns and the menus it points at; the
// tray icon before the tray menu it shows.
ApplicationShell::~ApplicationShell()
{
    // The main menu's destructor takes its actions off the window, so it runs while the window
    // still exists.
    m_mainMenu.reset();
    m_trayIcon.reset();
    m_window.reset();
    m_trayMenu.reset();
    // Last, because the slot inside the window was built on a reference to this controller.
    m_updates.reset();
}

AppDelegate::Shell ApplicationShell::hooks()
{
    // The delegate may keep these functions longer than this object lives, so they capture a
    // guarded pointer instead of a bare this.
    QPointer<ApplicationShell> self(this);
    AppDelegate::Shell shell;
    shell.build = [self](AppDelegate& delegate) {
        if (self)
            self->build(delegate);
    };
    shell.showWindow = [self] {
        if (self)
            self->showWindow();
    };
    shell.windowShown = [self] {
        return self && self->m_window && self->m_window->window()->isVisible();
    };
    shell.startUpdates = [self] {
        if (self && self->m_updates)
            self->m_updates->start();
    };
    shell.languageChanged = [self] {
        if (self)
            self->setMainMenu();
    };
    // A static function, so it needs no guard and works before build() has run.
    shell.alert = &ApplicationShell::alert;
    return shell;
}

void ApplicationShell::alert(const AppDelegate::Alert& alert)
{
    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("Corvane"));
    box.setText(alert.message);
    box.setInformativeText(alert.informative);
    // An empty button text falls back to the translated OK.
    QPushButton* button =
        box.addButton(alert.button.isEmpty() ? Language::say(QStringLiteral("OK")) : alert.button,
                      QMessageBox::AcceptRole);
    box.setDefaultButton(button);
    // A tray application has no window in front when the alert comes.
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    // Blocks the caller in a nested event loop until the alert is closed; other events still run
    // meanwhile.
    box.exec();
}

void ApplicationShell::build(AppDelegate& delegate)
{
    // The delegate must already have its model here: the reference below is taken without a check.
    m_delegate = &delegate;
    AppModel& model = *delegate.model();

    // A copy, so the fallback report is not written into m_options. It brings the window forward
    // only if it is already visible, then shows the alert.
    UpdateController::Environment updates = m_options.updates;
    if (!updates.report) {
        QPointer<ApplicationShell> self(this);
        updates.report = [self](const QString& title, const QString& body) {
            if (self && self->m_window && self->m_window->window()->isVisible())
                self->m_window->show();
            alert({title, body, {}});
        };
    }
    m_updates = std::make_unique<UpdateController>(model, std::move(updates));

    m_trayMenu = std::make_unique<TrayMenu>(model);
    QPointer<ApplicationShell> self(this);
    m_trayMenu->open = [self] {
        if (self)
            self->showWindow();
    };
    // A build that cannot update itself has no update line at all.
    m_trayMenu->updateRow = [self]() -> std::optional<UpdateRow> {
        // Checked at each call, since the controller can be gone while the menu's callback still
        // exists.
        if (!self || !self->m_updates || self->m_updates->absence())
            return std::nullopt;
        return self->m_updates->menuRow();
    };
    QObject::connect(m_updates.get(), &UpdateController::changed, m_trayMenu.get(),
                     &TrayMenu::scheduleRefresh);
    m_trayMenu->choose = [self](const UpdateRow& row) {
        if (self)
            self->chooseUpdate(row);
    };
    m_trayMenu->exit = [self] {
        if (self && self->m_delegate)
            self->m_delegate->requestQuit();
    };
    m_trayMenu->importForwards = [self] {
        if (self)
            self->openImport();
    };

    // Held as a plain pointer: the window owns the slot, so it must not be deleted here.
    m_slot = new UpdateSlotView(*m_updates);
    m_window = std::make_unique<MainWindowController>(model, m_slot, *m_trayMenu);
    m_trayIcon = std::make_unique<TrayIcon>(model, *m_trayMenu);
    // Without a tray there is no icon to click: the window is the way in,
    // at start and whenever the last tray goes away.
    QObject::connect(m_trayIcon.get(), &TrayIcon::hostChanged, this, [this](TrayIcon::Host host) {
        if (host == TrayIcon::Host::none && m_window && !m_window->window()->isVisible())
            showWindow();
    });
    setMainMenu();

    // The connection above hears only changes after it was made, so the state at start is asked
    // for once. A trayAvailable function, if given, overrides what the icon found; on false the
    // window opens at once.
    const bool tray = m_options.trayAvailable ? m_options.trayAvailable()
                                              : m_trayIcon->host() != TrayIcon::Host::none;
    if (!tray)
        showWindow();
}

void ApplicationShell::showWindow()
{
    if (m_window)
        m_window->show();
}

void ApplicationShell::openImport()
{
    if (!m_delegate || !m_window)
        return;
    // The dialog deletes itself on close, which sets this QPointer to null. A second request while
    // it is open raises the same dialog; one after closing makes a new one.
    if (m_import) {
        m_import->raise();
        m_import->activateWindow();
        return;
    }
    auto* dialog = new ImportDialog(*m_delegate->model(), m_window->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    m_import = dialog;
    // open() returns at once, unlike exec(), and the dialog blocks only its parent window.
    dialog->open();
}

// Runs at the end of build() and again on each language change. Titles are fixed when a MainMenu
// is made, so the whole menu is replaced.
void ApplicationShell::setMainMenu()
{
    if (!m_window)
        return;
    QPointer<ApplicationShell> self(this);
    auto menu = std::make_unique<MainMenu>(MainMenu::Actions{
        .quit =
            [self] {
                if (self && self->m_delegate)
                    self->m_delegate->requestQuit();
            },
        .close =
            [self] {
                if (self && self->m_window)
                    self->m_window->hide();
            },
        .minimize =
            [self] {
                if (self && self->m_window)
                    self->m_window->window()->showMinimized();
            },
    });
    menu->install(m_window->window());
    // Destroys the previous menu, if there was one, after the new one is installed. Its destructor
    // removes only its own actions, so the new ones stay on the window.
    m_mainMenu = std::move(menu);
}

void ApplicationShell::chooseUpdate(const UpdateRow& row)
{
    if (!m_updates)
        return;
    switch (row.which) {
    case UpdateRow::Case::busy:
        // Nothing to choose while the controller is at work.
        break;
    case UpdateRow::Case::install:
        m_updates->install(row.version);
        break;
    case UpdateRow::Case::declined:
    // Both outcomes lead to the explanation for that version instead of a new attempt.
    case UpdateRow::Case::failed:
        m_updates->explain(row.version);
        break;
    case UpdateRow::Case::check:
        m_updates->beginCheck(true);
        break;
    }
}

} // namespace corvane
