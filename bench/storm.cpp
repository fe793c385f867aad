// A connect storm: many tunnels to one loopback sshd with the stock
// MaxStartups (10:30:100), started together through the application's own
// model and delegate, beside the same number of raw ssh launched together
// against a permissive sshd (MaxStartups 1000). Prints the time to all
// connected, the longest stall of the main thread meanwhile, the retries
// seen, and the process's threads and memory with everything up.
//
//   build/bench/corvane_bench_storm [tunnels]
#include "app/AppDelegate.h"
#include "platform/LoginItem.h"
#include "ssh/KnownHosts.h"
#include "support/BenchKit.h"
#include "support/EchoServer.h"
#include "support/FakePlatform.h"
#include "support/IsolatedHome.h"

#include <QCoreApplication>
#include <QFile>
#include <QSet>
#include <cstdio>

using namespace corvane;
using namespace corvane::bench;
using namespace corvane::test;

namespace {

// An ms of -1 means that not all tunnels connected; the other fields are filled in either way.
struct Run {
    double ms = -1;
    double stallMs = 0;
    int retrying = 0;
    int failed = 0;
    double callMs = 0; // the connect-all call alone, before the event loop turns
};

// Connect-all through the model until every tunnel is connected.
Run connectAll(AppModel& model, int count)
{
    // Sets of ids count tunnels, not events: one that goes to retrying three times counts once.
    QSet<QUuid> retrying, failed;
    int connected = 0;
    // Each change recounts the connected tunnels from zero, so the number falls again when one
    // drops. The two sets only grow, so a brief retry is still seen at the end.
    auto connection = QObject::connect(&model, &AppModel::changed, &model, [&] {
        connected = 0;
        for (auto it = model.states().cbegin(); it != model.states().cend(); ++it) {
            switch (it.value().which) {
            case TunnelState::Case::connected: ++connected; break;
            case TunnelState::Case::reconnecting: retrying.insert(it.key()); break;
            case TunnelState::Case::failed: failed.insert(it.key()); break;
            default: break;
            }
        }
    });
    Run run;
    // Started before connectAll(), so time that the call itself holds the main thread counts as a
    // stall too.
    StallWatch stall;
    stall.start();
    QElapsedTimer timer;
    timer.start();
    model.connectAll();
    run.callMs = elapsedMs(timer);
    // The first failure ends the wait, since the run can no longer succeed and would otherwise use
    // up the five minutes.
    const bool all = pump([&] { return connected == count || !failed.isEmpty(); }, 300000);
    run.ms = all && failed.isEmpty() ? elapsedMs(timer) : -1;
    stall.stop();
    run.stallMs = stall.longestMs();
    run.retrying = int(retrying.size());
    run.failed = int(failed.size());
    // The handler writes to locals of this function. Left connected, it would write to them after
    // the return, at the next change of the model.
    QObject::disconnect(connection);
    return run;
}

// Returns when no runner has an ssh child any more, or after 30 s. The agent keeps running, so the
// second run finds its keys already added.
void disconnectAll(AppModel& model, AppDelegate& delegate)
{
    model.disconnectAll();
    pump([&] {
        return std::none_of(model.runners().cbegin(), model.runners().cend(),
                            [](const auto& pair) { return pair.second->hasChild(); });
    }, 30000);
    (void)delegate;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

    IsolatedHome home;
    EchoServer echo;
    SshServer stock(home.root() + QStringLiteral("/stock"));
    SshServer permissive(home.root() + QStringLiteral("/permissive"));
    // Set before start(), and only here, so the other server keeps the stock limit.
    permissive.setExtraConfig({QStringLiteral("MaxStartups 1000")});
    // Both fleets are made before the servers start, as this also authorizes their keys. The local
    // ports carry on from one fleet to the next: with 200 tunnels and all ports free, the first
    // gets 20000 to 20199 and the second 20200 to 20399.
    const Fleet stockFleet = makeFleet(count, stock, echo.port());
    const Fleet permissiveFleet = makeFleet(count, permissive, echo.port());
    for (SshServer* s : {&stock, &permissive}) {
        if (!s->start()) {
            std::fprintf(stderr, "sshd would not start: %s\n", qPrintable(s->log()));
            return 1;
        }
    }
    const QString knownHosts = KnownHosts::defaultFile();
    trust(knownHosts, stock);
    trust(knownHosts, permissive);
    const QString config = home.root() + QStringLiteral("/ssh_config");
    QFile(config).open(QIODevice::WriteOnly);

    // The baseline first, with its own agent in a folder of its own, so the
    // application's clean-up of earlier runs does not meet it.
    double raw = -1;
    int rawStockUp = 0;
    {
        Agent agent(home.root() + QStringLiteral("/raw"));
        RawTunnels permissiveRaw(agent, knownHosts, config);
        permissiveRaw.prepare(permissiveFleet);
        raw = permissiveRaw.launchAll(permissiveFleet.entries);
        if (raw < 0)
            std::fprintf(stderr, "raw: %d of %d listened; the others ended with: %s\n",
                         permissiveRaw.upCount(), count,
                         qPrintable(permissiveRaw.endings().join(QStringLiteral(" | "))));
        permissiveRaw.stopAll();
        RawTunnels stockRaw(agent, knownHosts, config);
        stockRaw.prepare(stockFleet);
        // The result is dropped because it is -1 as soon as one ssh fails to listen, which the
        // stock limit can cause. The count of those that did listen is what gets printed.
        stockRaw.launchAll(stockFleet.entries, 60000);
        rawStockUp = stockRaw.upCount();
        stockRaw.stopAll();
        agent.stop();
    }
    // The raw time is the divisor of the ratios below, so without it the bench has nothing to
    // compare with.
    if (raw < 0) {
        std::fprintf(stderr, "the raw baseline did not come up\n");
        return 1;
    }

    const SymmetricKey key = SymmetricKey::random();
    const QString storeFolder = home.root() + QStringLiteral("/store");
    // The application gets the stock fleet only, so it faces the server with the tighter limit.
    seedStore(storeFolder, key,
              QList<Entry>(stockFleet.entries.begin(), stockFleet.entries.end()), Settings{});
    AppDelegate::System system = benchSystem(key, storeFolder, home.runtimeDir(), knownHosts);
    AppDelegate delegate(std::move(system), {});
    if (delegate.startUp() != AppDelegate::Launch::running) {
        std::fprintf(stderr, "the application did not start\n");
        return 1;
    }
    AppModel& model = *delegate.model();

    // Taken after start-up and before any tunnel, so the difference to the later figures comes
    // from the tunnels. Both cover this process alone, not its ssh children.
    const ProcessFigures before = processFigures();
    const Run cold = connectAll(model, count);
    const ProcessFigures up = processFigures();
    disconnectAll(model, delegate);
    const Run warm = connectAll(model, count);
    disconnectAll(model, delegate);
    delegate.agent()->stop();

    std::printf("tunnels: %d to one loopback sshd; 2 figures per line: Corvane, then raw ssh\n", count);
    std::printf("raw ssh -N -L, all launched together, permissive sshd (MaxStartups 1000): "
                "all listening after %.2f s\n", raw / 1000);
    std::printf("raw ssh -N -L, all launched together, stock sshd (MaxStartups 10:30:100): "
                "%d of %d ever listen\n", rawStockUp, count);
    // Both runs are set against the same raw time: 2.2 s beside a raw 2.0 s prints a ratio of
    // 1.10.
    for (const auto& [name, run] : {std::pair{"new agent (start-up)", cold}, std::pair{"keys in agent (connect again)", warm}}) {
        if (run.ms < 0) {
            std::printf("Corvane, stock sshd, %s: NOT all connected (%d failed)\n", name, run.failed);
            continue;
        }
        std::printf("Corvane connect-all, stock sshd, %s: all connected after %.2f s, ratio %.2f "
                    "(goal <= 1.10); longest main-thread stall %.1f ms (goal <= 50); "
                    "tunnels that went to retrying: %d (goal 0); the connect-all call %.1f ms\n",
                    name, run.ms / 1000, run.ms / raw, run.stallMs, run.retrying, run.callMs);
    }
    std::printf("process with all up: %d threads (%d before), resident %.1f MB (%.1f MB before)\n",
                up.threads, before.threads, up.residentMb, before.residentMb);
    // Only a run that did not connect fully makes the exit code 1; a missed goal shows in the
    // printout alone.
    return cold.ms < 0 || warm.ms < 0 ? 1 : 0;
}
