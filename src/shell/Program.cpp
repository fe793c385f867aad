#include "shell/Program.h"

#include "app/AppDelegate.h"
#include "app/AppInfo.h"
#include "platform/process/Relaunch.h"
#include "shell/ApplicationShell.h"
#include "shell/CommandLine.h"
#include "views/AppIcon.h"
#include "views/Theme.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <cstdio>

namespace corvane {

namespace {

// Qt aborts with a terse platform-plugin message when there is no display;
// say what is wrong before it gets that far.
bool hasDisplay()
{
    return qEnvironmentVariableIsSet("QT_QPA_PLATFORM") ||
           !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// Closes every modal window, innermost first, as Escape would.
void closeModalWidgets()
{
    QWidget* last = nullptr;
    while (QWidget* modal = QApplication::activeModalWidget()) {
        // One that refuses to close would keep this loop going.
        if (modal == last)
            break;
        last = modal;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }
}

} // namespace

int runProgram(int argc, char** argv,
               const std::function<void(ReleaseUpdater::Options&)>& adjustUpdates)
{
    if (const std::optional<int> answered = answerCommandLine(argc, argv))
        return *answered;
    if (!hasDisplay()) {
        std::fputs("Corvane needs a graphical desktop, and none was found: neither DISPLAY nor "
                   "WAYLAND_DISPLAY is set. Start it from a desktop session.\n",
                   stderr);
        return 1;
    }

    // Before anything reads QSettings: the window's frame lives there.
    QCoreApplication::setOrganizationName(QStringLiteral("corvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
    QGuiApplication::setDesktopFileName(QStringLiteral("corvane"));
    QApplication app(argc, argv);
    // The tray keeps it running when the window is closed.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(AppIcon::icon());
    Theme::applyToApplication();

    // The updater ends this process through the delegate's ordinary quit; the
    // delegate exists before the controller starts the updater.
    QPointer<AppDelegate> quitter;
    ReleaseUpdater::Options updates;
    updates.bundle = UpdateBundle::current();
    updates.runningVersion = AppInfo::version();
    updates.quit = [&quitter] {
        if (quitter)
            quitter->requestQuit();
    };
    updates.startAfterExit = [](const QString& program, const QStringList& arguments) {
        return startAfterThisProcess(program, arguments);
    };
    if (adjustUpdates)
        adjustUpdates(updates);

    ApplicationShell::Options options;
    options.updates.bundle = updates.bundle;
    options.updates.framework = ReleaseUpdater::factory([updates] { return updates; });
    ApplicationShell shell(std::move(options));
    AppDelegate delegate(AppDelegate::System::standard(), shell.hooks());
    quitter = &delegate;
    // exit, not quit: quit first asks every window to close, and ours only
    // hides, which would call the quit off. exit also ends a modal box's loop,
    // so the end may come before start-up has returned.
    bool ended = false;
    QObject::connect(&delegate, &AppDelegate::terminate, &app, [&ended] {
        ended = true;
        QCoreApplication::exit(0);
    });
    // A quit while a modal box waits (a start-up alert, say) answers it for
    // the user; start-up then goes on to the quit.
    QObject::connect(&delegate, &AppDelegate::quitRequested, &app, [] { closeModalWidgets(); });
    // A session ending or a window-system quit asks for the ordinary quit.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &delegate,
                     [&delegate](QSessionManager&) { delegate.requestQuit(); });

    switch (delegate.startUp()) {
    case AppDelegate::Launch::another:
    case AppDelegate::Launch::inert:
        return 0;
    case AppDelegate::Launch::failed:
    case AppDelegate::Launch::quitting:
    case AppDelegate::Launch::running:
        break;
    }
    // The quit may have ended already, inside a start-up alert's loop; exec
    // would start afresh and never hear of it.
    return ended ? 0 : app.exec();
}

} // namespace corvane
