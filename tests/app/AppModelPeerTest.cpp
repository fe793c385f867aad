// The model driving real runners: real ssh against a real sshd on loopback,
// our own agent, known-hosts file and ssh configuration.
#include "app/AppModel.h"
#include "language/Language.h"
#include "ssh/Agent.h"
#include "ssh/SSHKey.h"
#include "platform/Diagnostics.h"
#include "support/EchoServer.h"
#include "support/IsolatedHome.h"
#include "support/SshServer.h"
#include "support/Waiting.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;
using Case = TunnelState::Case;
using Bulk = AppModel::Bulk;

namespace {

// Drives the model against a live sshd and checks captions, states, notices, the tooltip and the
// traffic through the tunnels. A case makes its entries with makeEntry, which also collects their
// public keys, and hands them to start, which lets those keys in, starts sshd, stores the entries
// and builds the model; a key made after that is not authorized. From then on observe runs on each
// change signal, records the captions and fails the case if one is cleared too early. TearDown
// waits for the ssh processes before it stops their agent.
class AppModelPeerTest : public HomeTest {
protected:
    void SetUp() override
    {
        server = std::make_unique<SshServer>(home.root() + QStringLiteral("/sshd"));
        agent = std::make_unique<Agent>(home.runtimeDir());
        const QString config = home.root() + QStringLiteral("/ssh_config");
        // Opening for writing creates the file; it stays empty, so this configuration adds no
        // settings.
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        // A bare pointer: the agent has to outlive the model that works with these services.
        services.agent = agent.get();
        services.knownHosts.file = home.dataHome() + QStringLiteral("/Corvane/known_hosts");
        services.sshConfig = config;
    }

    void TearDown() override
    {
        // There is no model when a case ended before calling start.
        if (model) {
            model->shutDown();
            // shutDown returns while ssh processes may still be ending, so they are waited for
            // before their runners are destroyed.
            EXPECT_TRUE(waitFor([&] { return !anyChild(); }, 10000)) << "ssh left running";
            model.reset();
        }
        agent->stop();
    }

    Entry makeEntry()
    {
        const SSHKey key = SSHKey::generate(QStringLiteral("peer@test"));
        keys.append(key.authorizedKeysLine(Direction::forward, echo.port()));
        Entry e;
        e.id = QUuid::createUuid();
        e.server = QStringLiteral("127.0.0.1");
        e.sshPort = server->port();
        e.user = server->user();
        e.localPort = freePort();
        e.remotePort = echo.port();
        e.privateKey = key.pem;
        return e;
    }

    // Writes the entries, lets their keys in and starts sshd and the model.
    AppModel& start(const QList<Entry>& entries)
    {
        server->authorize(keys);
        EXPECT_TRUE(server->start()) << server->log().toStdString();
        auto store =
            std::make_unique<Store>(home.dataHome() + QStringLiteral("/Corvane"), storeKey);
        // The model reads the entries while it is being built, so they must be on disk first; the
        // store itself then passes to the model.
        store->save(QStringLiteral("entries"), entries);
        model = std::make_unique<AppModel>(std::move(store), services, LoginItem::system());
        QObject::connect(model.get(), &AppModel::changed, model.get(), [this] { observe(); });
        return *model;
    }

    // Every change: the caption goes only when its operation has settled.
    void observe()
    {
        const std::optional<Bulk> now = model->bulk();
        // True on the one change where an operation's caption goes away, which is the moment both
        // checks are about.
        if (last && !now) {
            if (*last == Bulk::disconnecting && anyChild())
                ADD_FAILURE() << "disconnecting cleared while ssh runs";
            // Covers connecting and reconnecting. A tunnel waiting for a retry or failed counts as
            // settled; one still in its attempt does not. With nothing meant to run there is
            // nothing to wait for.
            if (*last != Bulk::disconnecting && model->meantCount() > 0 &&
                std::any_of(model->states().cbegin(), model->states().cend(),
                            [](const TunnelState& s) { return s.is(Case::connecting); }))
                ADD_FAILURE() << "connecting cleared while a tunnel connects";
        }
        // Many changes leave the operation as it was, so the label is noted only when the
        // operation begins, ends or is replaced.
        if (now != last)
            captions.append(model->allLabel());
        last = now;
    }

