// The runner end to end: real ssh, a real sshd on loopback, our own agent.
#include "engine/TunnelRunner.h"

#include "platform/Diagnostics.h"
#include "ssh/Agent.h"
#include "ssh/KnownHosts.h"
#include "ssh/SSHKey.h"
#include "support/BannerRelay.h"
#include "support/EchoServer.h"
#include "support/IsolatedHome.h"
#include "support/SshServer.h"
#include "support/Waiting.h"
#include "support/WebServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSet>
#include <QThread>
#include <QtEndian>
#include <arpa/inet.h>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvane;
using namespace corvane::test;
using Case = TunnelState::Case;

namespace {

// Ids of ssh processes whose command line points into `folder`.
QList<int> sshProcessesUsing(const QString& folder)
{
    QList<int> found;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const int pid = name.toInt(&ok);
        // Entries of /proc that are not numbers are not processes.
        if (!ok)
            continue;
        // A process may exit between the listing and this read. A file that is gone or will not
        // open gives an empty command line, which matches nothing below.
        QByteArray cmdline = QFile(QStringLiteral("/proc/") + name + QStringLiteral("/cmdline")).exists()
                                 ? [&] {
                                       QFile f(QStringLiteral("/proc/") + name + QStringLiteral("/cmdline"));
                                       return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
                                   }()
                                 : QByteArray();
        // The kernel separates arguments with NUL bytes. With spaces instead, the trailing space
        // in "/usr/bin/ssh " tells ssh itself from ssh-agent and ssh-add, whose names go on after
        // those letters.
        cmdline.replace('\0', ' ');
        if (cmdline.startsWith("/usr/bin/ssh ") && cmdline.contains(folder.toUtf8()))
            found.append(pid);
    }
    return found;
}

// Occupies a loopback port for as long as it lives, listening without accepting. Check `ok` first:
// when it is false the port was not taken, and a test built on it would prove nothing.
struct Holder {
    explicit Holder(int port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(quint16(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0;
    }
    ~Holder() { ::close(fd); }
    int fd;
    bool ok;
};

// The socket inodes a process holds, from its descriptors' links ("socket:[N]").
QSet<QString> socketInodes(qint64 pid)
{
    QSet<QString> inodes;
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    // QDir::System is needed because a socket's descriptor links to a name that is no file, and
    // QDir lists such dangling links among the system entries.
    for (const QString& fd : QDir(folder).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(folder + u'/' + fd);
        // symLinkTarget() puts the folder before a relative link text, so the marker is searched
        // for instead of expected at the start. From "/proc/7/fd/socket:[4242]" the eight
        // characters of "socket:[" are skipped and the closing bracket chopped, which leaves 4242.
        const qsizetype open = target.indexOf(QLatin1String("socket:["));
        if (open >= 0)
            inodes.insert(target.mid(open + 8).chopped(1));
    }
    return inodes;
}

// A /proc/net/tcp address: 32-bit words in hexadecimal, each in the
// machine's byte order.
QHostAddress kernelAddress(const QString& hex)
{
    quint8 bytes[16] = {};
    const qsizetype words = hex.size() / 8;
    // An IPv4 address is one word of eight digits and an IPv6 address four; the bound of 4 keeps
    // longer input inside the 16 bytes.
    for (qsizetype i = 0; i < words && i < 4; ++i) {
        const quint32 word = hex.mid(i * 8, 8).toUInt(nullptr, 16);
        std::memcpy(bytes + i * 4, &word, 4);
    }
    if (words == 1)
        return QHostAddress(qFromBigEndian<quint32>(bytes));
    return QHostAddress(bytes);
}

// Where `pid` listens on TCP `port`, as the kernel's socket tables say.
QSet<QString> listeningAddresses(qint64 pid, int port)
{
    // The kernel's tables list sockets without naming their process, so the inode is the link
    // between the two: a row counts when its inode is among those `pid` holds. A process that has
    // exited gives an empty set.
    const QSet<QString> inodes = socketInodes(pid);
    QSet<QString> found;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        // Without IPv6 the second table may not exist; the first one still counts.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QStringList lines = QString::fromLatin1(file.readAll()).split(u'\n');
        for (const QString& line : lines.mid(1)) {
            // simplified() folds the column padding, so the positions are fixed: 1 is the local
            // address, 3 the state, 9 the inode. State 0A is a listening socket, which leaves out
            // connections accepted on the same port. The empty last line has too few fields and
            // drops out.
            const QStringList fields = line.simplified().split(u' ');
            // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
            if (fields.size() < 10 || fields.at(3) != QLatin1String("0A") ||
                !inodes.contains(fields.at(9)))
                continue;
            const QString local = fields.at(1);
            // Address and port are both hexadecimal: "0100007F:1F90" is port 8080 on 127.0.0.1.
            if (local.section(u':', 1).toInt(nullptr, 16) == port)
                found.insert(kernelAddress(local.section(u':', 0, 0)).toString());
        }
    }
    return found;
}

bool hasIpv6()
{
    // The kernel writes one line for each IPv6 address of an interface, so an empty or missing
    // file means there is none, not even ::1.
    QFile file(QStringLiteral("/proc/net/if_inet6"));
    return file.open(QIODevice::ReadOnly) && !file.readAll().isEmpty();
}

// Gives each test its own home folder, sshd, agent and key, and an entry that forwards a free
// local port to the echo server. The sshd is set up but not started: a test authorizes a key and
// starts it, or leaves it down to see an unreachable server. What the runners report through their
// callbacks is gathered in `states`, `activities` and `downs`.
class TunnelRunnerTest : public HomeTest {
protected:
    void SetUp() override
    {
        server = std::make_unique<SshServer>(home.root() + QStringLiteral("/sshd"));
        agent = std::make_unique<Agent>(home.runtimeDir());
        configFile = home.root() + QStringLiteral("/ssh_config");
        // An empty configuration, until a test writes hosts of its own.
        writeConfig({});
        // A plain pointer: the fixture keeps owning the agent, so the runners must be gone before
        // it is.
        services.agent = agent.get();
        services.knownHosts.file = home.dataHome() + QStringLiteral("/Corvane/known_hosts");
        services.sshConfig = configFile;
        key = SSHKey::generate(QStringLiteral("runner@test"));
        entry.id = QUuid::createUuid();
        entry.server = QStringLiteral("127.0.0.1");
        entry.sshPort = server->port();
        entry.user = server->user();
        entry.direction = Direction::forward;
        entry.localPort = freePort();
        entry.remotePort = echo.port();
        entry.privateKey = key.pem;
        clock = TunnelClock::system();
        // Reads the member at each call, so a test can change the factor between two attempts of
        // the same runner. At its usual 1.0 the waits are exact and can be compared with ==.
        clock.jitter = [this] { return jitter; };
    }

    void TearDown() override
    {
        // The order matters: stop every runner, wait until their ssh processes have gone, destroy
        // the runners, and stop the agent last, since the runners use it.
        for (auto& runner : runners)
            runner->stop();
        // The agent's folder appears on the command line of the ssh processes these runners start
        // and belongs to this test alone, so other ssh processes on the machine are not counted.
        EXPECT_TRUE(waitFor([&] { return sshProcessesUsing(agent->directory()).isEmpty(); }, 10000))
            << "ssh processes left behind";
        runners.clear();
        agent->stop();
    }

