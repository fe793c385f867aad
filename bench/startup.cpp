// Start-up: from starting the program to its "started" line (store opened,
// entries unsealed, tray and window built), with 500 sealed entries beside an
// empty store. Wall time and the CPU the program used by then. Run inside a
// session bus with a keyring (scripts/bench.sh).
//
//   build/bench/corvane_bench_startup [entries] [rounds]
#include "platform/Paths.h"
#include "store/StoreKey.h"
#include "support/BenchKit.h"
#include "support/IsolatedHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdio>

using namespace corvane;
using namespace corvane::bench;
using namespace corvane::test;

namespace {

// Builds entries that differ in id, host, local port and key, with the direction alternating.
// Entry 3, for example, is host3.example.net, reverse, on local port 20003. Each has a generated
// key, so the program has that many different keys to unseal.
QList<Entry> entries(int count)
{
    QList<Entry> list;
    for (int i = 0; i < count; ++i) {
        Entry e;
        e.id = QUuid::createUuid();
        e.server = QStringLiteral("host%1.example.net").arg(i);
        e.user = QStringLiteral("deploy");
        e.direction = i % 2 ? Direction::reverse : Direction::forward;
        e.localPort = 20000 + i;
        e.remotePort = 5432;
        e.privateKey = SSHKey::generate(QStringLiteral("bench%1@corvane").arg(i)).pem;
        list.append(e);
    }
    return list;
}

// A wallMs below zero marks a run that never reached its "started" line; main tests for that.
struct Figures {
    double wallMs = -1;
    double cpuMs = 0;
};

// Runs the program once against a freshly written store and ends it again. The store is sealed
// before the timer starts, so that work is not part of the figure.
Figures startOnce(const IsolatedHome& home, const SymmetricKey& key, const QList<Entry>& list)
{
    QDir(paths::dataFolder()).removeRecursively();
    // The log lies under this folder. A "started" line left from the run before would end the wait
    // at once.
    QDir(home.stateHome()).removeRecursively();
    seedStore(paths::dataFolder(), key, list, Settings{});
    const QString log = home.stateHome() + QStringLiteral("/Logs/Corvane/Corvane.log");
    RunningProgram program;
    QElapsedTimer timer;
    timer.start();
    // The last argument makes the log be looked at about every millisecond, which sets how fine
    // the wall time can be.
    if (!program.start() || !program.waitForLog(log, QStringLiteral("started "), 1, 30000, 1))
        return {};
    Figures f;
    f.wallMs = elapsedMs(timer);
    // Read while the program still runs, because its /proc entry is gone once terminate() has
    // reaped it. The wall time is taken first, so this reading does not add to it.
    f.cpuMs = processFigures(program.processId()).cpuSeconds * 1000;
    program.terminate();
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;

    startDisplay();
    IsolatedHome home;
    // Taken from the same place as the program's own key, since the program has to open the store
    // that seedStore seals with it.
    const SymmetricKey key = StoreKey::loadOrCreate().key;
    const QList<Entry> full = entries(count);
    std::vector<double> wall, cpu, emptyWall, emptyCpu;
    startOnce(home, key, {}); // caches warm
    for (int i = 0; i < rounds; ++i) {
        // Empty and full runs take turns, so a change in load touches both medians and their
        // difference stays meaningful.
        const Figures e = startOnce(home, key, {});
        const Figures f = startOnce(home, key, full);
        if (e.wallMs < 0 || f.wallMs < 0) {
            std::fprintf(stderr, "the program did not start\n");
            return 1;
        }
        emptyWall.push_back(e.wallMs);
        emptyCpu.push_back(e.cpuMs);
        wall.push_back(f.wallMs);
        cpu.push_back(f.cpuMs);
    }
    std::printf("rounds: %d; start to the \"started\" line (store unsealed, tray and window "
                "built), Xvfb with a tray host\n", rounds);
    std::printf("empty store: median %.0f ms wall, %.0f ms CPU\n", median(emptyWall), median(emptyCpu));
    // What the entries add is the difference of the medians: 250 ms full against 190 ms empty
    // prints 60 ms.
    std::printf("%d sealed entries: median %.0f ms wall, %.0f ms CPU; the entries add %.0f ms "
                "(goal: start-up <= 300 ms)\n",
                count, median(wall), median(cpu), median(wall) - median(emptyWall));
    return 0;
}
