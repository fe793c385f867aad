// How long a tunnel takes from launch() to connected, against a loopback
// sshd, beside a raw `ssh -N` with the same options to its listening line.
// Warm: the key is already in the agent. Cold: the agent is stopped before
// every round, so each launch starts it and adds the key again.
//
//   build/bench/corvane_bench_connect [rounds]
#include "platform/process/ChildProcess.h"
#include "engine/SSHCommand.h"
#include "engine/TunnelRunner.h"
#include "ssh/Agent.h"
#include "ssh/SSHConfig.h"
#include "support/EchoServer.h"
#include "support/IsolatedHome.h"
#include "support/SshServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace corvane;
using namespace corvane::test;

namespace {

// Turns the Qt event loop until done() holds or ms have passed. The waits below end on flags and
// states that change only while events are handled, so a plain sleep would never see them change.
// done() is tested before the deadline, so a condition that already holds gives true even with ms
// at 0.
bool pump(const std::function<bool()>& done, int ms = 20000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Takes its own copy because sorting reorders the values. An even count averages the middle two,
// so 10, 20, 40, 50 gives 30. It needs at least one value; main never runs fewer than three
// rounds.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// The members are built in the order written here, and the server and agent take their folders
// from home, so home has to stay first. It is then also the last to be destroyed.
struct Bench {
    IsolatedHome home;
    EchoServer echo;
    SshServer server{home.root() + QStringLiteral("/sshd")};
    Agent agent{home.runtimeDir()};
    TunnelServices services;
    SSHKey key = SSHKey::generate(QStringLiteral("bench@corvane"));
    Entry entry;

    Bench()
    {
        services.agent = &agent;
        services.knownHosts.file = home.dataHome() + QStringLiteral("/Corvane/known_hosts");
        const QString config = home.root() + QStringLiteral("/ssh_config");
        // Opening for writing creates an empty file, which the temporary closes at once. Both the
        // runner and raw() then resolve their route from a config with no settings in it.
        QFile(config).open(QIODevice::WriteOnly);
        services.sshConfig = config;
        entry.id = QUuid::createUuid();
        entry.server = QStringLiteral("127.0.0.1");
        entry.sshPort = server.port();
        entry.user = server.user();
        entry.localPort = freePort();
        entry.remotePort = echo.port();
        entry.privateKey = key.pem;
        // The line is made from the remote port, so that has to be set by now.
        server.authorize({key.authorizedKeysLine(Direction::forward, *entry.remotePort)});
        if (!server.start()) {
            std::fprintf(stderr, "sshd would not start: %s\n", qPrintable(server.log()));
            std::exit(1);
        }
    }

    // Milliseconds from start() to connected, or -1.
    double runner(bool cold)
    {
        // Stopped before the timer starts, so only starting the agent again and adding the key
        // fall into the cold figure.
        if (cold)
            agent.stop();
        TunnelRunner r(entry, services);
        QElapsedTimer timer;
        timer.start();
        r.start(entry);
        const bool up = pump([&] { return r.state().is(TunnelState::Case::connected); });
        // Read before stop(), so taking the tunnel down is not counted.
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        r.stop();
        // The ssh child has to be gone before r is destroyed and the next round begins.
        pump([&] { return !r.hasChild(); });
        return up ? ms : -1;
    }

    // The same ssh command line, started by hand, to its listening line.
    double raw()
    {
        QString pub;
        bool ready = false;
        // The answer comes through a callback that writes to locals, hence the wait below. All
        // this happens before the timer starts, so the raw figure holds no agent work.
        agent.ensure(key, entry.id, [&](Agent::Ensured e) {
            if (auto* file = std::get_if<QString>(&e))
                pub = *file;
            ready = true;
        });
        pump([&] { return ready; });
        const auto route = std::get<Route>(SSHConfig::resolveBlocking(entry.lookupTarget(), services.sshConfig));
        SSHCommand::Inputs in;
        in.entry = entry;
        in.route = route;
        in.identity = pub;
        in.agent = agent.socketPath();
        in.knownHosts = services.knownHosts.file;
        in.hostKeyScript = agent.hostKeyScript();
        in.known = true;
        auto child = ChildProcess::create(QStringLiteral("/usr/bin/ssh"), SSHCommand::arguments(in),
                                          ChildProcess::environment());
        auto output = std::make_shared<SSHOutput>();
        bool up = false;
        bool ended = false;
        child->onLine = [&, output](const QString& line) {
            if (!SSHOutput::channel(line) && output->read(line))
                up = true;
        };
        child->onExit = [&](int) { ended = true; };
        QElapsedTimer timer;
        timer.start();
        // A true result from run() means that ssh did not start, so there is nothing to wait for.
        if (child->run())
            return -1;
        // Waiting for ended as well lets an ssh that fails early finish the round at once instead
        // of using up the 20 s.
        pump([&] { return up || ended; });
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        child->stop();
        // onLine and onExit hold references to locals of this method, so the exit report is
        // awaited before they go out of scope.
        pump([&] { return ended; });
        return up ? ms : -1;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // At least three rounds: atoi gives 0 for text that is no number, which also becomes 3.
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    Bench bench;
    // One connection first, so the server key is known and the caches are warm.
    bench.runner(false);

    std::vector<double> raw, warm, cold;
    // The three kinds take turns, so a change in the machine's load touches all of them. The cold
    // run comes last and leaves a started agent behind for the next raw and warm runs.
    for (int i = 0; i < rounds; ++i) {
        raw.push_back(bench.raw());
        warm.push_back(bench.runner(false));
        cold.push_back(bench.runner(true));
    }
    // One -1 would pull a median down unnoticed, so a single failed run ends the bench without
    // figures.
    for (const auto* v : {&raw, &warm, &cold}) {
        if (std::count(v->begin(), v->end(), -1.0) > 0) {
            std::fprintf(stderr, "a run did not come up\n");
            return 1;
        }
    }
    bench.agent.stop();
    const double r = median(raw), w = median(warm), c = median(cold);
    std::printf("rounds: %d\n", rounds);
    std::printf("raw ssh -N to listening:   median %7.1f ms\n", r);
    std::printf("launch() to connected, warm agent: median %7.1f ms  ratio %.2f (target <= 1.10)\n",
                w, w / r);
    std::printf("launch() to connected, cold agent: median %7.1f ms  ratio %.2f (target <= 1.50)\n",
                c, c / r);
    return 0;
}
