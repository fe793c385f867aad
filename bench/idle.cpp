// The program at rest: 50 tunnels up, each used once and then left alone,
// the window hidden, for a minute. Prints the CPU, wake-ups (context switches of all its threads) and
// resident memory of the Corvane process, beside the same figures for its 50
// ssh children, which raw ssh would have too; then how long SIGTERM takes to
// end it all. Run inside a session bus with a keyring (scripts/bench.sh).
//
//   build/bench/corvane_bench_idle [tunnels] [seconds]
#include "platform/Paths.h"
#include "ssh/KnownHosts.h"
#include "store/StoreKey.h"
#include "support/BenchKit.h"
#include "support/EchoServer.h"
#include "support/IsolatedHome.h"

#include <QCoreApplication>
#include <cstdio>
#include <unistd.h>

using namespace corvane;
using namespace corvane::bench;
using namespace corvane::test;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;

    startDisplay();
    IsolatedHome home;
    EchoServer echo;
    SshServer server(home.root() + QStringLiteral("/sshd"));
    const Fleet fleet = makeFleet(count, server, echo.port());
    if (!server.start()) {
        std::fprintf(stderr, "sshd would not start: %s\n", qPrintable(server.log()));
        return 1;
    }
    trust(KnownHosts::defaultFile(), server);
    StoreKey::Loaded key = StoreKey::loadOrCreate();
    Settings settings;
    settings.autoEnable = true;
    seedStore(paths::dataFolder(), key.key, QList<Entry>(fleet.entries.begin(), fleet.entries.end()),
              settings);

    RunningProgram program;
    const QString log = home.stateHome() + QStringLiteral("/Logs/Corvane/Corvane.log");
    if (!program.start() ||
        !program.waitForLog(log, QStringLiteral("\u2014 connected"), count, 120000)) {
        std::fprintf(stderr, "the tunnels did not all come up\n%s\n", qPrintable(home.log()));
        return 1;
    }
    // One connection through each, so every row shows how long ago it was used.
    for (const Entry& e : fleet.entries) {
        TcpClient client(*e.localPort);
        if (client.roundTrip("x") != "x") {
            std::fprintf(stderr, "a tunnel did not carry data\n");
            return 1;
        }
    }
    idleFor(5000);
    const std::vector<qint64> children = program.children();
    auto childFigures = [&children] {
        std::vector<ProcessFigures> all;
        for (qint64 pid : children)
            all.push_back(processFigures(pid));
        return all;
    };
    const ProcessFigures before = processFigures(program.processId());
    const auto childrenBefore = childFigures();
    idleFor(seconds * 1000);
    const ProcessFigures after = processFigures(program.processId());
    const auto childrenAfter = childFigures();
    const double quitMs = program.terminate();
    int left = 0;
    for (qint64 pid : children)
        left += isAlive(pid) ? 1 : 0;

    const auto [switches, cpuSeconds] = activityBetween(before, after);
    const double cpu = cpuSeconds / seconds * 100;
    const double wakeups = double(switches) / seconds;
    quint64 childSwitches = 0;
    double childCpu = 0, childResident = 0;
    for (size_t i = 0; i < children.size(); ++i) {
        const auto [s, c] = activityBetween(childrenBefore[i], childrenAfter[i]);
        childSwitches += s;
        childCpu += c;
        childResident += childrenAfter[i].residentMb;
    }
    std::printf("%d tunnels up, window hidden (Xvfb with a tray host), %d s\n",
                count, seconds);
    std::printf("Corvane process: CPU %.3f %% of a core (goal <= 0.1), %.2f wake-ups/s "
                "(goal: none periodic), resident %.1f MB (goal <= 60), %d threads\n",
                cpu, wakeups, after.residentMb, after.threads);
    const QStringList woken = wokenThreads(before, after);
    std::printf("threads of the Corvane process that woke: %s\n",
                woken.isEmpty() ? "none" : qPrintable(woken.join(QStringLiteral(", "))));
    std::printf("its %zu children (ssh, agent): CPU %.3f %% of a core, %.2f wake-ups/s, "
                "resident %.1f MB together\n",
                children.size(), childCpu / seconds * 100, double(childSwitches) / seconds,
                childResident);
    std::printf("SIGTERM to ended: %.0f ms; children left behind: %d\n", quitMs, left);
    return 0;
}