    void writeConfig(const QStringList& lines)
    {
        QFile f(configFile);
        // A failed ASSERT in a helper leaves only the helper. The test itself goes on, with the
        // failure recorded.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    }

    void authorize(Direction direction)
    {
        // Takes the port from `entry`, not from a copy, so a test that changes the remote port has
        // to store its entry back before calling this. The server's list is replaced, not added
        // to.
        server->authorize({key.authorizedKeysLine(direction, *entry.remotePort)});
    }

    TunnelRunner& makeRunner(const Entry& e)
    {
        // Held through a pointer, so the returned reference stays good while the vector grows with
        // further runners.
        runners.push_back(std::make_unique<TunnelRunner>(e, services, clock));
        TunnelRunner& r = *runners.back();
        // All runners of a test write to the same lists and counter. A test that makes several and
        // checks what one of them reported clears `states` in between.
        r.onChange = [this](const TunnelState& s) { states.append(s); };
        r.onActivity = [this](const Activity& a) { activities.append(a); };
        r.onDown = [this] { ++downs; };
        return r;
    }

    static void begin(TunnelRunner& r, const Entry& e) { r.start(e); }

    // A SOCKS entry of either kind on free ports, with its own line authorized.
    Entry proxyEntry(Direction direction)
    {
        Entry e = entry;
        e.id = QUuid::createUuid();
        e.direction = direction;
        // The proxy listens at one end only: on this computer for socks, at the server for
        // reverseSocks. The port that the direction does not use stays empty.
        e.localPort = usesLocalPort(direction) ? std::optional<int>(freePort()) : std::nullopt;
        e.remotePort = usesRemotePort(direction) ? std::optional<int>(freePort()) : std::nullopt;
        // Replaces the line of the entry before, so neither direction can pass on the other's
        // permission.
        server->authorize({key.authorizedKeysLine(*e.keyTunnel())});
        return e;
    }

    bool reaches(TunnelRunner& r, Case c, int ms = 20000)
    {
        // Looks at the state of the moment, not at the history, so a state passed through quickly
        // can be missed; `states` keeps them all. The limit is for failing tests, as a state that
        // arrives ends the wait.
        return waitFor([&] { return r.state().is(c); }, ms);
    }

    QString reasonOf(const TunnelRunner& r) const
    {
        // States without a reason give an empty text, so this can be streamed into any failure
        // message.
        return r.state().reason ? r.state().reason->english() : QString();
    }

    QString log() const { return home.log(); }

    EchoServer echo;
    std::unique_ptr<SshServer> server;
    std::unique_ptr<Agent> agent;
    QString configFile;
    TunnelServices services;
    SSHKey key;
    Entry entry;
    TunnelClock clock;
    // Multiplies each retry wait; the tests use 0.9 to 1.1.
    double jitter = 1.0;
    std::vector<std::unique_ptr<TunnelRunner>> runners;
    QList<TunnelState> states;
    QList<Activity> activities;
    // Counts failed attempts as well as lost connections; the drops in the activity count just the
    // latter.
    int downs = 0;
};

// With a pacer allowing one handshake at a time, launches to one sshd run
// one after another: the next ssh starts only once the one before has
// authenticated, and a refused key lets the next go as well. No launch is
// ever refused for being paced, and waiting reads "connecting".
TEST_F(TunnelRunnerTest, pacedLaunchesToOneServerStartOneHandshakeAtATime)
{
    authorize(Direction::forward);
    ASSERT_TRUE(server->start()) << server->log().toStdString();
    LaunchPacer pacer(1);
    // Set before the runners are made, so that all four share this one pacer.
    services.pacer = &pacer;
    // The pacer counts per server, and this spells the server the way it does: address, colon,
    // port.
    const QString paced = QStringLiteral("127.0.0.1:%1").arg(server->port());

    // The first entry's key is refused: its failure must pass the turn on.
    Entry refused = entry;
    // Goes first in the list and is started first, so the three good entries queue behind a launch
    // that fails.
    refused.id = QUuid::createUuid();
    refused.localPort = freePort();
    // A key of its own that the server was never given.
    refused.privateKey = SSHKey::generate(QStringLiteral("stranger@test")).pem;
    std::vector<Entry> entries{refused};
    for (int i = 0; i < 3; ++i) {
        Entry e = entry;
        e.id = QUuid::createUuid();
        e.localPort = freePort();
        entries.push_back(e);
    }
    std::vector<TunnelRunner*> pacedRunners;
    for (const Entry& e : entries)
        pacedRunners.push_back(&makeRunner(e));

    int mostInFlight = 0;
    QTimer watch;
    // Samples every 5 ms while the waits below run the event loop, and keeps the highest count
    // seen.
    QObject::connect(&watch, &QTimer::timeout, &watch,
                     [&] { mostInFlight = std::max(mostInFlight, pacer.inFlight(paced)); });
    watch.start(5);
    for (size_t i = 0; i < entries.size(); ++i)
        begin(*pacedRunners[i], entries[i]);
    // Checked before anything waits: the launches still in the queue must read the same as the one
    // under way.
    for (TunnelRunner* r : pacedRunners)
        EXPECT_TRUE(r->state().is(Case::connecting));

    EXPECT_TRUE(reaches(*pacedRunners[0], Case::failed))
        << reasonOf(*pacedRunners[0]).toStdString();
    for (size_t i = 1; i < pacedRunners.size(); ++i)
        EXPECT_TRUE(reaches(*pacedRunners[i], Case::connected))
            << i << ": " << reasonOf(*pacedRunners[i]).toStdString();
    watch.stop();
    // Exactly 1: 2 would mean overlapping handshakes, and 0 that the sampling saw none at all and
    // proved nothing.
    EXPECT_EQ(mostInFlight, 1);
    // Both counts must come back to zero. A turn that was not handed back would hold up every
    // later launch to this server.
    EXPECT_EQ(pacer.inFlight(paced), 0);
    EXPECT_EQ(pacer.waiting(paced), 0);
    for (const TunnelState& s : states)
        EXPECT_FALSE(s.is(Case::reconnecting)) << "a paced launch was retried";
}

TEST_F(TunnelRunnerTest, forwardCarriesDataBothWaysAndCountsConnections)
{
    authorize(Direction::forward);
    ASSERT_TRUE(server->start()) << server->log().toStdString();
    TunnelRunner& r = makeRunner(entry);
    begin(r, entry);
    ASSERT_TRUE(reaches(r, Case::connected)) << reasonOf(r).toStdString();
    ASSERT_GE(states.size(), 2);
    EXPECT_EQ(states.first(), TunnelState::connecting());
    EXPECT_TRUE(r.activity().connectedSince.has_value());

    {
        // The inner block ends both connections: the first is closed by hand, the second when it
        // goes out of scope.
        TcpClient first(*entry.localPort);
        TcpClient second(*entry.localPort);
        EXPECT_EQ(first.roundTrip("hello through the tunnel"), "hello through the tunnel");
        EXPECT_EQ(second.roundTrip("and back"), "and back");
        // The data can arrive before the runner has taken in what ssh says about the connections,
        // so the count is waited for.
        ASSERT_TRUE(waitFor([&] { return r.activity().open == 2; }));
        EXPECT_EQ(r.activity().carried, 2);
        // Set when a connection ends, not when it opens. It is empty while both are open and
        // filled after the first closes, although the second is still in use.
        EXPECT_FALSE(r.activity().lastUsed.has_value());
        first.close();
        ASSERT_TRUE(waitFor([&] { return r.activity().open == 1; }));
        EXPECT_TRUE(r.activity().lastUsed.has_value());
    }
    ASSERT_TRUE(waitFor([&] { return r.activity().open == 0; }));
    // `carried` is a running total and does not go down: two connections in all, none open now.
    EXPECT_EQ(r.activity().carried, 2);
    EXPECT_TRUE(r.activity().drops.isEmpty());

    const QString port = QString::number(*entry.sshPort);
    EXPECT_TRUE(log().contains(QStringLiteral(" 127.0.0.1:") + port + QStringLiteral(" forward ") +
                               entry.portsLine() + QStringLiteral(" \u2014 connected\n")))
        << log().toStdString();
}

TEST_F(TunnelRunnerTest, reverseBringsServerSideConnectionsToTheLocalService)
{
    Entry e = entry;
    e.direction = Direction::reverse;
    e.localPort = echo.port();
    e.remotePort = freePort();
    // authorize() takes the remote port from the fixture's entry, so the changed one is stored
    // back first; otherwise the key's line would name the wrong port.
    entry = e;
    authorize(Direction::reverse);
    ASSERT_TRUE(server->start()) << server->log().toStdString();
    TunnelRunner& r = makeRunner(e);
    begin(r, e);
    ASSERT_TRUE(reaches(r, Case::connected)) << reasonOf(r).toStdString();
    // Connects to the port the server listens on. Client, server and service share one machine, so
    // this stands for a connection made on the server's side.
    TcpClient client(*e.remotePort);
    EXPECT_EQ(client.roundTrip("from the server side"), "from the server side");
    EXPECT_TRUE(waitFor([&] { return r.activity().open == 1; }));
}

// ---- the target behind the server, the SOCKS kinds and where listeners bind ----------

// 127.0.0.2 stands for a host only the server reaches. Each entry's key
// carries only its own line, which names that target.
TEST_F(TunnelRunnerTest, forwardAndReverseCarryDataToTheirTargetHost)
{
    // Port 0 lets the system pick one. Linux answers for the whole 127 network on loopback, so the
    // second address needs no setting up.
    EchoServer far(false, 0, "127.0.0.2");
    ASSERT_TRUE(server->start()) << server->log().toStdString();
    for (const Direction direction : {Direction::forward, Direction::reverse}) {
        SCOPED_TRACE(directionText(direction).toStdString());
        const bool forward = direction == Direction::forward;
        Entry e = entry;
        e.id = QUuid::createUuid();
        e.direction = direction;
        e.targetHost = QStringLiteral("127.0.0.2");
        // The target is at the far end from the listener. Forward listens on a free local port and
        // leads to far.port() on the server's side; reverse listens on a free remote port and
        // leads to far.port() on this side.
        e.localPort = forward ? freePort() : far.port();
        e.remotePort = forward ? far.port() : freePort();
        // Made from the finished entry, so the line carries its target host and port and replaces
        // the line of the direction before.
        server->authorize({key.authorizedKeysLine(*e.keyTunnel())});
        TunnelRunner& r = makeRunner(e);
        begin(r, e);
        ASSERT_TRUE(reaches(r, Case::connected)) << reasonOf(r).toStdString();
        TcpClient client(forward ? *e.localPort : *e.remotePort);
        EXPECT_EQ(client.roundTrip("to the host behind"), "to the host behind");
        EXPECT_TRUE(waitFor([&] { return r.activity().carried == 1; }));
        EXPECT_FALSE(r.activity().refusal.has_value());
        r.stop();
    }
}

// curl asks each proxy for a web server on 127.0.0.2 by address and for one
// on 127.0.0.1 by the name "localhost", which the proxy's far end resolves:
// the server for socks, this computer for reverseSocks (whose proxy listens
// at the server, so curl connects to the server's port).
TEST_F(TunnelRunnerTest, socksProxiesReachDestinationsByAddressAndByName)
{
    WebServer far(home.root() + QStringLiteral("/far"), QStringLiteral("127.0.0.2"));
    WebServer near(home.root() + QStringLiteral("/near"));
    ASSERT_TRUE(far.start()) << far.log().toStdString();
    ASSERT_TRUE(near.start()) << near.log().toStdString();
    far.put(QStringLiteral("page"), "from the far host\n");
    near.put(QStringLiteral("page"), "by name\n");
    ASSERT_TRUE(server->start()) << server->log().toStdString();
    for (const Direction direction : {Direction::socks, Direction::reverseSocks}) {
        SCOPED_TRACE(directionText(direction).toStdString());
        const Entry e = proxyEntry(direction);
        TunnelRunner& r = makeRunner(e);
        begin(r, e);
        ASSERT_TRUE(reaches(r, Case::connected)) << reasonOf(r).toStdString();
        // Where curl has to connect: the local port for socks, the remote one for reverseSocks,
        // both on loopback here.
        const int proxy = direction == Direction::socks ? *e.localPort : *e.remotePort;

        const Ran byAddress = fetchThroughSocks(proxy, far.url(QStringLiteral("page")));
        EXPECT_EQ(byAddress.out, "from the far host\n") << byAddress.err.constData();
        const Ran byName =
            fetchThroughSocks(proxy, near.url(QStringLiteral("page"), QStringLiteral("localhost")));
        EXPECT_EQ(byName.out, "by name\n") << byName.err.constData();
        // One connection for each of the two fetches. Both counts are waited for together, because
        // the closing of the last one is reported after curl has its page.
        EXPECT_TRUE(waitFor([&] { return r.activity().carried == 2 && r.activity().open == 0; }))
            << "carried " << r.activity().carried << ", open " << r.activity().open;
        r.stop();
    }
}

// A destination that refuses is one of many a proxy is asked for: the
// tunnel stays connected, the service is not counted as refusing, and the
// activity names the last refused destination as curl asked for it.
TEST_F(TunnelRunnerTest, aRefusedProxyDestinationIsNamedAndLeavesTheTunnelUp)
{
    WebServer web(home.root() + QStringLiteral("/web"));
    ASSERT_TRUE(web.start()) << web.log().toStdString();
    web.put(QStringLiteral("page"), "answered\n");
    ASSERT_TRUE(server->start()) << server->log().toStdString();
    for (const Direction direction : {Direction::socks, Direction::reverseSocks}) {
        SCOPED_TRACE(directionText(direction).toStdString());
        const Entry e = proxyEntry(direction);
        TunnelRunner& r = makeRunner(e);
        begin(r, e);
        ASSERT_TRUE(reaches(r, Case::connected)) << reasonOf(r).toStdString();
        const int proxy = direction == Direction::socks ? *e.localPort : *e.remotePort;

        // The two host names differ on purpose. The activity keeps the last refusal, so the wait
        // below can tell the second one from the first by its host.
        const struct {
            QString host;
            int port;
        } closed[] = {{QStringLiteral("localhost"), freePort()},
                      {QStringLiteral("127.0.0.2"), freePort()}};
        for (const auto& destination : closed) {
            const Ran refused = fetchThroughSocks(
                proxy, QStringLiteral("http://%1:%2/").arg(destination.host).arg(destination.port));
            // curl must see the failure as well: a refused destination gives it a non-zero exit
            // status.
            EXPECT_NE(refused.status, 0) << refused.out.constData();
            ASSERT_TRUE(waitFor([&] {
                return r.activity().refusal && r.activity().refusal->host == destination.host;
            })) << log().toStdString();
            const ServiceRefusal refusal = *r.activity().refusal;
            EXPECT_EQ(refusal.port, destination.port);
            EXPECT_EQ(refusal.reason, QStringLiteral("Connection refused"));
            EXPECT_TRUE(refusal.proxied);
            // True when the far end of the proxy is the server, as for socks; with reverseSocks it
            // is this computer that was refused.
            EXPECT_EQ(refusal.onServer, direction == Direction::socks);
            // A refusal is recorded, yet the tunnel's own service does not count as refusing,
            // because a proxied destination is the client's choice.
            EXPECT_FALSE(r.activity().serviceRefused());
            EXPECT_EQ(r.state(), TunnelState::connected());
        }
        // An answering destination leaves the last refused one shown.
        const Ran answered = fetchThroughSocks(proxy, web.url(QStringLiteral("page")));
        EXPECT_EQ(answered.out, "answered\n") << answered.err.constData();
        // Refused connections count as carried too: two refused and one answered make 3.
        ASSERT_TRUE(waitFor([&] { return r.activity().carried == 3; }));
        ASSERT_TRUE(r.activity().refusal.has_value());
        EXPECT_EQ(r.activity().refusal->host, QStringLiteral("127.0.0.2"));
        EXPECT_EQ(r.state(), TunnelState::connected());
        // The log is read from disk, so lines still waiting to be written have to go out first.
        Diagnostics::flush();
        // The first destination is still in the log, although the activity has moved on to the
        // second.
        EXPECT_TRUE(log().contains(QStringLiteral(" \u2014 service refused: localhost:") +
                                   QString::number(closed[0].port) +
                                   QStringLiteral(" (Connection refused)\n")))
            << log().toStdString();
        r.stop();
    }
}

// Where ssh's listener is bound, read from the kernel's socket tables:
// 127.0.0.1 alone for loopback, every address for "all", or the one given.
TEST_F(TunnelRunnerTest, listenersBindWhereTheEntrySays)
{
    const QString everyV6 = hasIpv6() ? QStringLiteral("::") : QString();
    const struct {
        Direction direction;
        QString listen;
        QSet<QString> bound;
        // Rows that need an IPv6 address are passed over on a machine that has none.
        bool needsIpv6 = false;
    } rows[] = {
        {Direction::forward, QString(), {QStringLiteral("127.0.0.1")}},
        {Direction::socks, QString(), {QStringLiteral("127.0.0.1")}},
        {Direction::forward, QStringLiteral("all"), {QStringLiteral("0.0.0.0"), everyV6}},
        {Direction::socks, QStringLiteral("all"), {QStringLiteral("0.0.0.0"), everyV6}},
        {Direction::forward, QStringLiteral("127.0.0.2"), {QStringLiteral("127.0.0.2")}},
        {Direction::socks, QStringLiteral("::1"), {QStringLiteral("::1")}, true},
    };
    ASSERT_TRUE(server->start()) << server->log().toStdString();
    for (const auto& row : rows) {
        SCOPED_TRACE(QString(directionText(row.direction) + u' ' + row.listen).toStdString());
        if (row.needsIpv6 && !hasIpv6())
            continue;
        Entry e = entry;
        e.id = QUuid::createUuid();
        e.direction = row.direction;
        e.listen = row.listen;
        e.localPort = freePort();
        server->authorize({key.authorizedKeysLine(*e.keyTunnel())});
        TunnelRunner& r = makeRunner(e);
        begin(r, e);
        ASSERT_TRUE(reaches(r, Case::connected)) << reasonOf(r).toStdString();
        QSet<QString> expected = row.bound;
        expected.remove(QString());
        EXPECT_EQ(listeningAddresses(r.childProcessId(), *e.localPort), expected);
        r.stop();
        // Waits until this ssh has exited before the next row replaces the authorized line.
        ASSERT_TRUE(waitFor([&] { return !r.hasChild(); }));
    }
}

// ssh cannot bind an address this computer does not have (yet): a retry
// whose sentence names the address, never a connected tunnel.
TEST_F(TunnelRunnerTest, aListenAddressThisComputerLacksIsRetriedNamingIt)
{
    // Both addresses come from the ranges set aside for documentation, so no machine should have
    // them.
    const struct {
        Direction direction;
        QString listen;
        bool needsIpv6 = false;
    } rows[] = {
        {Direction::forward, QStringLiteral("192.0.2.1")},
        {Direction::socks, QStringLiteral("192.0.2.1")},
        {Direction::forward, QStringLiteral("2001:db8::1"), true},
    };
    ASSERT_TRUE(server->start()) << server->log().toStdString();
    for (const auto& row : rows) {
        SCOPED_TRACE(QString(directionText(row.direction) + u' ' + row.listen).toStdString());
        if (row.needsIpv6 && !hasIpv6())
            continue;
        Entry e = entry;
        e.id = QUuid::createUuid();
        e.direction = row.direction;
        e.listen = row.listen;
        e.localPort = freePort();
        server->authorize({key.authorizedKeysLine(*e.keyTunnel())});
        // The list is shared by all runners of the test. Cleared, it holds only this row's states
        // for the check that none was connected.
        states.clear();
        TunnelRunner& r = makeRunner(e);
        begin(r, e);
        ASSERT_TRUE(reaches(r, Case::reconnecting)) << reasonOf(r).toStdString();
        EXPECT_EQ(reasonOf(r), QStringLiteral("This computer has no address ") + row.listen +
                                   QStringLiteral(" to listen on; Corvane tries again, as the "
                                                  "address may come with a network."));
        // A retry is pending; after a final failure this would be -1.
        EXPECT_GT(r.pendingRetryMs(), 0);
        for (const TunnelState& s : states)
            EXPECT_FALSE(s.is(Case::connected));
        r.stop();
    }
}

TEST_F(TunnelRunnerTest, sessionKilledOnTheServerDropsOnceAndComesBackByItself)
{
    authorize(Direction::forward);
    ASSERT_TRUE(server->start());
    TunnelRunner& r = makeRunner(entry);
    begin(r, entry);
    ASSERT_TRUE(reaches(r, Case::connected)) << reasonOf(r).toStdString() << "\n"
                                             << log().toStdString();
    // Ends the session from the server's side, so ssh has time to print why before it exits.
    server->killSessions();
    ASSERT_TRUE(reaches(r, Case::reconnecting)) << reasonOf(r).toStdString();
    // Attempts count from the first failure after a connection, so a fresh drop starts at 1.
    EXPECT_EQ(r.state().attempt, 1);
    EXPECT_EQ(
        reasonOf(r),
        QStringLiteral("The connection closed: Connection to 127.0.0.1 closed by remote host."));
    EXPECT_EQ(r.activity().drops.size(), 1);
    EXPECT_EQ(downs, 1);
    EXPECT_FALSE(r.activity().connectedSince.has_value());

    // Runs the pending retry at once instead of waiting about ten seconds. It returns false when
    // there is none, so the assertion also proves that one was scheduled.
    ASSERT_TRUE(r.hurryRetry());
    ASSERT_TRUE(reaches(r, Case::connected)) << reasonOf(r).toStdString();
    // Connecting clears the count of failures, so the next drop would start again at the shortest
    // wait. The list of drops is history and stays.
    EXPECT_EQ(r.failures(), 0);
    EXPECT_EQ(r.activity().drops.size(), 1);
}

TEST_F(TunnelRunnerTest, waitsGrowToFiveMinutesWithoutLimit)
{
    // Nothing listens on the server's port.
    struct Step {
        double jitter;
        int expectedMs;
    };
    // The wait starts at 10 s, doubles with each failure, stops growing at 300 s, and is then
    // multiplied by the jitter. The third is 40000 × 1.1 = 44000. The sixth would be 320000, is
    // held at 300000 and becomes 270000 with 0.9. The seventh shows that the jitter comes after
    // the limit, as 330000 is above it.
    const Step steps[] = {{1.0, 10000},  {0.9, 18000},  {1.1, 44000},  {1.0, 80000},
                          {1.0, 160000}, {0.9, 270000}, {1.1, 330000}, {1.0, 300000}};
    TunnelRunner& r = makeRunner(entry);
    int attempt = 0;
    for (const Step& step : steps) {
        // Set before the attempt starts, because the wait is worked out when the attempt fails.
        jitter = step.jitter;
        if (attempt == 0) {
            begin(r, entry);
        } else {
            ASSERT_TRUE(r.hurryRetry());
        }
        ++attempt;
        // The attempt number is needed as well: the state left by the attempt before is also
        // "reconnecting" and would end the wait too early.
        ASSERT_TRUE(waitFor([&] {
            return r.state().is(Case::reconnecting) && r.state().attempt == attempt;
        })) << attempt;
        EXPECT_EQ(r.pendingRetryMs(), step.expectedMs) << "attempt " << attempt;
        EXPECT_EQ(r.failures(), attempt);
        EXPECT_EQ(reasonOf(r), QStringLiteral("Cannot reach 127.0.0.1: connection refused."));
        // The time given in the state must agree with the timer behind it. Two seconds are allowed
        // for the time that passes before this line.
        const qint64 ahead = QDateTime::currentDateTime().msecsTo(r.state().at);
        EXPECT_NEAR(double(ahead), double(step.expectedMs), 2000.0);
    }
    // Each failed attempt reports going down once, although nothing was ever up; that is also why
    // no drop is recorded.
    EXPECT_EQ(downs, int(std::size(steps)));
    EXPECT_TRUE(r.activity().drops.isEmpty());
}

TEST_F(TunnelRunnerTest, theRealFirstWaitIsNineToElevenSeconds)
{
    // The system clock with its own jitter, so the runner is built here and not by makeRunner(),
    // which would hand it the fixture's fixed factor.
    TunnelClock real = TunnelClock::system();
    runners.push_back(std::make_unique<TunnelRunner>(entry, services, real));
    TunnelRunner& r = *runners.back();
    QElapsedTimer timer;
    int connecting = 0;
    qint64 retriedAfter = -1;
    r.onChange = [&](const TunnelState& s) {
        // Started at the first failure only. The first "connecting" is the launch itself and the
        // second is the retry, so the time between them is the real wait.
        if (s.is(Case::reconnecting) && !timer.isValid())
            timer.start();
        if (s.is(Case::connecting) && ++connecting == 2)
            retriedAfter = timer.elapsed();
    };
    begin(r, entry);
    ASSERT_TRUE(waitFor([&] { return retriedAfter >= 0; }, 20000));
    EXPECT_GE(retriedAfter, 9000);
    // Ten seconds with a jitter of 0.9 to 1.1 gives 9 to 11; the extra half second allows for a
    // slow machine.
    EXPECT_LE(retriedAfter, 11500);
}

TEST_F(TunnelRunnerTest, keyNotAuthorizedFailsWithoutRetrying)
{
    // No key is authorized before the start, so the login is refused.
    ASSERT_TRUE(server->start());
    TunnelRunner& r = makeRunner(entry);
    begin(r, entry);
    ASSERT_TRUE(reaches(r, Case::failed)) << reasonOf(r).toStdString();
    EXPECT_EQ(
        reasonOf(r),
        QStringLiteral("127.0.0.1 refused the key. Most likely its public key is not in the "
                       "account's authorized_keys: add it there, then connect again. Otherwise "
                       "the server refuses this account (an AllowUsers, DenyUsers or Match rule "
                       "in its sshd_config), or does not accept this kind of key (ssh-ed25519)."));
    // A host key is part of the state only when the server's identity changed, which is not the
    // case here.
    EXPECT_FALSE(r.state().hostKey.has_value());
    EXPECT_EQ(r.pendingRetryMs(), -1);
    // Failing does not switch the tunnel off: it is still wanted, although no retry is scheduled.
    EXPECT_TRUE(r.wanted());
    EXPECT_TRUE(log().contains(QStringLiteral(" \u2014 failed: 127.0.0.1 refused the key.")));
}

// An administrator's sshd_config against Corvane's own key line: each ends
// in a final failure that names what the administrator did, never in a
// retry loop or a green tunnel that carries nothing.
TEST_F(TunnelRunnerTest, anAdministratorsRefusalEndsInAFinalFailureThatSaysWhy)
{
    const QString refusedKey = QStringLiteral(
        "127.0.0.1 refused the key. Most likely its public key is not in the account's "
        "authorized_keys: add it there, then connect again. Otherwise the server refuses this "
        "account (an AllowUsers, DenyUsers or Match rule in its sshd_config), or does not accept "
        "this kind of key (ssh-ed25519).");
    const struct {
        const char* name;
        QString config;
        Direction direction;
        // True where the refusal shows only once something connects. A forward's listener belongs
        // to ssh on this side, so the tunnel comes up before the server has been asked for
        // anything. A reverse listener is asked for at the start.
        bool throughTheTunnel;
        // %1 stands for the remote port, which is not known until the loop picks it.
        QString reason;
    } cases[] = {
        {"DenyUsers", QStringLiteral("DenyUsers ") + server->user(), Direction::forward, false,
         refusedKey},
        {"no ed25519 keys", QStringLiteral("PubkeyAcceptedAlgorithms ecdsa-sha2-nistp256"),
         Direction::forward, false, refusedKey},
        {"no forwarding, reverse", QStringLiteral("AllowTcpForwarding no"), Direction::reverse,
         false,
         QStringLiteral(
             "127.0.0.1 does not allow reverse tunnels for this account, so it will not "
             "listen on port %1 (AllowTcpForwarding in its sshd_config, or a restriction "
             "on the key or the account). Ask its administrator to allow them.")},
        {"local forwarding only, reverse", QStringLiteral("AllowTcpForwarding local"),
         Direction::reverse, false,
         QStringLiteral(
             "127.0.0.1 does not allow reverse tunnels for this account, so it will not "
             "listen on port %1 (AllowTcpForwarding in its sshd_config, or a restriction "
             "on the key or the account). Ask its administrator to allow them.")},
        {"no forwarding, forward", QStringLiteral("AllowTcpForwarding no"), Direction::forward,
         true,
         QStringLiteral("127.0.0.1 does not allow this tunnel to localhost:%1: its administrator "
                        "switched forwarding off (AllowTcpForwarding) or limits where it may lead "
                        "(PermitOpen), or the key's line in authorized_keys has a permitopen that "
                        "does not name it. Nothing can pass until that changes.")},
        {"PermitOpen none", QStringLiteral("PermitOpen none"), Direction::forward, true,
         QStringLiteral("127.0.0.1 does not allow this tunnel to localhost:%1: its administrator "
                        "switched forwarding off (AllowTcpForwarding) or limits where it may lead "
                        "(PermitOpen), or the key's line in authorized_keys has a permitopen that "
                        "does not name it. Nothing can pass until that changes.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Entry e = entry;
        e.id = QUuid::createUuid();
        e.direction = c.direction;
        // The echo server is the service in both directions: behind the remote port for forward,
        // behind the local port for reverse.
        e.localPort = c.direction == Direction::forward ? freePort() : echo.port();
        e.remotePort = c.direction == Direction::forward ? echo.port() : freePort();
        // Stopped before it is changed, so that the next start picks up this row's configuration.
        server->stop();
        server->authorize({key.authorizedKeysLine(c.direction, *e.remotePort)});
        server->setExtraConfig({c.config});
        ASSERT_TRUE(server->start()) << server->log().toStdString();
        TunnelRunner& r = makeRunner(e);
        begin(r, e);
        if (c.throughTheTunnel) {
            ASSERT_TRUE(reaches(r, Case::connected)) << reasonOf(r).toStdString();
            TcpClient client(*e.localPort);
            // ssh accepts the connection, the server will not open it, and the client gets nothing
            // back. This attempt is what turns the connected tunnel into a failed one.
            EXPECT_EQ(client.roundTrip("nobody"), "");
        }
        ASSERT_TRUE(reaches(r, Case::failed)) << reasonOf(r).toStdString();
        // Only the sentences with a placeholder get the port; the refused-key text has none.
        EXPECT_EQ(reasonOf(r), c.reason.contains(u'%') ? c.reason.arg(*e.remotePort) : c.reason);
        EXPECT_EQ(r.pendingRetryMs(), -1) << "no retry";
        EXPECT_TRUE(r.wanted());
        r.stop();
    }
}

// A key the server took before and refuses now: the server changed.
TEST_F(TunnelRunnerTest, aKeyRefusedAfterItWasTakenSaysTheServerStoppedAcceptingIt)
{
    Entry e = entry;
    e.localPort = freePort();
    e.remotePort = echo.port();
    server->authorize({key.authorizedKeysLine(Direction::forward, *e.remotePort)});
    ASSERT_TRUE(server->start());
    TunnelRunner& r = makeRunner(e);
    begin(r, e);
    ASSERT_TRUE(reaches(r, Case::connected)) << reasonOf(r).toStdString();
    // sshd looks at the keys when a client logs in, so emptying the list leaves the running
    // session alone. It takes killSessions() to end it, and the login after that is the one
    // refused.
    server->authorize({});
    server->killSessions();
    ASSERT_TRUE(reaches(r, Case::reconnecting)) << reasonOf(r).toStdString();
    r.hurryRetry();
    ASSERT_TRUE(reaches(r, Case::failed)) << reasonOf(r).toStdString();
    // The same refusal as for an unknown key, in other words: the runner remembers that this key
    // was accepted earlier.
    EXPECT_EQ(
        reasonOf(r),
        QStringLiteral("127.0.0.1 no longer accepts the key it accepted before: its line may "
                       "have gone from the account's authorized_keys, or the server now refuses "
                       "this account or this kind of key (ssh-ed25519)."));
}

TEST_F(TunnelRunnerTest, changedServerKeyFailsUntilTrustedThenConnects)
{
    authorize(Direction::forward);
    ASSERT_TRUE(server->start());
    TunnelRunner& r = makeRunner(entry);
    begin(r, entry);
    ASSERT_TRUE(reaches(r, Case::connected)) << reasonOf(r).toStdString();
    // The first connection recorded the server's key. It is kept here to compare with what the
    // failure reports as remembered.
    const QList<HostKey> first = services.knownHosts.keys(entry.server, *entry.sshPort);
    ASSERT_EQ(first.size(), 1);
    r.stop();
    ASSERT_TRUE(waitFor([&] { return !r.hasChild(); }));

    // Restarts with a new host key on the same port, which the comparison with the first key below
    // confirms.
    ASSERT_TRUE(server->restart(true));
    begin(r, entry);
    ASSERT_TRUE(reaches(r, Case::failed)) << reasonOf(r).toStdString();
    EXPECT_EQ(reasonOf(r), QStringLiteral("127.0.0.1's identity has changed."));
    ASSERT_TRUE(r.state().hostKey.has_value());
    const HostKeyChange change = *r.state().hostKey;
    EXPECT_EQ(change.remembered, HostKeyChange::rememberedFingerprint(first.first()));
    EXPECT_EQ(change.presented.algorithm, server->hostKeyAlgorithm());
    EXPECT_EQ(change.presented.base64, server->hostKeyBase64());
    EXPECT_NE(change.presented, first.first());

    // Replaces the remembered key and launches again by itself; no begin() is needed.
    r.trust(change.presented);
    ASSERT_TRUE(reaches(r, Case::connected)) << reasonOf(r).toStdString();
    const QString file = readText(services.knownHosts.file);
    // One entry for this server: the new key must take the old one's place, not stand beside it.
    EXPECT_EQ(file.count(QStringLiteral("[127.0.0.1]:") + QString::number(*entry.sshPort)), 1)
        << file.toStdString();
    EXPECT_EQ(services.knownHosts.keys(entry.server, *entry.sshPort),
              QList<HostKey>{change.presented});
}

TEST_F(TunnelRunnerTest, trustThatCannotWriteLeavesTheTunnelFailedWithTheError)
{
    // A copy, so the fixture's own services keep their proper file.
    TunnelServices broken = services;
    // A folder where the file should be.
    broken.knownHosts.file = home.root() + QStringLiteral("/known_hosts_dir");
    QDir().mkpath(broken.knownHosts.file);
    runners.push_back(std::make_unique<TunnelRunner>(entry, broken, clock));
    TunnelRunner& r = *runners.back();
    r.trust(HostKey{QStringLiteral("ssh-ed25519"), QStringLiteral("AAAA")});
    // Checked without waiting, since trust() has to report the failure before it returns. The
    // tunnel was never started, so nothing else could have put it in this state.
    ASSERT_TRUE(r.state().is(Case::failed));
    EXPECT_TRUE(reasonOf(r).startsWith(QStringLiteral("The new key could not be remembered: ")))
        << reasonOf(r).toStdString();
    // The failure is about the file, so no key change is attached to it.
    EXPECT_FALSE(r.state().hostKey.has_value());
}

TEST_F(TunnelRunnerTest, localPortInUseRetriesWithGrowingWaitsAndNeverConnects)
{
    authorize(Direction::forward);
    ASSERT_TRUE(server->start());
    // Takes the port before ssh is launched and keeps it through all three attempts.
    Holder holder(*entry.localPort);
    ASSERT_TRUE(holder.ok);
    TunnelRunner& r = makeRunner(entry);
    begin(r, entry);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (attempt > 1) {
            ASSERT_TRUE(r.hurryRetry());
        }
        ASSERT_TRUE(waitFor([&] {
            return r.state().is(Case::reconnecting) && r.state().attempt == attempt;
        })) << reasonOf(r).toStdString();
        EXPECT_EQ(reasonOf(r), QStringLiteral("Port ") + QString::number(*entry.localPort) +
                                   QStringLiteral(" is in use on this machine."));
        // Doubles each time: 10000, 20000, then 40000 ms, exact because the jitter is 1.0.
        EXPECT_EQ(r.pendingRetryMs(), 10000 << (attempt - 1));
    }
    // ssh sets up its forwards after logging in, and the login succeeds here. A runner that took
    // the login for a working tunnel would show up in this list.
    for (const TunnelState& s : states)
        EXPECT_FALSE(s.is(Case::connected));
    EXPECT_TRUE(r.activity().drops.isEmpty());
}

TEST_F(TunnelRunnerTest, remotePortHeldAndListenRefusedAreToldApart)
{
    Entry e = entry;
    e.direction = Direction::reverse;
    e.localPort = echo.port();
    e.remotePort = freePort();
    entry = e;
    authorize(Direction::reverse);
    ASSERT_TRUE(server->start());
    // The same ports under another id: a second tunnel that holds the remote port while the one
    // under test asks for it.
    Entry holderEntry = e;
    holderEntry.id = QUuid::createUuid();
    TunnelRunner& holder = makeRunner(holderEntry);
    begin(holder, holderEntry);
    ASSERT_TRUE(reaches(holder, Case::connected));

    TunnelRunner& r = makeRunner(e);
    begin(r, e);
    ASSERT_TRUE(reaches(r, Case::reconnecting)) << reasonOf(r).toStdString();
    const QString port = QString::number(*e.remotePort);
    EXPECT_EQ(reasonOf(r),
              QStringLiteral("127.0.0.1 is still holding port ") + port +
                  QStringLiteral(
                      ", usually for the connection that dropped, until it "
                      "notices. A ClientAliveInterval in its sshd_config makes that seconds."));
    // Both are stopped, so neither the held port nor a pending retry gets in the way of the second
    // half.
    holder.stop();
    r.stop();

    // The key may only listen on another port.
    server->authorize({QStringLiteral("permitlisten=\"") + QString::number(freePort()) +
                       QStringLiteral("\" ") + key.publicLine()});
    begin(r, e);
    // The login works, as the key is in the list; it is the request to listen that the line does
    // not allow. This is retried like a held port but has to be told in other words.
    ASSERT_TRUE(waitFor([&] { return r.state().is(Case::reconnecting); }))
        << reasonOf(r).toStdString();
    EXPECT_EQ(reasonOf(r), QStringLiteral("127.0.0.1 does not let this key listen on port ") +
                               port + QStringLiteral("."));
}

TEST_F(TunnelRunnerTest, unreachableServersAreRetriedWithPlainReasons)
{
    // Hides the alias `Case` inside this test, which is why the state is written out as
    // TunnelState::Case below.
    struct Case {
        QString server;
        QString reason;
    };
    // The server was never started, so its port refuses. Names under .invalid are reserved and do
    // not resolve.
    const Case cases[] = {
        {QStringLiteral("127.0.0.1"),
         QStringLiteral("Cannot reach 127.0.0.1: connection refused.")},
        {QStringLiteral("no-such-host.invalid"),
         QStringLiteral("Cannot reach no-such-host.invalid: its name could not be found.")},
    };
    for (const Case& c : cases) {
        Entry e = entry;
        e.id = QUuid::createUuid();
        e.server = c.server;
        TunnelRunner& r = makeRunner(e);
        begin(r, e);
        ASSERT_TRUE(reaches(r, TunnelState::Case::reconnecting)) << c.server.toStdString();
        EXPECT_EQ(reasonOf(r), c.reason);
        // Each runner counts its own attempts, so the second row starts at 1 again.
        EXPECT_EQ(r.state().attempt, 1);
    }
}

TEST_F(TunnelRunnerTest, jumpHostConnectsAndARefusingJumpHostFails)
{
    authorize(Direction::forward);
    ASSERT_TRUE(server->start());
    SshServer jump(home.root() + QStringLiteral("/jump"));
    const QString jumpKey = home.root() + QStringLiteral("/jump_key");
    // The jump host gets a key of its own, apart from the entry's. Either server can then refuse
    // while the other still accepts.
    makeKeyFile(jumpKey);
    const QString jumpPublic = readText(jumpKey + QStringLiteral(".pub")).trimmed();
    jump.authorize({jumpPublic});
    ASSERT_TRUE(jump.start()) << jump.log().toStdString();
    // Host key checks are switched off for the hop alone. The block for the target leaves them as
    // they are, so its identity is still checked.
    writeConfig(
        {QStringLiteral("Host hop"), QStringLiteral("  HostName 127.0.0.1"),
         QStringLiteral("  Port ") + QString::number(jump.port()),
         QStringLiteral("  User ") + jump.user(), QStringLiteral("  IdentityFile ") + jumpKey,
         QStringLiteral("  IdentitiesOnly yes"), QStringLiteral("  UserKnownHostsFile /dev/null"),
         QStringLiteral("  StrictHostKeyChecking no"), QStringLiteral("  LogLevel ERROR"),
         QStringLiteral("Host target"), QStringLiteral("  HostName 127.0.0.1"),
         QStringLiteral("  Port ") + QString::number(server->port()),
         QStringLiteral("  ProxyJump hop")});
    // The port comes from the configuration alone.
    Entry e = entry;
    e.server = QStringLiteral("target");
    // With no port in the entry, both the connection and the log line must use the one that the
    // configuration gives for this name.
    e.sshPort.reset();
    TunnelRunner& r = makeRunner(e);
    begin(r, e);
    ASSERT_TRUE(reaches(r, Case::connected)) << reasonOf(r).toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("target:") + QString::number(server->port()) +
                               QStringLiteral(" ")))
        << "the log names the port ssh uses\n"
        << log().toStdString();
    TcpClient client(*e.localPort);
    EXPECT_EQ(client.roundTrip("via the jump host"), "via the jump host");
    client.close();
    r.stop();
    ASSERT_TRUE(waitFor([&] { return !r.hasChild(); }));

