// Desktop notifications about tunnels, told to a real notification server
// (python3-dbusmock's) on a private bus: first the rules, with the runners'
// reports given by hand, then end to end with real ssh against a real sshd.
#include "app/TunnelNotices.h"

#include "ssh/Agent.h"
#include "ssh/SSHKey.h"
#include "support/EchoServer.h"
#include "support/IsolatedHome.h"
#include "support/NotificationServer.h"
#include "support/SshServer.h"
#include "support/Waiting.h"

#include <QEventLoop>
#include <gtest/gtest.h>
#include <optional>

using namespace corvane;
using namespace corvane::test;

namespace {

// The title a notification should carry. U+2066 and U+2069 isolate the ports as left-to-right
// text, so that in a right-to-left title the local port, arrow and remote port keep their order.
QString titleOf(const Entry& e)
{
    return e.title() + QStringLiteral(" \u00b7 ") + QChar(0x2066) + e.portsLine() + QChar(0x2069);
}

// Lets the event loop run for a while: for what must not happen.
void idle(int ms)
{
    // Runs an event loop instead of sleeping, so timers and D-Bus messages are still handled and
    // an unwanted notification has its chance to go out.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Each test gets its own notification server. make() builds the model, the D-Bus client and the
// notices on top of it, report() hands a state to a runner, and callsReach() waits until the
// server has logged the resulting calls.
class TunnelNoticesTest : public HomeTest {
protected:
    // How long a tunnel may be down before it is told, handed to TunnelNotices by make(). The
    // sentence says "a minute" whatever this value is.
    static constexpr int downMs = 200;

    void SetUp() override { ASSERT_TRUE(server.start()) << server.log().toStdString(); }

    void TearDown() override
    {
        // Takes down in the reverse order of make(), because the notices were built on references
        // to the model and the desktop client. The model can be null: gtest runs TearDown even
        // when SetUp failed and the test body was skipped.
        notices.reset();
        desktop.reset();
        if (model)
            model->shutDown();
        model.reset();
    }

    // Each call makes a new id and a new key, so two entries for the same host stay distinct. The
    // name is left unset; tests that need one add it before make() saves the entry.
    Entry complete(const QString& host)
    {
        Entry e;
        e.id = QUuid::createUuid();
        e.server = host;
        e.user = QStringLiteral("deploy");
        e.localPort = 15432;
        e.remotePort = 5432;
        e.privateKey = SSHKey::generate(QStringLiteral("notices@test")).pem;
        return e;
    }

    // A model without a key agent: runners exist but never start ssh, and
    // the tests report their states for them.
    AppModel& make(const QList<Entry>& entries, std::optional<TunnelServices> services = {},
                   int down = downMs)
    {
        auto store =
            std::make_unique<Store>(home.dataHome() + QStringLiteral("/Corvane"), storeKey);
        // The entries have to be saved before the store is moved into the model below; after that
        // this pointer is null.
        store->save(QStringLiteral("entries"), entries);
        if (!services) {
            services = TunnelServices();
            services->knownHosts.file = home.root() + QStringLiteral("/known_hosts");
            services->sshConfig = home.root() + QStringLiteral("/ssh_config");
        }
        // Call make() once per test: a second call would destroy the old model here while the
        // earlier notices still refer to it.
        model = std::make_unique<AppModel>(std::move(store), services, LoginItem::system());
        desktop = std::make_unique<DesktopNotifications>(server.bus());
        notices = std::make_unique<TunnelNotices>(*model, *desktop, down);
        return *model;
    }

    void report(const QUuid& id, const TunnelState& state)
    {
        // The first report for an entry has to create its runner; later ones reuse it. The ASSERT
        // below only leaves this helper, so the calling test carries on after a failure.
        if (!model->runner(id))
            model->connectTunnel(id);
        ASSERT_NE(model->runner(id), nullptr);
        model->runner(id)->onChange(state);
    }

    // Returns as soon as the server has logged at least this many calls. It cannot show that no
    // more will follow; that takes idle().
    bool callsReach(qsizetype count, int ms = 10000)
    {
        return waitFor([&] { return server.notifies().size() >= count; }, ms);
    }

    NotificationServer server;
    SymmetricKey storeKey = SymmetricKey::random();
    std::unique_ptr<AppModel> model;
    std::unique_ptr<DesktopNotifications> desktop;
    std::unique_ptr<TunnelNotices> notices;
};

const Phrase kStopped = Phrase::piece(QStringLiteral("The connection dropped."));

TEST_F(TunnelNoticesTest, notificationForAFinalFailureSaysItsSentenceAndOpensTheEntry)
{
    const Entry e = complete(QStringLiteral("db.example.com"));
    make({e});
    QList<QUuid> opened;
    // Set after make(), which creates the notices, and before the report that leads to the click.
    notices->onOpen = [&](const QUuid& id) { opened.append(id); };
    const Phrase refused =
        Phrase::piece(QStringLiteral("{server} refused the key. Add its public key to the server's "
                                     "authorized_keys, then connect again."),
                      {{QStringLiteral("server"), Phrase::said(e.server)}});
    report(e.id, TunnelState::failed(refused));
    ASSERT_TRUE(callsReach(1)) << server.log().toStdString();
    const NotificationServer::Notify call = server.notifies().first();
    EXPECT_EQ(call.title, titleOf(e));
    EXPECT_EQ(call.body, refused.text());
    // Actions come as pairs of key and label. By the notification standard, "default" is the key
    // sent when the notification itself is clicked.
    EXPECT_EQ(call.actions, (QStringList{QStringLiteral("default"), QStringLiteral("Open")}));

    // The server logs a call before its reply, with the new id, has reached the client. A click is
    // reported by that id alone, so the client has to know it first.
    ASSERT_TRUE(waitFor([&] { return desktop->settled(); }));
    ASSERT_TRUE(server.invoke(NotificationServer::idOf(server.notifies(), 0)));
    ASSERT_TRUE(waitFor([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QList<QUuid>{e.id});
}

// An entry with a name is told by its name, as the list shows it; the
// sentence still names the server it reached.
TEST_F(TunnelNoticesTest, aNamedEntryIsToldByItsName)
{
    Entry e = complete(QStringLiteral("db.example.com"));
    e.name = QStringLiteral("Orders DB");
    e.targetHost = QStringLiteral("db.internal");
    make({e});
    report(e.id, TunnelState::failed(kStopped));
    ASSERT_TRUE(callsReach(1)) << server.log().toStdString();
    EXPECT_EQ(server.notifies().first().title,
              QStringLiteral("Orders DB \u00b7 \u206615432 \u2192 db.internal:5432\u2069"));
    // The literal above also pins titleOf() itself, which the other tests trust for their expected
    // titles.
    EXPECT_EQ(server.notifies().first().title, titleOf(e));
}

TEST_F(TunnelNoticesTest, notificationForATunnelDownAMinuteIsReplacedWhenItIsBack)
{
    const Entry e = complete(QStringLiteral("db.example.com"));
    const Entry other = complete(QStringLiteral("git.example.net"));
    make({e, other});
    // The tunnel has to be up first: one that was never connected gets no word when it keeps
    // retrying.
    report(e.id, TunnelState::connected());
    report(e.id, TunnelState::reconnecting(1, QDateTime::currentDateTime(), kStopped));
    // Retrying on and off while down does not start the wait again.
    report(e.id, TunnelState::connecting());
    report(e.id, TunnelState::reconnecting(2, QDateTime::currentDateTime(), kStopped));
    ASSERT_TRUE(callsReach(1));
    EXPECT_EQ(server.notifies().first().body,
              QStringLiteral("Down for a minute, still trying: The connection dropped."));
    // The next notification replaces this one by its id, which the client learns from the server's
    // reply.
    ASSERT_TRUE(waitFor([&] { return desktop->settled(); }));

    report(e.id, TunnelState::connected());
    ASSERT_TRUE(callsReach(2));
    const auto calls = server.notifies();
    EXPECT_EQ(calls.at(1).body, QStringLiteral("Connected again."));
    EXPECT_EQ(calls.at(1).title, titleOf(e));
    // A replacesId other than 0 makes the server put the new text in place of the notification
    // with that id; 0 asks for a new one.
    EXPECT_EQ(calls.at(1).replacesId, NotificationServer::idOf(calls, 0));

    // In the interface language.
    model->setLanguage(QStringLiteral("German"));
    report(other.id, TunnelState::connected());
    // Connecting carries no reason, so the expected sentence ends without the colon and the cause
    // that follow in the English case above.
    report(other.id, TunnelState::connecting());
    ASSERT_TRUE(callsReach(3));
    EXPECT_EQ(server.notifies().at(2).body,
              QStringLiteral("Seit einer Minute getrennt, wird weiter versucht."));
    EXPECT_EQ(server.notifies().at(2).actions.value(1), QStringLiteral("\u00d6ffnen"));
    EXPECT_EQ(server.notifies().at(2).replacesId, 0u) << "each tunnel has its own";
}

// A drop that heals at once, a tunnel switched off while down, one that was
// never connected, and everything while the setting is off: no word.
TEST_F(TunnelNoticesTest, notificationNotForDropsThatHealOrWhileSwitchedOff)
{
    const Entry healed = complete(QStringLiteral("a.example"));
    const Entry stopped = complete(QStringLiteral("b.example"));
    const Entry never = complete(QStringLiteral("c.example"));
    const Entry quiet = complete(QStringLiteral("d.example"));
    AppModel& m = make({healed, stopped, never, quiet});
    report(healed.id, TunnelState::connected());
    report(healed.id, TunnelState::reconnecting(1, QDateTime::currentDateTime(), kStopped));
    report(healed.id, TunnelState::connected());
    report(stopped.id, TunnelState::connected());
    report(stopped.id, TunnelState::reconnecting(1, QDateTime::currentDateTime(), kStopped));
    // Switched off right after the drop, well within the 200 ms, so the wait is still running when
    // the tunnel is stopped.
    m.disconnectTunnel(stopped.id);
    report(never.id, TunnelState::reconnecting(1, QDateTime::currentDateTime(), kStopped));
    m.setNotifications(false);
    report(quiet.id, TunnelState::failed(kStopped));
    // 5 * 200 = 1000 ms, long enough for a wait begun above to run out and its notification to
    // arrive.
    idle(5 * downMs);
    // gtest evaluates the streamed text only when the check fails, so first() is not called on an
    // empty list.
    EXPECT_TRUE(server.notifies().isEmpty()) << server.notifies().first().title.toStdString();

    // Switched on again: the next failure is told.
    m.setNotifications(true);
    report(quiet.id, TunnelState::failed(Phrase::said(QStringLiteral("again"))));
    ASSERT_TRUE(callsReach(1));
    EXPECT_EQ(server.notifies().first().title, titleOf(quiet));
}

struct ServerCase {
    // Becomes part of the test's name, where gtest accepts only letters, digits and underscores.
    const char* name;
    // What the notification server announces; its template's own list (with
    // body-markup) when absent.
    std::optional<QStringList> capabilities;
    const char* body;
};

// gtest finds this by argument-dependent lookup and prints the parameter by its name instead of
// dumping the struct's bytes.
void PrintTo(const ServerCase& c, std::ostream* out)
{
    *out << c.name;
}

class TunnelNoticesText : public TunnelNoticesTest,
                          public ::testing::WithParamInterface<ServerCase> {
protected:
    // Replaces the base SetUp instead of calling it, since the server has to be started once, with
    // this case's capabilities.
    void SetUp() override
    {
        ASSERT_TRUE(server.start(true, GetParam().capabilities)) << server.log().toStdString();
    }
};

// A reason is what a server (or a jump host on the way) said: it is shown as
// text, never read as markup by the notification server.
TEST_P(TunnelNoticesText, notificationShowsAServersReasonAsText)
{
    const Entry e = complete(QStringLiteral("db.example.com"));
    make({e});
    // Holds a tag, an ampersand and quotes. A server that announces body-markup must get the angle
    // brackets and the ampersand as entities; the plain one gets the text unchanged, as it would
    // show the entities literally. Quotes stay as they are in both.
    const QString said = QStringLiteral("<b>x</b> & <a href=\"http://e\">y</a>");
    report(e.id, TunnelState::failed(Phrase::said(said)));
    ASSERT_TRUE(callsReach(1)) << server.log().toStdString();
    EXPECT_EQ(server.notifies().first().body, QString::fromUtf8(GetParam().body));
    EXPECT_EQ(server.notifies().first().title, titleOf(e));

    // Down a while, the same reason inside the sentence.
    ASSERT_TRUE(waitFor([&] { return desktop->settled(); }));
    // Up again first, so that the drop below counts as one. Coming back after a final failure
    // sends no "Connected again.": the second call has to be the one about being down.
    report(e.id, TunnelState::connected());
    report(e.id, TunnelState::reconnecting(1, QDateTime::currentDateTime(), Phrase::said(said)));
    ASSERT_TRUE(callsReach(2));
    EXPECT_EQ(server.notifies().at(1).body, QStringLiteral("Down for a minute, still trying: %1")
                                                .arg(QString::fromUtf8(GetParam().body)));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, TunnelNoticesText,
    ::testing::Values(
        ServerCase{"readingMarkup", std::nullopt,
                   "&lt;b&gt;x&lt;/b&gt; &amp; &lt;a href=\"http://e\"&gt;y&lt;/a&gt;"},
        ServerCase{"plain", QStringList{QStringLiteral("actions"), QStringLiteral("body")},
                   "<b>x</b> & <a href=\"http://e\">y</a>"}),
    [](const auto& info) { return std::string(info.param.name); });

// Real ssh against a real sshd: a refused key fails at once; a tunnel whose
// server goes away is told down after the wait and back once it returns.
TEST_F(TunnelNoticesTest, notificationEndToEndForARefusedKeyAndATunnelDownThenBack)
{
    SshServer sshd(home.root() + QStringLiteral("/sshd"));
    EchoServer echo;
    Agent agent(home.runtimeDir());
    const SSHKey allowed = SSHKey::generate(QStringLiteral("allowed@test"));
    const SSHKey refused = SSHKey::generate(QStringLiteral("refused@test"));
    // Only the allowed key is put on the server; the refused one goes to the same server and user,
    // so its entry fails at login.
    sshd.authorize({allowed.authorizedKeysLine(Direction::forward, echo.port())});
    ASSERT_TRUE(sshd.start()) << sshd.log().toStdString();
    const auto entryWith = [&](const SSHKey& key) {
        Entry e = complete(QStringLiteral("127.0.0.1"));
        e.sshPort = sshd.port();
        e.user = sshd.user();
        e.localPort = freePort();
        e.remotePort = echo.port();
        e.privateKey = key.pem;
        return e;
    };
    const Entry up = entryWith(allowed);
    const Entry locked = entryWith(refused);
    const QString config = home.root() + QStringLiteral("/ssh_config");
    // Leaves an empty file behind for services.sshConfig to name; the temporary QFile closes it at
    // the end of the statement.
    QFile(config).open(QIODevice::WriteOnly);
    TunnelServices services;
    // With an agent the runners start ssh themselves, so this test calls connectTunnel() and
    // leaves report() alone.
    services.agent = &agent;
    services.knownHosts.file = home.dataHome() + QStringLiteral("/Corvane/known_hosts");
    services.sshConfig = config;
    AppModel& m = make({up, locked}, services, 1500);

    // The refused entry runs first and its notification is awaited before the other connects,
    // which fixes the order: call 0 is the refusal, 1 the drop and 2 the return.
    m.connectTunnel(locked.id);
    ASSERT_TRUE(callsReach(1, 30000)) << server.log().toStdString();
    EXPECT_EQ(server.notifies().at(0).title, titleOf(locked));
    EXPECT_TRUE(server.notifies().at(0).body.contains(QStringLiteral("refused the key")))
        << server.notifies().at(0).body.toStdString();

    m.connectTunnel(up.id);
    // The server may stop only once the tunnel is up, as a tunnel that never connected is not told
    // as down.
    ASSERT_TRUE(waitFor([&] { return m.state(up.id).is(TunnelState::Case::connected); }, 30000));
    sshd.stop();
    ASSERT_TRUE(callsReach(2, 30000));
    EXPECT_EQ(server.notifies().at(1).title, titleOf(up));
    EXPECT_TRUE(server.notifies().at(1).body.startsWith(QStringLiteral("Down for a minute")))
        << server.notifies().at(1).body.toStdString();
    ASSERT_TRUE(waitFor([&] { return desktop->settled(); }));

    // The entry keeps the port it was made with, so the server has to come back on that same port.
    ASSERT_TRUE(sshd.start()) << sshd.log().toStdString();
    m.runner(up.id)->retryNow();
    ASSERT_TRUE(callsReach(3, 30000));
    const auto calls = server.notifies();
    EXPECT_EQ(calls.at(2).body, QStringLiteral("Connected again."));
    EXPECT_EQ(calls.at(2).replacesId, NotificationServer::idOf(calls, 1));
    // The agent is a local and is gone before TearDown, while the model lives until then. So the
    // model is shut down here and ssh given time to exit before the agent stops; TearDown then
    // calls shutDown() a second time.
    m.shutDown();
    waitFor([&] { return !m.runner(up.id)->hasChild(); }, 10000);
    agent.stop();
}

} // namespace
