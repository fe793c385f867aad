#pragma once

#include "app/AppDelegate.h"
#include "engine/StoredRecords.h"
#include "ssh/SSHKey.h"
#include "support/EchoServer.h"
#include "support/IsolatedHome.h"
#include "support/SshServer.h"
#include "support/Waiting.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <memory>

namespace corvane::test {

// The application core in-process with one real forward tunnel to a loopback
// sshd, and the operating system's wake and network parts chosen by the test:
// for the tests that drive those parts with real events.
class DelegateRig : public HomeTest {
protected:
    void TearDown() override
    {
        if (delegate && delegate->model() && !delegate->shuttingDown()) {
            delegate->requestQuit();
            EXPECT_TRUE(waitFor([&] { return terminated; }, 10000));
        }
        delegate.reset();
        server.reset();
        echo.reset();
    }

    // Starts the sshd and the delegate, and waits for the tunnel to connect.
    // Loopback must be usable by then.
    void startConnected(std::unique_ptr<WakeWatcher> wake, std::unique_ptr<NetworkPath> network)
    {
        echo = std::make_unique<EchoServer>();
        server = std::make_unique<SshServer>(home.root() + QStringLiteral("/sshd"));
        const SSHKey key = SSHKey::generate(QStringLiteral("events@test"));
        server->authorize({key.authorizedKeysLine(Direction::forward, echo->port())});
        ASSERT_TRUE(server->start()) << server->log().toStdString();

        entry.id = QUuid::createUuid();
        entry.server = QStringLiteral("127.0.0.1");
        entry.sshPort = server->port();
        entry.user = server->user();
        entry.direction = Direction::forward;
        entry.localPort = freePort();
        entry.remotePort = echo->port();
        entry.privateKey = key.pem;
        const QString folder = home.dataHome() + QStringLiteral("/Corvane");
        Store store(folder, storeKey);
        store.save(QStringLiteral("entries"), QList<Entry>{entry});
        Settings settings;
        settings.autoEnable = true;
        store.save(QStringLiteral("settings"), settings);

        AppDelegate::System system;
        system.storeKey = [this] { return StoreKey::Loaded{storeKey, false}; };
        system.storeFolder = folder;
        system.temporaryFolder = home.runtimeDir();
        system.knownHostsFile = folder + QStringLiteral("/known_hosts");
        system.loginItem = [] { return LoginItem::system(); };
        system.clock = TunnelClock::system();
        system.wake = std::move(wake);
        system.network = std::move(network);
        delegate = std::make_unique<AppDelegate>(std::move(system), AppDelegate::Shell{});
        QObject::connect(delegate.get(), &AppDelegate::terminate, delegate.get(),
                         [this] { terminated = true; });
        ASSERT_EQ(delegate->startUp(), AppDelegate::Launch::running);
        ASSERT_TRUE(reaches(TunnelState::Case::connected)) << home.log().toStdString();
    }

    TunnelRunner& runner() const { return *delegate->model()->runners().at(entry.id); }
    bool is(TunnelState::Case c) const { return delegate->model()->state(entry.id).is(c); }
    bool reaches(TunnelState::Case c, int ms = 20000)
    {
        return waitFor([&] { return is(c); }, ms);
    }
    qsizetype logged(const QString& event) const
    {
        return home.log().count(QLatin1Char(' ') + event + QLatin1Char('\n'));
    }

    // The sshd goes away, taking the tunnel with it: the runner waits for
    // its first retry. The server is started again, so that only the wait
    // stands between the tunnel and its server.
    void dropTunnelAndRestartServer()
    {
        server->stop();
        ASSERT_TRUE(reaches(TunnelState::Case::reconnecting)) << home.log().toStdString();
        sinceDrop.start();
        retryWaitMs = runner().pendingRetryMs();
        ASSERT_GT(retryWaitMs, 0);
        ASSERT_TRUE(server->start()) << server->log().toStdString();
    }

    // Right after the event the pending retry is gone and a launch is under
    // way; the tunnel is up again long before the retry would have come.
    void expectRelaunchedAtOnce()
    {
        EXPECT_EQ(runner().pendingRetryMs(), -1);
        EXPECT_FALSE(is(TunnelState::Case::reconnecting));
        const qint64 left = retryWaitMs - sinceDrop.elapsed();
        ASSERT_GT(left, retryWaitMs / 2) << "the event came too late to tell";
        EXPECT_TRUE(reaches(TunnelState::Case::connected, int(left / 2)))
            << "not connected within " << left / 2 << " ms of the event\n"
            << home.log().toStdString();
        TcpClient client(*entry.localPort);
        EXPECT_EQ(client.roundTrip("after the event"), "after the event");
    }

    // Nothing touched the tunnel: it still waits for the same retry.
    void expectStillWaiting()
    {
        EXPECT_TRUE(is(TunnelState::Case::reconnecting));
        EXPECT_EQ(runner().pendingRetryMs(), retryWaitMs);
        EXPECT_EQ(runner().failures(), 1);
    }

    SymmetricKey storeKey = SymmetricKey::random();
    std::unique_ptr<EchoServer> echo;
    std::unique_ptr<SshServer> server;
    Entry entry;
    std::unique_ptr<AppDelegate> delegate;
    bool terminated = false;
    QElapsedTimer sinceDrop;
    int retryWaitMs = 0;
};

} // namespace corvane::test
