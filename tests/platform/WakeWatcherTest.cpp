// The wake watcher without a system bus, and its handling of logind's signal.
#include "platform/LogindWakeWatcher.h"
#include "support/IsolatedHome.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Every case runs with a system bus address that leads nowhere. The bus
// connection is made once per process, so all cases must agree on it.
class WakeWatcherTest : public HomeTest {
protected:
    void SetUp() override
    {
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", QByteArrayLiteral("unix:path=") +
                                               home.runtimeDir().toLocal8Bit() +
                                               QByteArrayLiteral("/no-such-bus"));
    }
    void TearDown() override { qunsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }
};

} // namespace

TEST_F(WakeWatcherTest, withoutASystemBusItIsQuietAndHarmless)
{
    LogindWakeWatcher watcher;
    int wakes = 0;
    QObject::connect(&watcher, &WakeWatcher::woke, &watcher, [&] { ++wakes; });
    EXPECT_FALSE(watcher.watching());

    // The event loop keeps running.
    bool ran = false;
    QMetaObject::invokeMethod(
        &watcher, [&] { ran = true; }, Qt::QueuedConnection);
    const QDeadlineTimer deadline(5000);
    while (!ran && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(ran);
    EXPECT_EQ(wakes, 0);

    // A second one, as the program would never make but a test might.
    const auto another = WakeWatcher::system();
    EXPECT_NE(another, nullptr);
}

TEST_F(WakeWatcherTest, onlyTheEndOfSleepIsAWake)
{
    LogindWakeWatcher watcher;
    int wakes = 0;
    QObject::connect(&watcher, &WakeWatcher::woke, &watcher, [&] { ++wakes; });

    watcher.prepareForSleep(true);
    EXPECT_EQ(wakes, 0);
    watcher.prepareForSleep(false);
    EXPECT_EQ(wakes, 1);
}

TEST_F(WakeWatcherTest, theBusReachesTheSlotByItsSignature)
{
    // The bus subscription names the slot as text; it has to resolve.
    LogindWakeWatcher watcher;
    int wakes = 0;
    QObject::connect(&watcher, &WakeWatcher::woke, &watcher, [&] { ++wakes; });
    ASSERT_GE(watcher.metaObject()->indexOfSlot("prepareForSleep(bool)"), 0);
    ASSERT_TRUE(QMetaObject::invokeMethod(&watcher, "prepareForSleep", Q_ARG(bool, false)));
    EXPECT_EQ(wakes, 1);
}
