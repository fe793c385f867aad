// Network back and wake: from the platform's report to the tunnel connected
// again, minus one raw ssh handshake to the same server measured in the same
// run. Before each report the server ends the tunnel's session, so the
// tunnel waits for its first retry, as after a real loss or sleep.
//
//   build/bench/corvane_bench_events [rounds]
#include "app/AppDelegate.h"
#include "ssh/KnownHosts.h"
#include "support/BenchKit.h"
#include "support/EchoServer.h"
#include "support/FakePlatform.h"
#include "support/IsolatedHome.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>

using namespace corvane;
using namespace corvane::bench;
using namespace corvane::test;

// Measures the raw handshake first, then starts the application on one stored tunnel and times its
// return after each kind of report. The raw runs use the fleet's second entry and the application
// the first, so the two never share a local port.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;

    IsolatedHome home;
    EchoServer echo;
    SshServer server(home.root() + QStringLiteral("/sshd"));
    // Made before the server starts, because makeFleet also hands the server the keys to accept.
    const Fleet fleet = makeFleet(2, server, echo.port());
    if (!server.start()) {
        std::fprintf(stderr, "sshd would not start: %s\n", qPrintable(server.log()));
        return 1;
    }
    const QString knownHosts = KnownHosts::defaultFile();
    trust(knownHosts, server);
    const QString config = home.root() + QStringLiteral("/ssh_config");
    QFile(config).open(QIODevice::WriteOnly);

    std::vector<double> handshake;
    {
        Agent agent(home.root() + QStringLiteral("/raw"));
        RawTunnels raw(agent, knownHosts, config);
        raw.prepare(fleet);
        // launchAll stops the children of the round before it, so each round is a fresh handshake.
        for (int i = 0; i < rounds; ++i)
            handshake.push_back(raw.launchAll({fleet.entries[1]}));
        raw.stopAll();
        agent.stop();
    }

    const SymmetricKey key = SymmetricKey::random();
    const QString storeFolder = home.root() + QStringLiteral("/store");
    seedStore(storeFolder, key, {fleet.entries[0]}, Settings{});
    auto network = std::make_unique<FakeNetwork>();
    auto wake = std::make_unique<FakeWake>();
    // Kept before the move below, since the fakes then belong to the system and the bench still
    // has to send reports through them.
    FakeNetwork* networkReports = network.get();
    FakeWake* wakeReports = wake.get();
    AppDelegate::System system = benchSystem(key, storeFolder, home.runtimeDir(), knownHosts);
    system.network = std::move(network);
    system.wake = std::move(wake);
    AppDelegate delegate(std::move(system), {});
    if (delegate.startUp() != AppDelegate::Launch::running) {
        std::fprintf(stderr, "the application did not start\n");
        return 1;
    }
    AppModel& model = *delegate.model();
    const QUuid id = fleet.entries[0].id;
    // Asks the model anew on each call, so a pump that uses it sees the state change.
    auto is = [&](TunnelState::Case which) { return model.states().value(id).is(which); };
    model.connectAll();
    if (!pump([&] { return is(TunnelState::Case::connected); })) {
        std::fprintf(stderr, "the tunnel did not come up\n");
        return 1;
    }

    std::vector<double> back, woke;
    // The loop's network is a flag and hides the moved-from pointer of the same name. The first
    // pass covers the network's return, the second the wake.
    for (const bool network : {true, false}) {
        for (int i = 0; i < rounds; ++i) {
            // In the network pass the loss is reported before the sessions end, so the tunnel
            // drops while the platform says there is no network. The wake pass gets no report
            // until the timer runs.
            if (network)
                networkReports->report(false);
            server.killSessions();
            // The drop has to be seen before the timer starts. Otherwise the wait for connected
            // could be met by the old state, and the round would measure almost nothing.
            if (!pump([&] { return is(TunnelState::Case::reconnecting); }, 20000)) {
                std::fprintf(stderr, "the tunnel did not drop\n");
                return 1;
            }
            QElapsedTimer timer;
            timer.start();
            if (network)
                networkReports->report(true);
            else
                wakeReports->wakeUp();
            // Well under the first retry's 10 s, so only the report can bring it back.
            if (!pump([&] { return is(TunnelState::Case::connected); }, 8000)) {
                std::fprintf(stderr, "the report did not bring the tunnel back\n");
                return 1;
            }
            (network ? back : woke).push_back(elapsedMs(timer));
        }
    }
    model.disconnectAll();
    // The store was seeded with one entry, so the first runner is the only one. Its ssh is gone
    // before the agent is stopped.
    pump([&] { return !delegate.model()->runners().begin()->second->hasChild(); }, 10000);
    delegate.agent()->stop();

    const double h = median(handshake);
    std::printf("rounds: %d; raw ssh handshake to listening: median %.1f ms\n", rounds, h);
    // The handshake is subtracted as a median: 180 ms back to connected with a 120 ms handshake
    // prints 60 ms.
    std::printf("network back to connected: median %.1f ms, minus the handshake %.1f ms "
                "(goal <= 200)\n", median(back), median(back) - h);
    std::printf("wake to connected: median %.1f ms, minus the handshake %.1f ms (goal <= 200)\n",
                median(woke), median(woke) - h);
    return 0;
}
