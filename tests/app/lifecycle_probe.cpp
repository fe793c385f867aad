// The application core run as a real process, without the interface: the
// delegate with the real operating-system parts, the real keychain and the
// real store. The interface's places only report on standard output:
// "show" when the window would come forward, "alert: <message> | <text>" for
// an alert. "running" follows a finished start-up, then "language: <code>"
// with the interface language it settled on.
//
// CORVANE_PROBE_KEYCHAIN_SERVICE names the keychain item's service, so that
// tests never share the store key with each other or with a real user.
#include "app/AppDelegate.h"
#include "language/Language.h"
#include "platform/Keychain.h"
#include "store/StoreKey.h"

#include <QCoreApplication>
#include <cstdio>

using namespace corvane;

namespace {

void say(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);

    AppDelegate::System system = AppDelegate::System::standard();
    const QString service = qEnvironmentVariable("CORVANE_PROBE_KEYCHAIN_SERVICE");
    if (!service.isEmpty())
        system.storeKey = [service] {
            const auto keychain = Keychain::system();
            return StoreKey::loadOrCreate(*keychain, service, StoreKey::account());
        };

    AppDelegate::Shell shell;
    shell.showWindow = [] { say(QStringLiteral("show")); };
    shell.alert = [](const AppDelegate::Alert& alert) {
        say(QStringLiteral("alert: ") + alert.message + QStringLiteral(" | ") + alert.informative);
    };

    AppDelegate delegate(std::move(system), std::move(shell));
    QObject::connect(&delegate, &AppDelegate::terminate, &app, &QCoreApplication::quit);
    switch (delegate.startUp()) {
    case AppDelegate::Launch::another:
    case AppDelegate::Launch::inert:
        return 0;
    case AppDelegate::Launch::failed:
    case AppDelegate::Launch::quitting:
        break;
    case AppDelegate::Launch::running:
        say(QStringLiteral("running"));
        say(QStringLiteral("language: ") + Language::currentInfo().code);
        break;
    }
    return app.exec();
}
