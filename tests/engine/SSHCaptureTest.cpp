// Runs the real /usr/bin/ssh with a tunnel's exact option set against a real
// sshd on loopback, in every situation the reader must tell apart, and checks
// what the reader makes of the fresh output. With CORVANE_WRITE_SAMPLES set
// to a folder it also writes each capture there (the kept samples in
// tests/data/ssh-output were made that way).
#include "SSHScenarios.h"
#include "engine/SSHCommand.h"
#include "platform/process/ChildProcess.h"
#include "ssh/Agent.h"
#include "ssh/KnownHosts.h"
#include "ssh/SSHConfig.h"
#include "support/BannerRelay.h"
#include "support/DropbearServer.h"
#include "support/EchoServer.h"
#include "support/IsolatedHome.h"
#include "support/Programs.h"
#include "support/SshServer.h"
#include "support/WebServer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Each parameter names a situation that scenario() sets up: the key line, the server's
// configuration and the entry. It then runs ssh through capture() and launch(), which gather the
// output in a Captured. The test body replays those lines from scratch, compares the result with
// what was seen live and lets judge() decide on the ending. The fixture's m_entry ties these steps
// together, because the judging and the sample header read the forwarding ports from it and not
// from the copy a scenario edits. For sshd, key lines and extra configuration are put in place
// before startAnd() starts it.
struct Captured {
    // The run's secret, as the runner hands it to the scripts.
    QString token;
    // Holds channel lines too, although launch() keeps those from the reader, so the replay gets
    // the output exactly as ssh gave it.
    QStringList lines;
    // Filled in by capture()'s exit handler. It is still 0 when launch() returned null, so 0 alone
    // does not show that ssh ran.
    int status = 0;
    // Turns true at the first line for which the live reader's read() returns true. The test
    // expects the replay to reach the same answer.
    bool established = false;
};

// Holds a TCP port on 127.0.0.1 for as long as it lives.
class PortHolder {
public:
    explicit PortHolder(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Lets bind() succeed while earlier connections on this port are still in TIME_WAIT.
        const int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // listen() is what makes the hold firm: on Linux, two sockets that both set SO_REUSEADDR
        // can be bound to one port until one of them listens. Nothing accepts connections here;
        // the port just has to be taken. When bind() fails, listen() is skipped and m_ok is false.
        m_ok = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
               ::listen(m_fd, 4) == 0;
    }
    ~PortHolder() { ::close(m_fd); }
    bool ok() const { return m_ok; }

private:
    int m_fd = -1;
    bool m_ok = false;
};

// GoogleTest builds a new fixture for each parameter, so m_dropbear, m_echoed and the changes a
// scenario makes to m_entry do not carry over to the next one.
class SSHCapture : public HomeTest, public ::testing::WithParamInterface<QString> {
protected:
    // Creates the server object but does not start it: its port and user are needed for the entry
    // now, while the key line and extra configuration differ by scenario and must come before the
    // start.
    void SetUp() override
    {
        m_server = std::make_unique<SshServer>(home.root() + QStringLiteral("/sshd"));
        m_agent = std::make_unique<Agent>(home.runtimeDir());
        m_known.file = home.dataHome() + QStringLiteral("/Corvane/known_hosts");
        m_config = home.root() + QStringLiteral("/ssh_config");
        // An empty list joins to an empty string, so the file holds a single newline. It gives the
        // lookup a configuration with no settings until a jump scenario replaces it.
        writeConfig({});
        m_key = SSHKey::generate(QStringLiteral("capture@corvane"));
        m_entry.id = QUuid::createUuid();
        m_entry.server = QStringLiteral("127.0.0.1");
        m_entry.sshPort = m_server->port();
        m_entry.user = m_server->user();
        // Both forwarding ports must be set here, because authorize(), writeSample() and the test
        // body dereference them without checking.
        m_entry.localPort = freePort();
        m_entry.remotePort = freePort();
        m_entry.privateKey = m_key.pem;
    }

