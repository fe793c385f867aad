// The wake watcher against a real bus: a private dbus-daemon stands in for
// the system bus, and the test plays logind on it.
#include "platform/LogindWakeWatcher.h"
#include "support/IsolatedHome.h"
#include "support/Waiting.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

const QString daemonProgram = QStringLiteral("/usr/bin/dbus-daemon");

} // namespace

class WakeWatcherBusTest : public HomeTest {
protected:
    void SetUp() override
    {
        // A skip in SetUp leaves out the test body but still runs TearDown, which is why TearDown
        // looks at the daemon's state first.
        if (!QFileInfo(daemonProgram).isExecutable())
            GTEST_SKIP() << "no dbus-daemon";
        const QString socket = home.runtimeDir() + QStringLiteral("/system_bus");
        address = QStringLiteral("unix:path=") + socket;
        daemon.setProgram(daemonProgram);
        // With --nofork the daemon stays the process that QProcess started, so terminate() reaches
        // it. The session configuration lets an ordinary user own names.
        daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                             QStringLiteral("--nopidfile"),
                             QStringLiteral("--address=") + address});
        daemon.start();
        ASSERT_TRUE(daemon.waitForStarted());
        // A started process need not be listening yet; the socket file shows that the address is
        // bound.
        ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(socket); }));
        // Set before the watcher is built, because the system bus connection reads this address
        // when it is first made.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toLocal8Bit());
    }

    void TearDown() override
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        if (daemon.state() != QProcess::NotRunning) {
            daemon.terminate();
            daemon.waitForFinished(10000);
        }
    }

    QString address;
    QProcess daemon;
};

TEST_F(WakeWatcherBusTest, prepareForSleepFalseFromLogindIsAWake)
{
    // A connection of its own, so the signals travel through the daemon to the watcher as another
    // program's would.
    QDBusConnection logind = QDBusConnection::connectToBus(address, QStringLiteral("logind"));
    ASSERT_TRUE(logind.isConnected());
    // A match on a well-known sender follows the name's owner, so this connection has to own the
    // name before it signals.
    ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));

    LogindWakeWatcher watcher;
    ASSERT_TRUE(watcher.watching());
    int wakes = 0;
    QObject::connect(&watcher, &WakeWatcher::woke, &watcher, [&] { ++wakes; });

    // ASSERT macros need a function returning void, and a failure here leaves only the lambda, not
    // the test.
    const auto announce = [&](bool sleeping) {
        QDBusMessage signal = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
        signal << sleeping;
        ASSERT_TRUE(logind.send(signal));
    };
    announce(true);
    announce(false);
    ASSERT_TRUE(waitFor([&] { return wakes == 1; }));

    // The sleep announcement went first on the same connection, so by now it
    // has been seen and was not taken for a wake.
    announce(false);
    ASSERT_TRUE(waitFor([&] { return wakes == 2; }));
}
