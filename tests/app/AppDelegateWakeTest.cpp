// Wake for real: logind's PrepareForSleep from python3-dbusmock on a private
// system bus, read by the real LogindWakeWatcher of a delegate whose tunnel
// waits to reconnect to a real sshd.
#include "platform/LogindWakeWatcher.h"
#include "support/DelegateRig.h"
#include "support/LogindBus.h"

#include <QDBusConnection>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Sees logind's announcements on the same connection as the watcher, after
// it: once the probe has one, the watcher's copy has been delivered too.
class SleepProbe : public QObject {
    Q_OBJECT
public:
    bool subscribe()
    {
        return QDBusConnection::systemBus().connect(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
            this, SLOT(seen(bool)));
    }
    QList<bool> announcements;

public Q_SLOTS:
    void seen(bool sleeping) { announcements.append(sleeping); }
};

struct WakeCase {
    const char* name;
    // logind comes up after the program: a restart of logind, or a slow boot.
    bool logindLater;
    QList<bool> announcements;
    bool woke;
};

void PrintTo(const WakeCase& c, std::ostream* out)
{
    *out << c.name;
}

class AppDelegateWakeTest : public DelegateRig, public ::testing::WithParamInterface<WakeCase> {
protected:
    void TearDown() override
    {
        DelegateRig::TearDown();
        logind.reset();
    }
    std::unique_ptr<LogindBus> logind;
};

} // namespace

TEST_P(AppDelegateWakeTest, onlyTheResumeRelaunchesTheReconnectingTunnelAndLogsWoke)
{
    const WakeCase& c = GetParam();
    logind = std::make_unique<LogindBus>();
    ASSERT_TRUE(c.logindLater ? logind->startBus() : logind->startLogind())
        << logind->log().toStdString();

    auto watcher = std::make_unique<LogindWakeWatcher>();
    ASSERT_TRUE(watcher->watching()) << home.log().toStdString();
    ASSERT_NO_FATAL_FAILURE(startConnected(std::move(watcher), nullptr));
    SleepProbe probe;
    ASSERT_TRUE(probe.subscribe());
    if (c.logindLater) {
        ASSERT_TRUE(logind->startLogind()) << logind->log().toStdString();
    }
    ASSERT_NO_FATAL_FAILURE(dropTunnelAndRestartServer());

    for (bool sleeping : c.announcements)
        ASSERT_TRUE(logind->prepareForSleep(sleeping)) << logind->log().toStdString();
    ASSERT_TRUE(waitFor([&] { return probe.announcements == c.announcements; }))
        << probe.announcements.size() << " announcements seen";
    // The watcher's copy of the last announcement is queued by now.
    waitFor([] { return false; }, 200);

    if (c.woke) {
        EXPECT_EQ(logged(QStringLiteral("woke")), 1) << home.log().toStdString();
        expectRelaunchedAtOnce();
    } else {
        EXPECT_EQ(logged(QStringLiteral("woke")), 0) << home.log().toStdString();
        expectStillWaiting();
    }
}

INSTANTIATE_TEST_SUITE_P(Logind, AppDelegateWakeTest,
                         ::testing::Values(WakeCase{"sleepThenResume", false, {true, false}, true},
                                           WakeCase{"sleepAlone", false, {true}, false},
                                           WakeCase{
                                               "logindStartedLater", true, {true, false}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

#include "AppDelegateWakeTest.moc"