    // The held tunnels were launched with the agent's socket and scripts, so they are stopped
    // before the agent.
    void TearDown() override
    {
        for (auto& child : m_holders)
            child->stop();
        m_agent->stop();
    }

    // Truncates, so each call replaces the whole configuration. A failed ASSERT leaves this helper
    // only; the calling function goes on.
    void writeConfig(const QStringList& lines)
    {
        QFile f(m_config);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    }

    // Takes the port from m_entry, not from the scenario's copy, so a changed remote port has to
    // be written back first. An extra option is joined on with a comma, which relies on the key
    // line already beginning with an option list.
    void authorize(Direction direction, const QString& extraOption = {})
    {
        QString line = m_key.authorizedKeysLine(direction, *m_entry.remotePort);
        if (!extraOption.isEmpty())
            line = extraOption + QLatin1Char(',') + line;
        m_server->authorize({line});
    }

    // Turns the agent's callback into a blocking call by running a local event loop. On failure
    // the test is marked failed and the returned path is empty.
    QString ensureKey()
    {
        QString pub;
        QEventLoop loop;
        bool answered = false;
        m_agent->ensure(m_key, m_entry.id, [&](Agent::Ensured result) {
            if (const auto* file = std::get_if<QString>(&result))
                pub = *file;
            else
                ADD_FAILURE() << std::get<Phrase>(result).english().toStdString();
            answered = true;
            loop.quit();
        });
        // The callback may already have run inside ensure(). A quit() before exec() has no effect,
        // so entering the loop then would wait for an answer that has already come.
        if (!answered)
            loop.exec();
        return pub;
    }

    // Starts ssh for `entry` as a tunnel would; lines go to `run`.
    std::shared_ptr<ChildProcess> launch(const Entry& entry, Captured& run,
                                         std::function<void()> established = {})
    {
        // Comes before the command is built, because the path becomes ssh's identity below and the
        // key should be with the agent by the time ssh asks for it.
        const QString pub = ensureKey();
        m_known.makeFolder();
        // The lookup and the proxy command below read the same m_config, which is how the Host
        // blocks written by the jump scenarios take effect. A failed lookup marks the test failed
        // and yields null, which callers must check.
        const auto resolved = SSHConfig::resolveBlocking(entry.lookupTarget(), m_config);
        if (!std::holds_alternative<Route>(resolved)) {
            ADD_FAILURE()
                << std::get<SSHConfig::Failure>(resolved).phrase().english().toStdString();
            return nullptr;
        }
        const Route route = std::get<Route>(resolved);
        SSHCommand::Inputs in;
        in.entry = entry;
        in.route = route;
        in.proxy = SSHConfig::proxyCommand(route, m_agent->hopScript(), m_config);
        in.identity = pub;
        in.agent = m_agent->socketPath();
        in.knownHosts = m_known.file;
        in.hostKeyScript = m_agent->hostKeyScript();
        // Looked up afresh on each launch, so a second run in one scenario sees the host keys the
        // first run left in the file. An entry without a port counts as port 22.
        in.known = !m_known.keys(entry.server, entry.sshPort.value_or(22)).isEmpty();

        // Shared, because the line handler goes on using the reader after this function has
        // returned.
        auto output = std::make_shared<SSHOutput>();
        // One token has to reach three places: the reader, the scripts through ssh's environment,
        // and `run`, from which the test later replays the lines.
        output->token = SSHOutput::newToken();
        run.token = output->token;
        ChildProcess::Environment environment = ChildProcess::environment();
        environment.insert(QStringLiteral("CORVANE_RUN_TOKEN"), output->token);
        auto child = ChildProcess::create(QStringLiteral("/usr/bin/ssh"), SSHCommand::arguments(in),
                                          environment);
        // Set before run() so that no early line is lost. It keeps a reference to `run`, so the
        // caller's Captured must live for as long as lines can arrive, or the handler must be
        // replaced, as holdOpen() does.
        child->onLine = [&run, output, established](const QString& line) {
            run.lines.append(line);
            if (SSHOutput::channel(line))
                return;
            // read() stands first on purpose: the reader must also get the lines after the tunnel
            // is up. With the operands swapped, it would see nothing more once run.established is
            // true. The second test makes the callback fire once.
            if (output->read(line) && !run.established) {
                run.established = true;
                if (established)
                    established();
            }
        };
        EXPECT_FALSE(child->run().has_value());
        return child;
    }