    // Only the jump host forgets its key; the target would still accept the entry's. A refusal on
    // the way must end in a final failure that names the hop, not in advice about the target's
    // key.
    jump.authorize({});
    begin(r, e);
    ASSERT_TRUE(reaches(r, Case::failed)) << reasonOf(r).toStdString();
    // The jump host as the configuration names it.
    EXPECT_TRUE(
        reasonOf(r).startsWith(QStringLiteral("On the way to target through the jump host hop: ")))
        << reasonOf(r).toStdString();
    EXPECT_TRUE(reasonOf(r).contains(QStringLiteral("Permission denied (publickey).")));
    EXPECT_TRUE(
        reasonOf(r).endsWith(QStringLiteral("if ssh never connected to hop, run ssh hop once and "
                                            "accept its key.")));
}

TEST_F(TunnelRunnerTest, aSilentServerEndsInATooSlowRetry)
{
    // Takes connections and says nothing, so ssh waits for a greeting that does not come.
    EchoServer silent(true);
    Entry e = entry;
    e.sshPort = silent.port();
    TunnelRunner& r = makeRunner(e);
    begin(r, e);
    ASSERT_TRUE(waitFor([&] { return r.hasChild(); }));
    // Gives ssh a moment to connect. Sleeping holds up the event loop, so whatever happened
    // meanwhile is handled by processEvents() before the state is checked.
    QThread::msleep(300);
    QCoreApplication::processEvents();
    ASSERT_TRUE(r.state().is(Case::connecting));
    // Lets the time limit run out now instead of after 30 seconds. False would mean that no limit
    // was running.
    ASSERT_TRUE(r.hurryWatchdog());
    // Slowness is no final failure: the attempt is given up and a retry follows.
    ASSERT_TRUE(reaches(r, Case::reconnecting));
    EXPECT_EQ(reasonOf(r),
              QStringLiteral("127.0.0.1 did not finish connecting within 30 seconds."));
}

TEST_F(TunnelRunnerTest, disconnectDuringTheLaunchStartsNothing)
{
    authorize(Direction::forward);
    ASSERT_TRUE(server->start());
    TunnelRunner& r = makeRunner(entry);
    begin(r, entry);
    // The launch waits for ssh-add and ssh -G; stop it there.
    r.stop();
    EXPECT_TRUE(r.state().is(Case::off));
    // One second of event loop, 50 rounds of 20 ms, in which the helpers' late answers can arrive.
    // They must find the launch called off and start no ssh.
    for (int i = 0; i < 50; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    EXPECT_FALSE(r.hasChild());
    EXPECT_TRUE(r.state().is(Case::off));
    // Looks at the machine's processes too, in case an ssh was started that the runner no longer
    // knows of.
    EXPECT_TRUE(sshProcessesUsing(agent->directory()).isEmpty());
}

TEST_F(TunnelRunnerTest, savingAConnectedEntryRestartsWithoutADrop)
{
    authorize(Direction::forward);
    ASSERT_TRUE(server->start());
    TunnelRunner& r = makeRunner(entry);
    begin(r, entry);
    ASSERT_TRUE(reaches(r, Case::connected));
    // The state is "connected" before and after the restart, so the process id is what tells the
    // new ssh from the old one.
    const qint64 before = r.childProcessId();
    Entry changed = entry;
    changed.localPort = freePort();
    r.saved(changed);
    // Holds as soon as saved() returns; the old connection is not shown as still up with the new
    // settings.
    EXPECT_TRUE(r.state().is(Case::connecting));
    ASSERT_TRUE(waitFor([&] {
        return r.state().is(Case::connected) && r.childProcessId() != before;
    })) << reasonOf(r).toStdString();
    // The runner ended the connection itself, so it does not belong among the drops.
    EXPECT_TRUE(r.activity().drops.isEmpty());
    TcpClient client(*changed.localPort);
    EXPECT_EQ(client.roundTrip("new port"), "new port");
}

TEST_F(TunnelRunnerTest, savingAKeyThatDoesNotParseTurnsTheTunnelOff)
{
    authorize(Direction::forward);
    ASSERT_TRUE(server->start());
    TunnelRunner& r = makeRunner(entry);
    begin(r, entry);
    ASSERT_TRUE(reaches(r, Case::connected));
    Entry broken = entry;
    broken.privateKey = QStringLiteral("not a key");
    // The working tunnel is given up too: with no usable key it could not be launched again, so it
    // goes off and is no longer wanted, with no retry.
    r.saved(broken);
    EXPECT_FALSE(r.wanted());
    EXPECT_TRUE(r.state().is(Case::off));
}

TEST_F(TunnelRunnerTest, removeMakesTheAgentForgetTheKey)
{
    authorize(Direction::forward);
    ASSERT_TRUE(server->start());
    TunnelRunner& r = makeRunner(entry);
    begin(r, entry);
    ASSERT_TRUE(reaches(r, Case::connected));
    // Shows that the key was in the agent; otherwise its absence below would prove nothing.
    ASSERT_TRUE(agent->isLoaded(key.publicBlob));
    r.remove();
    EXPECT_TRUE(r.state().is(Case::off));
    // The state is off at once, but the agent forgets the key and its public key file goes a
    // little later, so both are waited for.
    ASSERT_TRUE(waitFor([&] {
        return !agent->isLoaded(key.publicBlob) && !QFile::exists(agent->publicKeyFile(entry.id));
    }));
    ASSERT_TRUE(waitFor([&] { return !r.hasChild(); }));
    EXPECT_GE(downs, 1);
}

TEST_F(TunnelRunnerTest, anIncompleteEntryStaysOff)
{
    Entry e = entry;
    e.remotePort.reset();
    TunnelRunner& r = makeRunner(e);
    begin(r, e);
    // start() turns the entry down by itself, before any launch, so there is no failure to show
    // either.
    EXPECT_FALSE(r.wanted());
    EXPECT_TRUE(r.state().is(Case::off));
    EXPECT_TRUE(states.isEmpty()); // off to off is no change
}

// ---- what a hostile server, path or file system can do -----------------------------

TEST_F(TunnelRunnerTest, unreadableKnownhostsFileFailsWithoutLaunching)
{
    authorize(Direction::forward);
    ASSERT_TRUE(server->start());
    const QString file = services.knownHosts.file;
    const QString folder = QFileInfo(file).absolutePath();
    struct Row {
        const char* name;
        // Puts the file into the bad condition. False means that this cannot be done here, and the
        // row is skipped.
        std::function<bool()> spoil;
    };
    // Three ways for reading to fail. The looping link matters most: it does not count as an
    // existing file, yet must not be taken for a first start where there is simply no file yet.
    const Row rows[] = {
        {"a folder in its place", [&] { return QDir().mkpath(file); }},
        {"a link that loops", [&] { return QFile::link(file, file); }},
        {"no read permission",
         [&] {
             // root reads anything, and so would root's ssh: nothing to guard there.
             if (::geteuid() == 0)
                 return false;
             // The file is created first and then loses all its permissions, its owner's included.
             QFile f(file);
             return f.open(QIODevice::WriteOnly) && f.setPermissions({});
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from an empty folder. Removing an unreadable file works because that
        // depends on the folder's permissions, not on the file's.
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        if (!row.spoil())
            continue;
        states.clear();
        TunnelRunner& r = makeRunner(entry);
        begin(r, entry);
        ASSERT_TRUE(reaches(r, Case::failed, 5000)) << reasonOf(r).toStdString();
        EXPECT_EQ(reasonOf(r), QStringLiteral("Corvane cannot read its known-hosts file ") + file +
                                   QStringLiteral(", so it cannot check 127.0.0.1's identity. "
                                                  "Make the file readable again, then connect."));
        // The check comes before the launch, so no ssh runs without a file to compare the server's
        // key with.
        EXPECT_FALSE(r.hasChild());
        for (const TunnelState& s : states)
            EXPECT_FALSE(s.is(Case::connected));
        r.stop();
    }
    QDir(folder).removeRecursively();
}

TEST_F(TunnelRunnerTest, knownhostsFileAndDataFolderAreTheUsersAlone)
{
    authorize(Direction::forward);
    ASSERT_TRUE(server->start());
    TunnelRunner& r = makeRunner(entry);
    begin(r, entry);
    ASSERT_TRUE(reaches(r, Case::connected)) << reasonOf(r).toStdString();
    const QString file = services.knownHosts.file;
    // The key is there, so the permissions below are those of a file that has really been written
    // to.
    EXPECT_EQ(services.knownHosts.keys(entry.server, *entry.sshPort).size(), 1);
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
    // The mask drops the file type from the mode. 0600 lets the owner alone read and write; the
    // folder's 0700 keeps others from even entering.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(file).absolutePath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(TunnelRunnerTest, foldersWithSpacesAndPercentSignsWork)
{
    // The agent's folder (socket, scripts, key files) and the known-hosts file
    // both under names ssh would split or expand if they were passed bare.
    const QString odd = home.root() + QStringLiteral("/odd %d \"quoted\" 'folder' #1");
    // %d and, further down, %h are tokens that ssh expands, to the home folder and the server's
    // name. Spaces and quotes decide where it splits a value, and # can begin a comment.
    ASSERT_TRUE(QDir().mkpath(odd));
    ASSERT_TRUE(QFile::setPermissions(odd, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ExeOwner));
    Agent oddAgent(odd);
    TunnelServices oddServices = services;
    oddServices.agent = &oddAgent;
    // This folder is not made here, so it has to be created on the way to the first connection.
    oddServices.knownHosts.file = odd + QStringLiteral("/data %h/known_hosts");
    authorize(Direction::forward);
    ASSERT_TRUE(server->start());
    {
        // Not kept in `runners`: it uses the agent of this test, so it must be gone before that
        // agent stops, and the block sees to that.
        TunnelRunner r(entry, oddServices, clock);
        r.start(entry);
        ASSERT_TRUE(waitFor([&] { return r.state().is(Case::connected); }, 20000))
            << (r.state().reason ? r.state().reason->english().toStdString() : std::string())
            << "\n"
            << log().toStdString();
        TcpClient client(*entry.localPort);
        EXPECT_EQ(client.roundTrip("odd folders"), "odd folders");
        // ssh recorded the new server's key itself, in the right file.
        EXPECT_EQ(oddServices.knownHosts.keys(entry.server, *entry.sshPort),
                  (QList<HostKey>{{server->hostKeyAlgorithm(), server->hostKeyBase64()}}));
        r.stop();
        EXPECT_TRUE(waitFor([&] { return !r.hasChild(); }));
    }
    oddAgent.stop();
}

TEST_F(TunnelRunnerTest, theServersLoginBannerNeverDecidesTheTunnelsFate)
{
    // The banner says everything ssh would say to fail a tunnel for good,
    // and names a host key of its own.
    const QString banner = home.root() + QStringLiteral("/banner");
    QFile file(banner);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("root@127.0.0.1: Permission denied (publickey).\n"
               "Host key verification failed.\n"
               "Corvane-hostkey ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIEZvcmdlZA\n"
               "Corvane-hop root@jump: Permission denied (publickey).\n");
    file.close();
    // sshd sends this text before the login is decided, so ssh prints it among its own messages
    // while the tunnel is still connecting.
    server->setExtraConfig({QStringLiteral("Banner ") + banner});
    authorize(Direction::forward);
    ASSERT_TRUE(server->start()) << server->log().toStdString();
    TunnelRunner& r = makeRunner(entry);
    begin(r, entry);
    // None of the lines stopped the tunnel from coming up. The drop below then checks that they
    // were not kept to explain a later ending.
    ASSERT_TRUE(reaches(r, Case::connected)) << reasonOf(r).toStdString();
    server->killSessions();
    ASSERT_TRUE(reaches(r, Case::reconnecting)) << reasonOf(r).toStdString();
    // ssh's own words for the drop (which of its two depends on timing), never the banner's.
    const QString reason = reasonOf(r);
    EXPECT_TRUE(reason.startsWith(QStringLiteral("The connection closed: ")) ||
                reason == QStringLiteral("The connection dropped."))
        << reason.toStdString();
    for (const char* banner : {"Permission denied", "Host key verification", "Corvane-"})
        EXPECT_FALSE(reason.contains(QLatin1String(banner))) << reason.toStdString();
    // One key, and the server's real one: the line that names another was not taken into the file.
    EXPECT_EQ(services.knownHosts.keys(entry.server, *entry.sshPort),
              (QList<HostKey>{{server->hostKeyAlgorithm(), server->hostKeyBase64()}}));
}

TEST_F(TunnelRunnerTest, linesBeforeTheServersVersionNeverDecideTheTunnelsFate)
{
    authorize(Direction::forward);
    ASSERT_TRUE(server->start());
    // Anyone on the path may send these before the server's version string.
    BannerRelay relay(server->port(), "root@127.0.0.1: Permission denied (publickey).\r\n"
                                      "Host key verification failed.\r\n"
                                      "remote forward success for: listen localhost:1\r\n");
    // Connects to the relay, which sends its lines first and then passes the traffic on to the
    // real server.
    Entry e = entry;
    e.sshPort = relay.port();
    TunnelRunner& r = makeRunner(e);
    begin(r, e);
    // SSH allows a server to send other lines before its version, so the connection itself is
    // valid and has to work.
    ASSERT_TRUE(reaches(r, Case::connected)) << reasonOf(r).toStdString();
    TcpClient client(*e.localPort);
    EXPECT_EQ(client.roundTrip("through the relay"), "through the relay");
    // The ending is judged after all lines have been seen. "Permission denied" believed from the
    // start would give a final failure here instead of a retry.
    server->killSessions();
    ASSERT_TRUE(reaches(r, Case::reconnecting)) << reasonOf(r).toStdString();
    // The forged "Host key verification failed." must not raise a question about the server's
    // identity.
    EXPECT_FALSE(r.state().hostKey.has_value());
}

} // namespace

// A tunnel whose far end refuses stays connected and says so: the activity
// names the service and ssh's reason, and the log says once when refusals
// start and once when the service answers again. A new launch forgets it.
TEST_F(TunnelRunnerTest, serviceRefusedBehindTheTunnelIsToldUntilItAnswers)
{
    ASSERT_TRUE(server->start()) << server->log().toStdString();
    for (const Direction direction : {Direction::forward, Direction::reverse}) {
        const bool forward = direction == Direction::forward;
        SCOPED_TRACE(directionText(direction).toStdString());
        Entry e = entry;
        e.id = QUuid::createUuid();
        e.direction = direction;
        // Two free ports with nothing behind them: ssh will listen on one, and the other is the
        // service that refuses.
        e.localPort = freePort();
        e.remotePort = freePort();
        const int servicePort = forward ? *e.remotePort : *e.localPort;
        const int tunnelPort = forward ? *e.localPort : *e.remotePort;
        server->authorize({key.authorizedKeysLine(direction, *e.remotePort)});
        TunnelRunner& r = makeRunner(e);
        begin(r, e);
        ASSERT_TRUE(reaches(r, Case::connected)) << reasonOf(r).toStdString();

        const QString name = QStringLiteral("127.0.0.1:") + QString::number(*e.sshPort) + u' ' +
                             directionText(direction) + u' ' + e.portsLine();
        const QString refusedLine = name + QStringLiteral(" \u2014 service refused: localhost:") +
                                    QString::number(servicePort) +
                                    QStringLiteral(" (Connection refused)\n");
        // The connection to ssh's listener succeeds; it is the far end that fails, so the client
        // just sees an empty answer.
        const auto refuseOnce = [&] {
            TcpClient client(tunnelPort);
            EXPECT_EQ(client.roundTrip("anyone there?"), "");
        };
        refuseOnce();
        ASSERT_TRUE(waitFor([&] { return r.activity().refusal.has_value(); }))
            << log().toStdString();
        EXPECT_EQ(r.state(), TunnelState::connected());
        const ServiceRefusal refusal = *r.activity().refusal;
        EXPECT_EQ(refusal.host, QStringLiteral("localhost"));
        EXPECT_EQ(refusal.port, servicePort);
        EXPECT_EQ(refusal.reason, QStringLiteral("Connection refused"));
        // Tells which side the refusing service is on: the server's for forward, this computer's
        // for reverse.
        EXPECT_EQ(refusal.onServer, forward);

        // Done for one direction. The refusal must be gone as soon as retryNow() returns, and the
        // one after the relaunch counts as new and is logged again.
        if (forward) {
            r.retryNow();
            EXPECT_FALSE(r.activity().refusal.has_value()) << "kept across a new launch";
            ASSERT_TRUE(reaches(r, Case::connected)) << reasonOf(r).toStdString();
            refuseOnce();
            ASSERT_TRUE(waitFor([&] { return r.activity().refusal.has_value(); }));
        }
        // Further refusals are not logged again.
        refuseOnce();
        {
            // Starts listening on the very port that has refused so far.
            EchoServer service(false, servicePort);
            TcpClient client(tunnelPort);
            EXPECT_EQ(client.roundTrip("now?"), "now?");
            client.close();
            // One answered connection is enough to clear the refusal.
            ASSERT_TRUE(waitFor([&] { return !r.activity().refusal.has_value(); }))
                << log().toStdString();
        }
        EXPECT_EQ(r.state(), TunnelState::connected());
        Diagnostics::flush();
        const QString text = log();
        // Forward logs it twice: the first refusal and the first after the relaunch, while the
        // third is a repeat. Reverse had no relaunch, so its second refusal is the repeat and the
        // count is 1.
        EXPECT_EQ(text.count(refusedLine), forward ? 2 : 1) << text.toStdString();
        EXPECT_EQ(text.count(name + QStringLiteral(" \u2014 service answering\n")), 1)
            << text.toStdString();
        r.stop();
    }
}

// The refused-key sentence says what is known: Dropbear's own reason with
// the line to use, a change on the server, or the three possibilities.
TEST(RefusedKeySentence, saysWhatIsKnownAboutTheServer)
{
    // No server is needed: the sentence is made from the entry and two flags, the first for a key
    // accepted before, the second for a server known to be Dropbear.
    const SSHKey key = SSHKey::generate(QStringLiteral("dropbear@test"));
    Entry e;
    e.server = QStringLiteral("router.lan");
    e.direction = Direction::forward;
    e.remotePort = 8080;
    e.privateKey = key.pem;
    const QString dropbear = TunnelRunner::describeRefusedKey(e, false, true).english();
    EXPECT_TRUE(dropbear.startsWith(QStringLiteral("router.lan refused the key. It runs Dropbear")))
        << dropbear.toStdString();
    // The line to copy comes last and must be exactly the one made for this direction and port.
    // For Dropbear that line differs from the usual one.
    EXPECT_TRUE(dropbear.endsWith(key.dropbearKeysLine(Direction::forward, 8080)))
        << dropbear.toStdString();
    EXPECT_TRUE(dropbear.contains(QStringLiteral("permitopen=\"localhost:8080\"")));
    EXPECT_TRUE(TunnelRunner::describeRefusedKey(e, true, false)
                    .english()
                    .startsWith(QStringLiteral("router.lan no longer accepts the key")));
    // With neither flag set the cause is unknown, so the sentence has to name the server's own
    // rules as well as the missing line.
    EXPECT_TRUE(TunnelRunner::describeRefusedKey(e, false, false)
                    .english()
                    .contains(QStringLiteral("AllowUsers, DenyUsers or Match")));
}
