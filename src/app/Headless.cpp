#include "app/Headless.h"

#include "app/AppDelegate.h"
#include "app/AppInfo.h"
#include "language/Language.h"
#include "platform/Diagnostics.h"
#include "platform/Paths.h"
#include "store/StoreKey.h"
#include "store/StoreKeyFile.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QFile>
#include <cstdio>
#include <cstring>

namespace corvane {

namespace {

void say(std::FILE* to, const QString& text)
{
    const QByteArray bytes = (text + u'\n').toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fflush(to);
}

// systemd starts the service at login or boot: it is the login item.
class ServiceLoginItem : public LoginItem {
public:
    bool isRegistered() const override { return false; }
    void registerProgram() override {}
    void unregisterProgram() override {}
};

// Whether a Secret Service is there to ask, without starting one that
// would only fail on a machine without a desktop.
bool keyringAnswers()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QString name = QStringLiteral("org.freedesktop.secrets");
    if (bus.interface()->isServiceRegistered(name))
        return true;
    const QDBusReply<QStringList> activatable = bus.interface()->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(name);
}

// The key file when the user made one (it holds the keyring's key where a
// keyring answered then); otherwise the keyring, when one is there to ask.
StoreKey::Loaded headlessKey()
{
    if (const auto key = StoreKeyFile::read(StoreKeyFile::defaultPath()))
        return StoreKey::Loaded{*key, false};
    if (keyringAnswers())
        return StoreKey::loadOrCreate();
    throw StoreKeyFile::Failure(Phrase::piece(
        QStringLiteral("No keyring answers here, and there is no key file {file}. Run "
                       "\"corvane key-file create\" once to make one, then start Corvane again."),
        {{QStringLiteral("file"), Phrase::said(StoreKeyFile::defaultPath())}}));
}

int createKeyFile()
{
    const QString path = StoreKeyFile::defaultPath();
    const bool kept = QFile::exists(paths::dataFolder() + QStringLiteral("/entries.sealed"));
    try {
        // Where a keyring answers, its key goes into the file, so that the
        // entries sealed under it open either way.
        std::optional<SymmetricKey> key;
        if (keyringAnswers()) {
            try {
                key = StoreKey::loadOrCreate().key;
            } catch (const StoreKey::Failure&) {
                if (kept)
                    throw;
            }
        } else if (kept) {
            throw StoreKeyFile::Failure(Phrase::piece(QStringLiteral(
                "Entries are kept here already, sealed under the keyring's key; create the key "
                "file where the keyring answers, so that it holds that key.")));
        }
        StoreKeyFile::create(path, key.value_or(SymmetricKey::random()));
    } catch (const std::exception& error) {
        say(stderr, QStringLiteral("corvane: ") + Phrase::of(error).text());
        return 1;
    }
    say(stdout, Language::say(QStringLiteral("Created the key file {file}."),
                              {{QStringLiteral("file"), path}}));
    return 0;
}

int runService(int argc, char** argv)
{
    QCoreApplication::setOrganizationName(QStringLiteral("corvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
    QCoreApplication app(argc, argv);
    Diagnostics::alsoToStandardError(true);

    AppDelegate::System system = AppDelegate::System::standard();
    system.storeKey = [] { return headlessKey(); };
    system.loginItem = [] { return std::make_unique<ServiceLoginItem>(); };
    system.service = true;
    // Nobody could answer ssh's questions, nor read a desktop notification.
    system.askpassProgram.clear();
    system.notifications.reset();
    AppDelegate::Shell shell;
    shell.alert = [](const AppDelegate::Alert& alert) {
        say(stderr, QStringLiteral("corvane: ") + alert.message +
                        (alert.informative.isEmpty() ? QString()
                                                     : QStringLiteral(": ") + alert.informative));
    };
    AppDelegate delegate(std::move(system), std::move(shell));
    bool ended = false;
    QObject::connect(&delegate, &AppDelegate::terminate, &app, [&ended] {
        ended = true;
        QCoreApplication::exit(0);
    });
    switch (delegate.startUp()) {
    case AppDelegate::Launch::another:
        say(stderr, Language::say(QStringLiteral("Corvane is already running for this user.")));
        return 1;
    case AppDelegate::Launch::inert:
        return 0;
    case AppDelegate::Launch::failed:
        // The alert has said why; the quit that follows must not read as success.
        if (!ended)
            app.exec();
        return 1;
    case AppDelegate::Launch::quitting:
    case AppDelegate::Launch::running:
        break;
    }
    return ended ? 0 : app.exec();
}

} // namespace

int runHeadless(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "key-file") == 0 && std::strcmp(argv[2], "create") == 0 &&
        argc == 3)
        return createKeyFile();
    if (argc == 2 && std::strcmp(argv[1], "--headless") == 0)
        return runService(argc, argv);
    say(stderr,
        QStringLiteral("corvane: use \"corvane --headless\" or \"corvane key-file create\"."));
    return 2;
}

} // namespace corvane