    // Runs ssh until it ends by itself (or `timeoutMs` passes, then stops it).
    Captured capture(const Entry& entry, std::function<void(ChildProcess&)> established = {},
                     int timeoutMs = 30000)
    {
        Captured run;
        QEventLoop loop;
        bool ended = false;
        // Declared ahead of launch() so the closure can refer to it. It is assigned when launch()
        // returns, so the closure relies on lines being delivered later, from the event loop.
        std::shared_ptr<ChildProcess> child;
        child = launch(entry, run, [&] {
            if (established)
                established(*child);
        });
        if (!child)
            return run;
        child->onExit = [&](int status) {
            run.status = status;
            ended = true;
            loop.quit();
        };
        // With the loop as its context, the timer goes away with this frame and cannot touch a
        // dead `child`. It does not end the wait itself: it stops ssh, and the exit handler then
        // quits the loop.
        QTimer::singleShot(timeoutMs, &loop, [&] { child->stop(); });
        if (!ended)
            loop.exec();
        return run;
    }

    // Stops ssh shortly after the forwarding is up, so its lines around it are kept.
    static std::function<void(ChildProcess&)> stopSoon()
    {
        return [](ChildProcess& child) {
            // The closure holds a shared pointer, so the child object lasts until the timer fires
            // even if capture() has returned by then.
            QTimer::singleShot(500, QCoreApplication::instance(),
                               [c = child.shared_from_this()] { c->stop(); });
        };
    }

    // Once up: one connection through the tunnel while nothing listens at
    // `servicePort`, then one while an echo service does; ssh stops after.
    std::function<void(ChildProcess&)> throughToService(int tunnelPort, int servicePort)
    {
        return [tunnelPort, servicePort](ChildProcess& child) {
            {
                // This scope closes the first connection before the service starts on the port.
                // The order matters: the refusal needs the port to be empty, and the empty reply
                // shows that no data came back.
                TcpClient refused(tunnelPort);
                EXPECT_EQ(refused.roundTrip("nobody"), "");
            }
            auto service = std::make_shared<EchoServer>(false, servicePort);
            {
                TcpClient answered(tunnelPort);
                EXPECT_EQ(answered.roundTrip("echo"), "echo");
            }
            // Capturing `service` keeps the echo server up until ssh is told to stop; otherwise it
            // would end with this callback. The 800 ms leave ssh time to print its lines about
            // both connections.
            QTimer::singleShot(800, QCoreApplication::instance(),
                               [c = child.shared_from_this(), service] { c->stop(); });
        };
    }

    // Once up: curl through the proxy at `proxyPort` to `closedPort` on the
    // server's localhost, where nothing listens, then to a web server that
    // answers; ssh stops after.
    std::function<void(ChildProcess&)> throughProxy(int proxyPort, int closedPort)
    {
        return [this, proxyPort, closedPort](ChildProcess& child) {
            const Ran refused = fetchThroughSocks(
                proxyPort, QStringLiteral("http://localhost:%1/").arg(closedPort));
            // curl exits with a status other than 0 when a fetch fails, so this shows that the
            // closed port gave no page through the proxy.
            EXPECT_NE(refused.status, 0) << refused.out.constData();
            auto web = std::make_shared<WebServer>(home.root() + QStringLiteral("/www"));
            EXPECT_TRUE(web->start()) << web->log().toStdString();
            web->put(QStringLiteral("page"), "answered\n");
            const Ran answered = fetchThroughSocks(proxyPort, web->url(QStringLiteral("page")));
            EXPECT_EQ(answered.out, "answered\n") << answered.err.constData();
            // The web server is held by the closure for the same reason as the echo service in
            // throughToService().
            QTimer::singleShot(800, QCoreApplication::instance(),
                               [c = child.shared_from_this(), web] { c->stop(); });
        };
    }

