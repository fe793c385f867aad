#pragma once

#include "app/AppModel.h"
#include "app/Control.h"
#include "app/ControlBus.h"
#include "app/ScriptServer.h"
#include "app/TunnelNotices.h"
#include "engine/TunnelRunner.h"
#include "language/DesktopLanguage.h"
#include "platform/LoginItem.h"
#include "platform/NetworkPath.h"
#include "platform/SingleInstance.h"
#include "platform/TerminationSignal.h"
#include "platform/WakeWatcher.h"
#include "ssh/Agent.h"
#include "store/StoreKey.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace corvane {

// The application's life: start-up in its fixed order, the wake and
// network-back handlers, the termination signal and the orderly quit that
// gives every ssh child a moment before the agent stops. Main thread only.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // What the delegate takes from the operating system. standard() is the
    // real one; tests swap single parts.
    struct System {
        // Null: no check for another running copy.
        std::unique_ptr<SingleInstance> instance;
        // Throws a Phrased failure when the key can be neither read nor made.
        std::function<StoreKey::Loaded()> storeKey;
        QString storeFolder;
        // Where the agent makes its folder.
        QString temporaryFolder;
        QString knownHostsFile;
        // The program ssh runs to ask the user something during an ssh
        // login (with "--askpass"); empty: ssh logins cannot ask.
        QString askpassProgram;
        // The headless service: it connects every complete entry at start
        // and makes no blank entry for a form nobody sees.
        bool service = false;
        std::function<std::unique_ptr<LoginItem>()> loginItem;
        TunnelClock clock;
        // Null: that kind of system event is never reported.
        std::unique_ptr<WakeWatcher> wake;
        std::unique_ptr<NetworkPath> network;
        std::unique_ptr<TerminationSignal> termination;
        // Null: no desktop notifications.
        std::unique_ptr<DesktopNotifications> notifications;
        // How long a dropped tunnel stays down before the desktop hears of it.
        int downNoticeMs = TunnelNotices::downForAMinuteMs;
        // The desktop's locale variables; the interface language until the
        // user chooses one. Empty: English.
        LocaleVariables locale;

        static System standard();
    };

    struct Alert {
        QString message;
        QString informative;
        // Empty: the alert's own default button.
        QString button;
    };

    // Where the interface plugs in. Every part may be empty, and then that
    // step does nothing.
    struct Shell {
        // Builds the update controller, tray menu, window, status item and
        // main menu, in that order.
        std::function<void(AppDelegate&)> build;
        // Brings the main window forward.
        std::function<void()> showWindow;
        std::function<bool()> windowShown;
        std::function<void()> startUpdates;
        // The interface language changed.
        std::function<void()> languageChanged;
        // Modal: returns once the user has dismissed it.
        std::function<void(const Alert&)> alert;
    };

    enum class Launch {
        running,  // start-up is done; the application runs
        another,  // another copy runs and was asked to show itself: exit with status 0
        inert,    // under a test host: nothing was made
        failed,   // the store could not be opened; a quit has been requested
        quitting, // a quit came while starting up; terminate() follows
    };
    enum class Termination { now, later };

    AppDelegate(System system, Shell shell, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Start-up in its fixed order, up to the point the program runs or ends.
    Launch startUp();

    // The quit sequence. `later` means terminate() follows once every ssh
    // child has gone or the wait has run out.
    Termination beginQuit();
    // Asks for the ordinary quit; terminate() follows, at once or later.
    void requestQuit();
    // Clicking the application again while it runs.
    bool reopen();

    AppModel* model() const { return m_model.get(); }
    // What the command line and D-Bus drive; made with the model.
    Control* control() const { return m_control.get(); }
    // Whether there is a window to show (not so when running headless).
    bool hasWindow() const { return bool(m_shell.showWindow); }
    Agent* agent() const { return m_agent.get(); }
    bool shuttingDown() const { return m_shuttingDown; }

    // The handlers of the two system events; public so that any source of the
    // events can drive them.
    void wake();
    void networkReport(bool satisfied);

    // The longest quit waits for ssh children, and how often it looks.
    static constexpr int quitWaitMs = 3000;
    static constexpr int quitPollMs = 50;

Q_SIGNALS:
    // A quit was asked for; emitted before the quit sequence runs. Whatever
    // waits modally (a start-up alert) should close, so that the quit is not
    // held up behind it.
    void quitRequested();
    // The process may end now. Always emitted from the event loop, never
    // inside the call that led to it.
    void terminate();

private:
    void finish();
    void relaunchReconnecting();
    void useDesktopLanguage();
    // A start-up alert: `messageKey` is the message's English key.
    void showAlert(const QString& messageKey, const QString& informative, const QString& button);

    System m_system;
    Shell m_shell;
    // The agent outlives the model, whose runners use it.
    std::unique_ptr<Agent> m_agent;
    std::unique_ptr<LaunchPacer> m_pacer;
    std::unique_ptr<AppModel> m_model;
    std::unique_ptr<TunnelNotices> m_notices;
    std::unique_ptr<Control> m_control;
    std::unique_ptr<ScriptServer> m_scripts;
    std::unique_ptr<ControlBus> m_controlBus;
    // Another copy may ask as soon as we listen, while the keyring or an
    // alert still holds start-up: its requests wait here until it is done.
    QList<QPointer<ScriptRequest>> m_earlyScripts;
    bool m_earlyShow = false;
    bool m_answering = false;
    bool m_shuttingDown = false;
    // Set by the first quit request, even one before the model exists.
    bool m_quitRequested = false;
    bool m_wasSatisfied = true;
    QDateTime m_quitStarted;
};

} // namespace corvane