    // Asks the runners and not the states, because a state is off as soon as a stop is requested
    // while its process may still live.
    bool anyChild() const
    {
        return std::any_of(model->runners().cbegin(), model->runners().cend(),
                           [](const auto& item) { return item.second->hasChild(); });
    }

    // Gives false after the timeout; callers then print reasonOf to show what held the tunnel up.
    bool reaches(const QUuid& id, Case c, int ms = 20000)
    {
        return waitFor([&] { return model->state(id).is(c); }, ms);
    }

    // The English wording, whatever language the interface has; empty for a state without a
    // reason.
    QString reasonOf(const QUuid& id) const
    {
        const TunnelState s = model->state(id);
        return s.reason ? s.reason->english() : QString();
    }

    QString log() const { return home.log(); }

    EchoServer echo;
    std::unique_ptr<SshServer> server;
    std::unique_ptr<Agent> agent;
    TunnelServices services;
    // Any further Store on this folder needs the same key to read what the model wrote.
    SymmetricKey storeKey = SymmetricKey::random();
    QStringList keys;
    std::unique_ptr<AppModel> model;
    // The operation as of the previous change, which observe needs to notice an end.
    std::optional<Bulk> last;
    // The labels in the order they appeared, one for each change of operation.
    QStringList captions;
};

TEST_F(AppModelPeerTest, connectAllAndDisconnectAllHoldTheirCaptionsUntilSettled)
{
    const Entry a = makeEntry();
    const Entry b = makeEntry();
    AppModel& m = start({a, b});

    m.connectAll();
    EXPECT_EQ(m.bulk(), Bulk::connecting);
    EXPECT_EQ(m.allLabel(), QStringLiteral("Connecting all\u2026"));
    ASSERT_TRUE(reaches(a.id, Case::connected)) << reasonOf(a.id).toStdString();
    ASSERT_TRUE(reaches(b.id, Case::connected)) << reasonOf(b.id).toStdString();
    // Read without a wait: the report that brings the second tunnel up has to clear the caption as
    // well.
    EXPECT_FALSE(m.bulk().has_value());
    EXPECT_EQ(m.allLabel(), QStringLiteral("Disconnect all"));
    EXPECT_EQ(m.connectedCount(), 2);
    EXPECT_EQ(m.colour(), StateColour::green);
    EXPECT_EQ(m.tooltip(), QStringLiteral("Corvane - 2/2 connected"));
    {
        // The state alone does not show that data passes, so a message goes through the tunnel and
        // back.
        TcpClient client(*b.localPort);
        EXPECT_EQ(client.roundTrip("through b"), "through b");
    }

    m.disconnectAll();
    EXPECT_EQ(m.bulk(), Bulk::disconnecting);
    EXPECT_EQ(m.allLabel(), QStringLiteral("Disconnecting all\u2026"));
    EXPECT_TRUE(anyChild()); // the states are off, the processes not yet gone
    EXPECT_EQ(m.meantCount(), 0);
    ASSERT_TRUE(waitFor([&] { return !m.bulk(); }));
    EXPECT_FALSE(anyChild());
    EXPECT_EQ(m.allLabel(), QStringLiteral("Connect all"));
    // The whole history, so a caption that flickered or came twice would show up as an extra item.
    EXPECT_EQ(
        captions,
        (QStringList{QStringLiteral("Connecting all\u2026"), QStringLiteral("Disconnect all"),
                     QStringLiteral("Disconnecting all\u2026"), QStringLiteral("Connect all")}));
    // Disconnecting keeps the runners; deleting an entry is what removes one.
    EXPECT_EQ(m.runners().size(), 2u);
}

TEST_F(AppModelPeerTest, restartReconnectsEveryCompleteEntry)
{
    const Entry a = makeEntry();
    AppModel& m = start({a});
    m.connectTunnel(a.id);
    ASSERT_TRUE(reaches(a.id, Case::connected)) << reasonOf(a.id).toStdString();
    // Kept to tell a new ssh process from the old one, since the state reads connected before and
    // after.
    const qint64 before = m.runner(a.id)->childProcessId();

    m.restart();
    EXPECT_EQ(m.bulk(), Bulk::reconnecting);
    EXPECT_EQ(m.allLabel(), QStringLiteral("Reconnecting all\u2026"));
    ASSERT_TRUE(waitFor([&] { return !m.bulk(); }));
    ASSERT_TRUE(reaches(a.id, Case::connected)) << reasonOf(a.id).toStdString();
    EXPECT_NE(m.runner(a.id)->childProcessId(), before);
}

TEST_F(AppModelPeerTest, connectSavesTheDraftFirstAndSaysWhenItCannot)
{
    const Entry a = makeEntry();
    AppModel& m = start({a});
    m.connectTunnel(a.id);
    ASSERT_TRUE(reaches(a.id, Case::connected)) << reasonOf(a.id).toStdString();

    Draft moved = m.draft(a.id);
    const int newPort = freePort();
    moved.localPort = QString::number(newPort);
    m.setDraft(a.id, moved);
    m.connectTunnel(a.id);
    EXPECT_FALSE(m.notice().has_value());
    EXPECT_EQ(m.entry(a.id)->localPort, newPort);
    // A second Store on the same folder answers from disk, not from the model's memory.
    Store reread(home.dataHome() + QStringLiteral("/Corvane"), storeKey);
    EXPECT_EQ(reread.load(QStringLiteral("entries"), QList<Entry>()), m.entries());
    // Connected alone would already hold for the old tunnel, so the runner must also have taken
    // over the new port.
    ASSERT_TRUE(waitFor([&] {
        return m.state(a.id).is(Case::connected) && m.runner(a.id)->entry().localPort == newPort;
    })) << reasonOf(a.id).toStdString();
    {
        TcpClient client(newPort);
        EXPECT_EQ(client.roundTrip("on the new port"), "on the new port");
    }

    // The store folder gone and a file in its place: nothing can be written.
    const QString folder = home.dataHome() + QStringLiteral("/Corvane");
    ASSERT_TRUE(QDir(folder).removeRecursively());
    // A plain file under the folder's name keeps the folder from being made again.
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Draft again = m.draft(a.id);
    again.localPort = QString::number(freePort());
    m.setDraft(a.id, again);
    m.connectTunnel(a.id);
    ASSERT_TRUE(m.notice().has_value());
    // key() is the wording with its placeholder, text() the same with the error filled in.
    EXPECT_EQ(m.notice()->key(), QStringLiteral("Corvane could not save: {error}"));
    EXPECT_TRUE(m.notice()->text().startsWith(QStringLiteral("Corvane could not save: ")));
    EXPECT_TRUE(m.notice()->text().contains(folder)) << m.notice()->text().toStdString();
    // The draft survives a failed save, so the edit is not lost.
    EXPECT_TRUE(m.drafts().contains(a.id));
    // The running tunnel is left as it was.
    EXPECT_EQ(m.runner(a.id)->entry().localPort, newPort);
    EXPECT_TRUE(m.state(a.id).is(Case::connected));
}

TEST_F(AppModelPeerTest, trustingTheNewHostKeyLogsItsFingerprintAndConnects)
{
    const Entry a = makeEntry();
    AppModel& m = start({a});
    // The first connection makes the server's key known; without it there would be no change to
    // notice later.
    m.connectTunnel(a.id);
    ASSERT_TRUE(reaches(a.id, Case::connected)) << reasonOf(a.id).toStdString();
    m.disconnectTunnel(a.id);
    // The old ssh must be gone first, so that the server restart meets no live tunnel.
    ASSERT_TRUE(waitFor([&] { return !anyChild(); }));

    // The server comes back with a different host key.
    ASSERT_TRUE(server->restart(true));
    m.connectTunnel(a.id);
    ASSERT_TRUE(reaches(a.id, Case::failed)) << reasonOf(a.id).toStdString();
    // This value tells a changed key from other failures, and trustNewKey acts on it.
    ASSERT_TRUE(m.state(a.id).hostKey.has_value());
    EXPECT_EQ(m.colour(), StateColour::red);

    m.trustNewKey(a.id);
    // The fingerprint is taken over the decoded key bytes, not over their base64 text.
    const QString fingerprintText =
        fingerprint(QByteArray::fromBase64(server->hostKeyBase64().toLatin1()));
    EXPECT_TRUE(log().contains(QStringLiteral(" 127.0.0.1 \u2014 the new host key trusted: ") +
                               fingerprintText + QLatin1Char('\n')))
        << log().toStdString();
    // No connectTunnel call comes before this: trusting the key starts the tunnel by itself.
    ASSERT_TRUE(reaches(a.id, Case::connected)) << reasonOf(a.id).toStdString();
}

TEST_F(AppModelPeerTest, tooltipListsReasonsAndOpenConnections)
{
    const Entry up = makeEntry();
    Entry retrying = makeEntry();
    // Another name for the same machine, so that the two lines of the tooltip can be told apart.
    retrying.server = QStringLiteral("localhost");
    retrying.sshPort = freePort(); // nothing listens there
    // Left unstarted: the tooltip says 1/2 and not 1/3, as only tunnels meant to run are counted.
    Entry idle = makeEntry();
    AppModel& m = start({up, retrying, idle});
    m.connectTunnel(up.id);
    m.connectTunnel(retrying.id);
    ASSERT_TRUE(reaches(up.id, Case::connected)) << reasonOf(up.id).toStdString();
    ASSERT_TRUE(reaches(retrying.id, Case::reconnecting));

    TcpClient first(*up.localPort);
    TcpClient second(*up.localPort);
    EXPECT_EQ(first.roundTrip("one"), "one");
    EXPECT_EQ(second.roundTrip("two"), "two");
    // The count of open connections arrives later than the echo, hence the wait. Both clients stay
    // open until the case ends.
    ASSERT_TRUE(waitFor([&] { return m.activity(up.id).open == 2; }));

    const QString reason = m.state(retrying.id).reason->text();
    EXPECT_TRUE(reason.startsWith(QStringLiteral("Cannot reach localhost")))
        << reason.toStdString();
    EXPECT_EQ(m.tooltip(), QStringLiteral("Corvane - 1/2 connected\nlocalhost: ") + reason +
                               QStringLiteral("\n127.0.0.1: 2 open"));
}

TEST_F(AppModelPeerTest, deletingTheLastRunningEntrySettlesDisconnecting)
{
    const Entry a = makeEntry();
    const Entry b = makeEntry();
    AppModel& m = start({a, b});
    m.connectTunnel(a.id);
    ASSERT_TRUE(reaches(a.id, Case::connected)) << reasonOf(a.id).toStdString();
    // Noted now, because the runner disappears together with its entry.
    const qint64 pid = m.runner(a.id)->childProcessId();

    m.disconnectAll();
    ASSERT_EQ(m.bulk(), Bulk::disconnecting);
    m.deleteEntry(a.id);
    // The caption was waiting for this runner's process. Once the entry is deleted nobody is left
    // to wait for, so it has to clear at once and not when ssh ends.
    EXPECT_FALSE(m.bulk().has_value());
    EXPECT_TRUE(m.runners().empty());
    EXPECT_EQ(m.entries(), QList<Entry>{b});
    // The deleted tunnel's ssh still ends.
    EXPECT_TRUE(waitFor([&] { return !QFile::exists(QStringLiteral("/proc/%1").arg(pid)); }));
}

} // namespace