    // A second tunnel that stays up while the test runs.
    void holdOpen(const Entry& entry)
    {
        auto run = std::make_shared<Captured>();
        QEventLoop loop;
        auto child = launch(entry, *run, [&] { loop.quit(); });
        ASSERT_TRUE(child);
        // The wait ends at whichever comes first: the tunnel is up, ssh exits, or 20 seconds pass.
        // Just the first of these leaves run->established true, which the assertion below checks.
        child->onExit = [&loop](int) { loop.quit(); };
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
        // The closures above refer to this frame; the holder's later lines are not needed.
        child->onLine = [](const QString&) {};
        child->onExit = [](int) {};
        ASSERT_TRUE(run->established) << run->lines.join(QLatin1Char('\n')).toStdString();
        // Keeps the tunnel alive past this function and lets TearDown() stop it.
        m_holders.push_back(child);
    }

    // Works on a copy of m_entry. A branch that changes the forwarding ports must write them back,
    // as the Dropbear ones do, since the test judges by m_entry; a changed server name or ssh port
    // can stay in the copy. An empty result means that nothing was run, and the test body fails on
    // it unless Dropbear gave a reason to skip.
    Captured scenario(const QString& name)
    {
        Entry entry = m_entry;
        if (name == QLatin1String("forward-up")) {
            authorize(Direction::forward);
            return startAnd([&] { return capture(entry, stopSoon()); });
        }
        if (name == QLatin1String("reverse-up")) {
            entry.direction = Direction::reverse;
            authorize(Direction::reverse);
            return startAnd([&] { return capture(entry, stopSoon()); });
        }
        if (name == QLatin1String("socks-up") || name == QLatin1String("reverse-socks-up")) {
            entry.direction =
                name == QLatin1String("socks-up") ? Direction::socks : Direction::reverseSocks;
            authorize(entry.direction);
            return startAnd([&] { return capture(entry, stopSoon()); });
        }
        if (name == QLatin1String("service-refused-socks")) {
            entry.direction = Direction::socks;
            authorize(Direction::socks);
            // A SOCKS tunnel has no fixed target, so the entry's remote port is free to serve as
            // the port on which nothing listens.
            return startAnd(
                [&] { return capture(entry, throughProxy(*entry.localPort, *entry.remotePort)); });
        }
        if (name == QLatin1String("service-refused-forward")) {
            authorize(Direction::forward);
            return startAnd([&] {
                return capture(entry, throughToService(*entry.localPort, *entry.remotePort));
            });
        }
        if (name == QLatin1String("service-refused-reverse")) {
            entry.direction = Direction::reverse;
            authorize(Direction::reverse);
            return startAnd([&] {
                // The ports are swapped compared with the forward case: a reverse tunnel listens
                // at the remote port and leads to the local one. Both ends are on this machine, so
                // the test can reach either.
                return capture(entry, throughToService(*entry.remotePort, *entry.localPort));
            });
        }
        if (name == QLatin1String("service-forbidden")) {
            // The key may open connections to another port only.
            m_server->authorize({QStringLiteral("no-pty,permitopen=\"localhost:") +
                                 QString::number(freePort()) + QStringLiteral("\" ") +
                                 m_key.publicLine()});
            return startAnd([&] {
                // sshd checks this permission when a connection is opened, not when the tunnel
                // comes up. ssh therefore reports itself established, and it takes a client
                // connection to bring out the refusal.
                return capture(entry, [this](ChildProcess& child) {
                    {
                        TcpClient refused(*m_entry.localPort);
                        EXPECT_EQ(refused.roundTrip("nobody"), "");
                    }
                    stopSoon()(child);
                });
            });
        }
        // No key line is written, so sign-in fails and ssh should end by itself with no callback
        // needed.
        if (name == QLatin1String("key-not-authorized"))
            return startAnd([&] { return capture(entry); });
        if (name == QLatin1String("host-key-changed")) {
            authorize(Direction::forward);
            return startAnd([&] {
                // This run has to get up first, so that a key is on record for the second run to
                // differ from. restart(true) then brings the server back with a new host key.
                const Captured first = capture(entry, stopSoon());
                EXPECT_TRUE(first.established);
                EXPECT_TRUE(m_server->restart(true)) << m_server->log().toStdString();
                return capture(entry);
            });
        }
        if (name == QLatin1String("local-port-in-use")) {
            authorize(Direction::forward);
            // Lives until this branch returns, so the port stays taken for the whole ssh run.
            PortHolder holder(*entry.localPort);
            EXPECT_TRUE(holder.ok());
            return startAnd([&] { return capture(entry); });
        }
        if (name == QLatin1String("remote-port-held")) {
            entry.direction = Direction::reverse;
            authorize(Direction::reverse);
            return startAnd([&] {
                // Keeps the remote port, which is the one to collide on, and changes the id and
                // the local port so that nothing else clashes.
                Entry other = entry;
                other.id = QUuid::createUuid();
                other.localPort = freePort();
                holdOpen(other);
                return capture(entry);
            });
        }
        if (name == QLatin1String("remote-listen-refused")) {
            entry.direction = Direction::reverse;
            // The key may listen on another port only.
            m_server->authorize({QStringLiteral("no-pty,permitlisten=\"") +
                                 QString::number(freePort()) + QStringLiteral("\" ") +
                                 m_key.publicLine()});
            // The server is asked to listen while the tunnel is being set up, so unlike in
            // service-forbidden no client connection is needed to bring out the refusal.
            return startAnd([&] { return capture(entry); });
        }
        // What an administrator's sshd_config does to a tunnel whose key
        // line is Corvane's own.
        if (name == QLatin1String("key-user-denied") || name == QLatin1String("key-type-refused")) {
            authorize(Direction::forward);
            // Both settings make sign-in fail although the key line is right. The second one works
            // as long as SSHKey::generate() makes a key of another type than ECDSA.
            m_server->setExtraConfig(
                {name == QLatin1String("key-user-denied")
                     ? QStringLiteral("DenyUsers ") + m_server->user()
                     : QStringLiteral("PubkeyAcceptedAlgorithms ecdsa-sha2-nistp256")});
            return startAnd([&] { return capture(entry); });
        }
        if (name == QLatin1String("reverse-forwarding-off") ||
            name == QLatin1String("reverse-forwarding-local")) {
            entry.direction = Direction::reverse;
            authorize(Direction::reverse);
            // The value "local" still permits forward tunnels but no listening on the server's
            // side, so a reverse tunnel is refused under either setting.
            m_server->setExtraConfig({name.endsWith(QLatin1String("off"))
                                          ? QStringLiteral("AllowTcpForwarding no")
                                          : QStringLiteral("AllowTcpForwarding local")});
            return startAnd([&] { return capture(entry); });
        }
        if (name == QLatin1String("forward-forwarding-off") ||
            name == QLatin1String("forward-permitopen-none")) {
            authorize(Direction::forward);
            m_server->setExtraConfig({name.endsWith(QLatin1String("off"))
                                          ? QStringLiteral("AllowTcpForwarding no")
                                          : QStringLiteral("PermitOpen none")});
            return startAnd([&] {
                // The listening port of a forward tunnel belongs to the ssh client, so the tunnel
                // comes up despite these settings and the server refuses when a connection is
                // opened.
                return capture(entry, [this](ChildProcess& child) {
                    {
                        TcpClient refused(*m_entry.localPort);
                        EXPECT_EQ(refused.roundTrip("nobody"), "");
                    }
                    stopSoon()(child);
                });
            });
        }
        // Dropbear, with a plain key line, Corvane's own line for OpenSSH,
        // the line offered for Dropbear (its own target, and another), and a
        // new host key.
        if (name.startsWith(QLatin1String("dropbear-"))) {
            m_dropbear =
                std::make_unique<DropbearServer>(home.root() + QStringLiteral("/dropbear"));
            // The test body looks at the same reason and skips, which is why an empty result is
            // enough here. These branches do not go through startAnd(), so the fixture's sshd
            // stays off.
            if (!m_dropbear->reason().isEmpty())
                return {};
            entry.sshPort = m_dropbear->port();
            entry.user = m_dropbear->user();
            entry.remotePort = m_echo.port();
            m_entry.remotePort = entry.remotePort;
            // For dropbear-other-target the key line names a different port than the tunnel's
            // target, so the server has to refuse the connection. The other names get the echo
            // service's port.
            const int line =
                name == QLatin1String("dropbear-other-target") ? freePort() : *entry.remotePort;
            if (name == QLatin1String("dropbear-plain-line") ||
                name == QLatin1String("dropbear-host-key-changed"))
                m_dropbear->authorize({m_key.publicLine()});
            else if (name == QLatin1String("dropbear-openssh-line"))
                m_dropbear->authorize({m_key.authorizedKeysLine(Direction::forward, line)});
            else
                m_dropbear->authorize({m_key.dropbearKeysLine(Direction::forward, line)});
            if (!m_dropbear->start()) {
                ADD_FAILURE() << "dropbear would not start: " << m_dropbear->log().toStdString();
                return {};
            }
            if (name == QLatin1String("dropbear-host-key-changed")) {
                const Captured first = capture(entry, stopSoon());
                EXPECT_TRUE(first.established);
                EXPECT_TRUE(m_dropbear->restart(true)) << m_dropbear->log().toStdString();
                return capture(entry);
            }
            if (name == QLatin1String("dropbear-openssh-line"))
                return capture(entry);
            if (name == QLatin1String("dropbear-reverse-line")) {
                // The server's side reaches this machine's echo service.
                entry.direction = Direction::reverse;
                // The roles turn round: the echo service becomes the local target, and a new port
                // is the one to listen on. Both go back into m_entry for the judging.
                entry.localPort = m_echo.port();
                entry.remotePort = freePort();
                m_entry.localPort = entry.localPort;
                m_entry.remotePort = entry.remotePort;
                // This port was chosen after the server started. Dropbear reads the authorized
                // keys at each sign-in, so the line still counts for the run below.
                m_dropbear->authorize(
                    {m_key.dropbearKeysLine(Direction::reverse, *entry.remotePort)});
                return capture(entry, [this, entry](ChildProcess& child) {
                    TcpClient client(*entry.remotePort);
                    m_echoed = client.roundTrip("through dropbear");
                    stopSoon()(child);
                });
            }
            // Once up, one connection through the tunnel to the echo service.
            return capture(entry, [this, entry](ChildProcess& child) {
                TcpClient client(*entry.localPort);
                m_echoed = client.roundTrip("through dropbear");
                stopSoon()(child);
            });
        }
        if (name == QLatin1String("pre-version-banner")) {
            // Anyone on the path can send lines before the server's version string.
            authorize(Direction::forward);
            return startAnd([&] {
                // SSH ends the lines of this phase with CR LF. The last forged line needs its own
                // ending too, or the server's version string would be glued to it.
                BannerRelay relay(m_server->port(), forgedLines()
                                                        .join(QStringLiteral("\r\n"))
                                                        .append(QStringLiteral("\r\n"))
                                                        .toStdString());
                // Sends ssh to the relay instead of the server. The known-hosts lookup in launch()
                // then uses the relay's port as well.
                entry.sshPort = relay.port();
                return capture(entry, stopSoon());
            });
        }
        if (name == QLatin1String("login-banner")) {
            // The server's own login banner, which ssh prints as it comes.
            authorize(Direction::forward);
            const QString banner = home.root() + QStringLiteral("/banner");
            QFile file(banner);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write((forgedLines().join(QLatin1Char('\n')) +
                        QStringLiteral("\nred \x1b[31malert\x1b[0m and a\rcarriage return\n"))
                           .toUtf8());
            // Flushes the text to the file before startAnd() starts the sshd that reads it.
            file.close();
            m_server->setExtraConfig({QStringLiteral("Banner ") + banner});
            return startAnd([&] { return capture(entry, stopSoon()); });
        }
        if (name == QLatin1String("connection-refused")) {
            entry.sshPort = freePort();
            return capture(entry);
        }
        if (name == QLatin1String("unknown-name")) {
            // The top-level name "invalid" is reserved and does not resolve, so the lookup fails
            // on any network.
            entry.server = QStringLiteral("no-such-host.invalid");
            return capture(entry);
        }
        if (name == QLatin1String("server-stopped")) {
            authorize(Direction::forward);
            return startAnd([&] {
                // A paused server closes nothing, so ssh has to notice the silence by itself. The
                // limit is 40 seconds instead of the usual 30 to leave it time before capture()
                // stops it.
                return capture(
                    entry, [this](ChildProcess&) { m_server->pause(); }, 40000);
            });
        }
        if (name == QLatin1String("session-killed")) {
            authorize(Direction::forward);
            return startAnd([&] {
                return capture(entry, [this](ChildProcess&) {
                    // The delay moves the kill out of the line handler, so ssh's lines around the
                    // start are read before the session breaks.
                    QTimer::singleShot(300, QCoreApplication::instance(),
                                       [this] { m_server->killSessions(); });
                });
            });
        }
        if (name == QLatin1String("jump-up") || name == QLatin1String("jump-refused")) {
            const bool refused = name == QLatin1String("jump-refused");
            authorize(Direction::forward);
            SshServer jump(home.root() + QStringLiteral("/jump"));
            // The jump leg signs in with a key file of its own, named in the configuration.
            const QString jumpKey = home.root() + QStringLiteral("/jump_key");
            makeKeyFile(jumpKey);
            QFile pub(jumpKey + QStringLiteral(".pub"));
            EXPECT_TRUE(pub.open(QIODevice::ReadOnly));
            // Without this line the jump server knows no key, so the first leg fails before the
            // target is reached.
            if (!refused)
                jump.authorize({QString::fromUtf8(pub.readAll()).trimmed()});
            EXPECT_TRUE(jump.start()) << jump.log().toStdString();
            // The hop records no host key and asks no question about it, and IdentitiesOnly keeps
            // it to its own key file. The target block names no port or user, because the entry
            // carries them.
            writeConfig({QStringLiteral("Host hop"), QStringLiteral("  HostName 127.0.0.1"),
                         QStringLiteral("  Port ") + QString::number(jump.port()),
                         QStringLiteral("  User ") + jump.user(),
                         QStringLiteral("  IdentityFile ") + jumpKey,
                         QStringLiteral("  IdentitiesOnly yes"),
                         QStringLiteral("  UserKnownHostsFile /dev/null"),
                         QStringLiteral("  StrictHostKeyChecking no"),
                         QStringLiteral("  LogLevel ERROR"), QStringLiteral("Host target"),
                         QStringLiteral("  HostName 127.0.0.1"),
                         QStringLiteral("  ProxyJump hop")});
            entry.server = QStringLiteral("target");
            // A null callback becomes an empty std::function, which capture() tests before
            // calling. The refused run is thus left to end by itself.
            return startAnd([&] { return capture(entry, refused ? nullptr : stopSoon()); });
        }
        ADD_FAILURE() << "no such scenario";
        return {};
    }

