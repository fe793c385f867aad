// Data through a tunnel: bytes per second and connections per second through
// a forward tunnel, directly and over a jump host (the route goes through
// Corvane's hop wrapper), and through a SOCKS proxy, each beside raw ssh with
// the same command line (a jump through ssh -W with no wrapper; ssh -D). The
// far end is an echo service, so every byte crosses the tunnel twice; each
// connection through the proxy first asks it for the echo service (SOCKS5, no
// authentication, by address), both for Corvane's proxy and raw ssh's.
//
//   build/bench/corvane_bench_throughput [megabytes] [connections] [rounds]
#include "engine/TunnelRunner.h"
#include "ssh/KnownHosts.h"
#include "support/BenchKit.h"
#include "support/EchoServer.h"
#include "support/IsolatedHome.h"

#include <QCoreApplication>
#include <QFile>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace corvane;
using namespace corvane::bench;
using namespace corvane::test;

namespace {

// Where a connection goes: a tunnel's local port, or a SOCKS proxy there
// asked for 127.0.0.1:`socksTo`.
struct Dial {
    int port = 0;
    int socksTo = 0;
};

bool exactly(int fd, void* data, size_t size, bool sending)
{
    auto* bytes = static_cast<char*>(data);
    for (size_t done = 0; done < size;) {
        const ssize_t n = sending ? ::send(fd, bytes + done, size - done, MSG_NOSIGNAL)
                                  : ::recv(fd, bytes + done, size - done, 0);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// SOCKS5: no authentication, then CONNECT to an IPv4 address.
bool socksConnect(int fd, int port)
{
    unsigned char hello[] = {5, 1, 0};
    unsigned char chosen[2] = {};
    unsigned char request[] = {5, 1, 0, 1, 127, 0, 0, 1, uint8_t(port >> 8), uint8_t(port & 0xff)};
    unsigned char reply[10] = {};
    return exactly(fd, hello, sizeof hello, true) && exactly(fd, chosen, sizeof chosen, false) &&
           chosen[0] == 5 && chosen[1] == 0 && exactly(fd, request, sizeof request, true) &&
           exactly(fd, reply, sizeof reply, false) && reply[1] == 0;
}

int connectTo(const Dial& dial)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(dial.port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        (dial.socksTo && !socksConnect(fd, dial.socksTo))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Runs `work` on a thread of its own while the event loop turns; its result.
double offThread(const std::function<double()>& work)
{
    std::atomic<bool> done{false};
    double result = -1;
    std::thread t([&] {
        result = work();
        done = true;
    });
    pump([&] { return done.load(); }, 600000);
    t.join();
    return result;
}

// Megabytes per second of echoed data (one direction).
double throughput(Dial dial, int megabytes)
{
    return offThread([dial, megabytes] {
        const int fd = connectTo(dial);
        if (fd < 0)
            return -1.0;
        const qint64 total = qint64(megabytes) << 20;
        QElapsedTimer timer;
        timer.start();
        std::thread writer([fd, total] {
            std::vector<char> chunk(1 << 16, 'x');
            for (qint64 sent = 0; sent < total;) {
                const ssize_t n = ::send(fd, chunk.data(), size_t(std::min<qint64>(chunk.size(), total - sent)), MSG_NOSIGNAL);
                if (n <= 0)
                    return;
                sent += n;
            }
        });
        std::vector<char> buffer(1 << 16);
        qint64 received = 0;
        while (received < total) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                break;
            received += n;
        }
        const double seconds = elapsedMs(timer) / 1000;
        ::shutdown(fd, SHUT_RDWR);
        writer.join();
        ::close(fd);
        return received == total ? double(megabytes) / seconds : -1.0;
    });
}

// Connections per second, one after another, each carrying one byte there and back.
double connectionRate(Dial dial, int count)
{
    return offThread([dial, count] {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < count; ++i) {
            const int fd = connectTo(dial);
            if (fd < 0)
                return -1.0;
            char c = 'x';
            if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1 || ::recv(fd, &c, 1, 0) != 1) {
                ::close(fd);
                return -1.0;
            }
            ::close(fd);
        }
        return count / (elapsedMs(timer) / 1000);
    });
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int megabytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 256;
    const int connections = argc > 2 ? std::max(1, std::atoi(argv[2])) : 300;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;

    IsolatedHome home;
    EchoServer echo;
    SshServer server(home.root() + QStringLiteral("/sshd"));
    SshServer jump(home.root() + QStringLiteral("/jump"));
    // Pairs of entries, Corvane's and the raw one, each with its own local
    // port: 0/1 direct, 2/3 through the jump host, 4/5 SOCKS proxies.
    Fleet fleet = makeFleet(6, server, echo.port());
    QStringList lines;
    for (size_t i = 0; i < fleet.entries.size(); ++i) {
        if (i >= 4) {
            fleet.entries[i].direction = Direction::socks;
            fleet.entries[i].remotePort.reset();
        }
        lines.append(fleet.keys[i].authorizedKeysLine(*fleet.entries[i].keyTunnel()));
    }
    server.authorize(lines);
    const QString jumpKey = home.root() + QStringLiteral("/jump_key");
    makeKeyFile(jumpKey);
    QFile pub(jumpKey + QStringLiteral(".pub"));
    pub.open(QIODevice::ReadOnly);
    jump.authorize({QString::fromUtf8(pub.readAll()).trimmed()});
    if (!server.start() || !jump.start()) {
        std::fprintf(stderr, "sshd would not start\n");
        return 1;
    }
    const QString knownHosts = KnownHosts::defaultFile();
    trust(knownHosts, server);
    const QString config = home.root() + QStringLiteral("/ssh_config");
    {
        QFile f(config);
        f.open(QIODevice::WriteOnly);
        f.write(QStringLiteral("Host hop\n  HostName 127.0.0.1\n  Port %1\n  User %2\n"
                               "  IdentityFile %3\n  IdentitiesOnly yes\n"
                               "  UserKnownHostsFile /dev/null\n  StrictHostKeyChecking no\n"
                               "  LogLevel ERROR\nHost target\n  HostName 127.0.0.1\n"
                               "  ProxyJump hop\n")
                    .arg(jump.port()).arg(jump.user(), jumpKey).toUtf8());
    }
    std::vector<Entry> entries = fleet.entries;
    entries[2].server = entries[3].server = QStringLiteral("target");
    KnownHosts{knownHosts}.trust(HostKey{server.hostKeyAlgorithm(), server.hostKeyBase64()},
                                 QStringLiteral("target"), server.port());

    Agent agent(home.runtimeDir());
    TunnelServices services;
    services.agent = &agent;
    services.knownHosts.file = knownHosts;
    services.sshConfig = config;
    Agent rawAgent(home.root() + QStringLiteral("/raw"));
    RawTunnels raw(rawAgent, knownHosts, config);
    raw.prepare(fleet);

    std::printf("%d MB echoed per throughput run, %d connections per rate run, median of %d\n",
                megabytes, connections, rounds);
    bool allUp = true;
    for (const int first : {0, 2, 4}) {
        const char* name = first == 0   ? "forward tunnel"
                           : first == 2 ? "forward tunnel over a jump host"
                                        : "SOCKS proxy";
        const Entry& mine = entries[size_t(first)];
        const Entry& theirs = entries[size_t(first) + 1];
        const int socksTo = mine.direction == Direction::socks ? echo.port() : 0;
        const Dial mineDial{*mine.localPort, socksTo};
        const Dial theirDial{*theirs.localPort, socksTo};
        TunnelRunner runner(mine, services);
        runner.start(mine);
        const bool up = pump([&] { return runner.state().is(TunnelState::Case::connected); });
        if (!up || raw.launchAll({theirs}) < 0) {
            std::fprintf(stderr, "%s: a tunnel did not come up\n", name);
            allUp = false;
            continue;
        }
        std::vector<double> ct, rt, cr, rr;
        // Each round swaps who goes first, so neither always meets the other's leftovers.
        for (int i = 0; i < rounds; ++i) {
            const bool mineFirst = i % 2 == 0;
            for (const bool m : {mineFirst, !mineFirst})
                (m ? ct : rt).push_back(throughput(m ? mineDial : theirDial, megabytes));
            for (const bool m : {mineFirst, !mineFirst})
                (m ? cr : rr).push_back(connectionRate(m ? mineDial : theirDial, connections));
        }
        runner.stop();
        raw.stopAll();
        pump([&] { return !runner.hasChild(); });
        std::printf("%s: throughput Corvane %.1f MB/s, raw ssh %.1f MB/s, ratio %.3f (goal >= 0.97)\n",
                    name, median(ct), median(rt), median(ct) / median(rt));
        std::printf("%s: connection rate Corvane %.0f/s, raw ssh %.0f/s, ratio %.3f (goal >= 0.97)\n",
                    name, median(cr), median(rr), median(cr) / median(rr));
    }
    agent.stop();
    rawAgent.stop();
    return allUp ? 0 : 1;
}
