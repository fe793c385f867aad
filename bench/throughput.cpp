// Data through a tunnel: bytes per second and connections per second through
// a forward tunnel, directly and over a jump host (the route goes through
// Corvane's hop wrapper), each beside raw ssh with the same command line
// (a jump through ssh -W with no wrapper). The far end is an echo service, so
// every byte crosses the tunnel twice.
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

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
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
double throughput(int port, int megabytes)
{
    return offThread([port, megabytes] {
        const int fd = connectTo(port);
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
double connectionRate(int port, int count)
{
    return offThread([port, count] {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < count; ++i) {
            const int fd = connectTo(port);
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
    // Two entries: Corvane's and the raw one, each with its own local port.
    const Fleet fleet = makeFleet(4, server, echo.port());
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
    // Entries 0/1: direct, Corvane/raw. Entries 2/3: through the jump host.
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
    for (const int first : {0, 2}) {
        const char* name = first == 0 ? "forward tunnel" : "forward tunnel over a jump host";
        const Entry& mine = entries[size_t(first)];
        const Entry& theirs = entries[size_t(first) + 1];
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
                (m ? ct : rt).push_back(throughput(*(m ? mine : theirs).localPort, megabytes));
            for (const bool m : {mineFirst, !mineFirst})
                (m ? cr : rr).push_back(connectionRate(*(m ? mine : theirs).localPort, connections));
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