    // Runs `f` with sshd up. If the start fails, `f` is not run, and the empty result comes with
    // the server's log in the failure message.
    template <typename F> Captured startAnd(F f)
    {
        if (!m_server->start()) {
            ADD_FAILURE() << "sshd would not start: " << m_server->log().toStdString();
            return {};
        }
        return f();
    }

    void writeSample(const QString& name, const Captured& run, const Entry& entry)
    {
        const QString folder = qEnvironmentVariable("CORVANE_WRITE_SAMPLES");
        if (folder.isEmpty())
            return;
        // ssh prints its version on standard error, so the header below takes version.err.
        const Ran version = runProgram(QStringLiteral("/usr/bin/ssh"), {QStringLiteral("-V")});
        QFile f(folder + QLatin1Char('/') + name + QStringLiteral(".txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QStringList text{
            QStringLiteral("# scenario: ") + name,
            QStringLiteral("# client: ") + QString::fromUtf8(version.err).trimmed(),
            QStringLiteral("# captured: ") + QDateTime::currentDateTimeUtc().toString(Qt::ISODate),
            QStringLiteral("# local port: ") + QString::number(*entry.localPort),
            QStringLiteral("# remote port: ") + QString::number(*entry.remotePort),
            QStringLiteral("# token: ") + run.token,
        };
        text += run.lines;
        f.write((text.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    }

    std::unique_ptr<SshServer> m_server;
    std::unique_ptr<Agent> m_agent;
    KnownHosts m_known;
    QString m_config;
    SSHKey m_key;
    Entry m_entry;
    std::vector<std::shared_ptr<ChildProcess>> m_holders;
    // Null except in the Dropbear scenarios; the test body uses that to decide whether to look for
    // a reason to skip.
    std::unique_ptr<DropbearServer> m_dropbear;
    EchoServer m_echo;
    std::string m_echoed;
};

TEST_P(SSHCapture, readerDecidesTheRightEndingForFreshOutput)
{
    const Captured run = scenario(GetParam());
    // Must come before the check for empty lines, because a scenario without a usable Dropbear
    // returns none.
    if (m_dropbear && !m_dropbear->reason().isEmpty())
        GTEST_SKIP() << m_dropbear->reason().toStdString();
    ASSERT_FALSE(run.lines.isEmpty());
    writeSample(GetParam(), run, m_entry);
    const Replayed replayed = replay(run.lines, run.token);
    EXPECT_EQ(replayed.established, run.established);
    const QString verdict = judge(GetParam(), replayed, {*m_entry.localPort, *m_entry.remotePort});
    EXPECT_TRUE(verdict.isEmpty()) << verdict.toStdString() << "\n"
                                   << run.lines.join(QLatin1Char('\n')).toStdString();
    if (GetParam().endsWith(QLatin1String("-banner"))) {
        // The key the reporter saw is the server's own, never one the banner named.
        ASSERT_TRUE(replayed.presented);
        EXPECT_EQ(replayed.presented->base64, m_server->hostKeyBase64());
    }
    // A tunnel Dropbear took carries data; one it forbids carries nothing.
    if (GetParam() == QLatin1String("dropbear-plain-line") ||
        GetParam() == QLatin1String("dropbear-line") ||
        GetParam() == QLatin1String("dropbear-reverse-line")) {
        EXPECT_EQ(m_echoed, "through dropbear");
    }
    if (GetParam() == QLatin1String("dropbear-other-target")) {
        EXPECT_EQ(m_echoed, "");
    }
    if (GetParam() == QLatin1String("host-key-changed")) {
        const auto* changed = replayed.ending->as<SSHOutput::Ending::HostKeyChanged>();
        ASSERT_TRUE(changed && changed->presented);
        // After restart(true) the server object gives its new key, so this checks that the reader
        // reports the key just presented and not the one on record.
        EXPECT_EQ(changed->presented->algorithm, m_server->hostKeyAlgorithm());
        EXPECT_EQ(changed->presented->base64, m_server->hostKeyBase64());
    }
}

INSTANTIATE_TEST_SUITE_P(Situations, SSHCapture, ::testing::ValuesIn(scenarioNames()),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "host-key-changed" becomes "host_key_changed". The copy
                             // is needed because replace() changes the string in place and `info`
                             // is const.
                             QString name = info.param;
                             return name.replace(QLatin1Char('-'), QLatin1Char('_')).toStdString();
                         });

} // namespace
