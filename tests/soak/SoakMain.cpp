// The chaos soak: the application's own delegate and engine, in this process,
// keep 20 tunnels to two loopback sshds (each to an echo service behind the
// server) while random faults hit them: kill -9 of a tunnel's ssh, an sshd
// stopped and started, an sshd frozen for a few seconds, and once, two
// thirds of the way, the second server's host key swapped. The swap restarts
// that server, which ends all its sessions, so each of its ten tunnels
// reconnects, meets the new key and must end failed for it, and stay so
// through every fault after; the first server's ten must never fail. After a
// settling time every tunnel that should be up is connected and echoes
// bytes, the failed ones are failed for the host key, no ssh or agent is
// left once the delegate has quit, the log holds one line per state change,
// and (in the long form, 1,000 faults or more) resident memory has not grown
// by more than 20 MB or half.
//
//   build/tests/corvane_soak [--faults N] [--seconds S] [--seed X] [--gap-ms M]
//
// Exits with status 1 when any check fails, 2 when the set-up fails.
#include "app/AppDelegate.h"
#include "soak/FaultInjector.h"
#include "soak/StateLedger.h"
#include "ssh/KnownHosts.h"
#include "support/BenchKit.h"
#include "support/EchoServer.h"
#include "support/IsolatedHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <cstdio>

using namespace corvane;
using namespace corvane::bench;
using namespace corvane::soak;
using namespace corvane::test;

namespace {

struct Options {
    int faults = 1000;
    int seconds = 3600;
    quint64 seed = QRandomGenerator::system()->generate64();
    // The mean wait between two faults; each wait is drawn from half to one and a half of it.
    int gapMs = 1200;
};

std::optional<Options> parse(const QStringList& arguments)
{
    Options options;
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        bool ok = false;
        const QString& name = arguments.at(i);
        const QString& value = arguments.at(i + 1);
        if (name == QStringLiteral("--faults"))
            options.faults = value.toInt(&ok);
        else if (name == QStringLiteral("--seconds"))
            options.seconds = value.toInt(&ok);
        else if (name == QStringLiteral("--seed"))
            options.seed = value.toULongLong(&ok);
        else if (name == QStringLiteral("--gap-ms"))
            options.gapMs = value.toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    if (arguments.size() % 2 == 0 || options.faults < 1 || options.seconds < 1 ||
        options.gapMs < 10)
        return std::nullopt;
    return options;
}

// ssh and ssh-agent processes that are this process's descendants or name
// the soak's private folder; zombies count, since nobody reaped them.
int ourSshProcesses(const QString& folder)
{
    const auto read = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    QHash<qint64, qint64> parents;
    QHash<qint64, QByteArray> names, commands;
    for (const QString& entry :
         QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        const QByteArray stat = read(QStringLiteral("/proc/%1/stat").arg(pid));
        const qsizetype open = stat.indexOf('('), close = stat.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        names.insert(pid, stat.mid(open + 1, close - open - 1));
        parents.insert(pid, stat.mid(close + 2).split(' ').value(1).toLongLong());
        commands.insert(pid, read(QStringLiteral("/proc/%1/cmdline").arg(pid)));
    }
    const qint64 self = QCoreApplication::applicationPid();
    int count = 0;
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        if (it.value() != "ssh" && it.value() != "ssh-agent")
            continue;
        bool ours = commands.value(it.key()).contains(QFile::encodeName(folder));
        for (qint64 p = parents.value(it.key()); p > 1 && !ours; p = parents.value(p))
            ours = p == self;
        count += ours ? 1 : 0;
    }
    return count;
}

class Soak {
public:
    explicit Soak(const Options& options) : m_options(options) {}
    int run();

private:
    bool setUp();
    // Turns the event loop until every tunnel is where it should end: the
    // host-key victims failed for it, all others connected. False on time-out.
    bool settle(int ms);
    // Bytes through every connected tunnel; the ports that did not echo.
    QStringList echoes();
    void check(bool ok, const QString& what);
    void progress(int done);

    Options m_options;
    IsolatedHome m_home;
    EchoServer m_echo;
    std::vector<std::unique_ptr<SshServer>> m_servers;
    std::vector<Fleet> m_fleets;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<StateLedger> m_ledger;
    std::unique_ptr<FaultInjector> m_faults;
    QString m_logFile;
    QStringList m_failures;
    QElapsedTimer m_clock;
};

void Soak::check(bool ok, const QString& what)
{
    if (ok)
        return;
    m_failures.append(what);
    std::fprintf(stderr, "check failed: %s\n", qPrintable(what));
}

bool Soak::setUp()
{
    m_logFile = m_home.stateHome() + QStringLiteral("/Logs/Corvane/Corvane.log");
    const QString knownHosts = m_home.root() + QStringLiteral("/known_hosts");
    QList<Entry> entries;
    for (const char* name : {"sshd-a", "sshd-b"}) {
        m_servers.push_back(
            std::make_unique<SshServer>(m_home.root() + u'/' + QString::fromLatin1(name)));
        SshServer& server = *m_servers.back();
        m_fleets.push_back(makeFleet(10, server, m_echo.port()));
        if (!server.start()) {
            std::fprintf(stderr, "sshd would not start: %s\n", qPrintable(server.log()));
            return false;
        }
        trust(knownHosts, server);
        for (const Entry& e : m_fleets.back().entries)
            entries.append(e);
    }
    const SymmetricKey key = SymmetricKey::random();
    const QString storeFolder = m_home.root() + QStringLiteral("/store");
    seedStore(storeFolder, key, entries, Settings{});
    m_delegate = std::make_unique<AppDelegate>(
        benchSystem(key, storeFolder, m_home.runtimeDir(), knownHosts), AppDelegate::Shell{});
    if (m_delegate->startUp() != AppDelegate::Launch::running) {
        std::fprintf(stderr, "the application did not start\n");
        return false;
    }
    m_ledger = std::make_unique<StateLedger>(*m_delegate->model());
    m_faults = std::make_unique<FaultInjector>(
        *m_delegate->model(), std::vector<SshServer*>{m_servers[0].get(), m_servers[1].get()},
        m_options.seed);
    return true;
}

bool Soak::settle(int ms)
{
    const AppModel& model = *m_delegate->model();
    return pump(
        [&] {
            if (m_faults->busy())
                return false;
            for (const Entry& e : model.entries()) {
                const TunnelState state = model.state(e.id);
                const bool where = m_ledger->mustFail().contains(e.id)
                                       ? failedForHostKey(state)
                                       : state.is(TunnelState::Case::connected);
                if (!where)
                    return false;
            }
            return true;
        },
        ms);
}

QStringList Soak::echoes()
{
    QStringList silent;
    const AppModel& model = *m_delegate->model();
    for (const Entry& e : model.entries()) {
        if (!model.state(e.id).is(TunnelState::Case::connected))
            continue;
        TcpClient client(*e.localPort);
        const std::string text = "soak " + std::to_string(*e.localPort) + "\n";
        if (client.roundTrip(text) != text)
            silent.append(QString::number(*e.localPort));
    }
    return silent;
}

void Soak::progress(int done)
{
    const AppModel& model = *m_delegate->model();
    std::printf("  %4d faults, %6.1f s: %d of %d connected\n", done,
                double(m_clock.elapsed()) / 1000.0, model.connectedCount(),
                int(model.entries().size()));
    std::fflush(stdout);
}

int Soak::run()
{
    std::printf("seed %llu, %d faults at most, %d s at most, a fault every %d ms on average\n",
                static_cast<unsigned long long>(m_options.seed), m_options.faults,
                m_options.seconds, m_options.gapMs);
    const int processesBefore = ourSshProcesses(m_home.root());
    if (!setUp())
        return 2;
    AppModel& model = *m_delegate->model();
    m_clock.start();
    model.connectAll();
    // The longest retry wait is 300 s (plus a tenth), then a handshake.
    const int settleMs = 360000;
    if (!settle(settleMs)) {
        std::fprintf(stderr, "the tunnels did not come up at the start\n");
        return 2;
    }
    std::printf("%d tunnels connected in %.1f s\n", int(model.entries().size()),
                double(m_clock.elapsed()) / 1000.0);
    const bool longForm = m_options.faults >= 1000;
    const int warmUp = std::max(1, m_options.faults / 10);
    const int swapAt = m_options.faults * 2 / 3;
    const qint64 deadline = qint64(m_options.seconds) * 1000;
    double rssStart = processFigures().residentMb;

    QElapsedTimer faulting;
    faulting.start();
    bool swapped = false;
    int done = 0;
    while (done < m_options.faults && faulting.elapsed() < deadline &&
           m_faults->error().isEmpty()) {
        if (!swapped && (done >= swapAt || faulting.elapsed() >= deadline * 2 / 3)) {
            // From a quiet state, so that no launch half-way through meets either key.
            check(settle(settleMs), QStringLiteral("every tunnel back before the key swap"));
            const QStringList silent = echoes();
            check(silent.isEmpty(),
                  QStringLiteral("bytes through every tunnel before the key swap; "
                                 "silent: ") +
                      silent.join(u' '));
            QSet<QUuid> victims;
            for (const Entry& e : m_fleets[1].entries)
                victims.insert(e.id);
            m_ledger->expectHostKeyFailure(victims);
            m_faults->swapHostKey(1);
            swapped = true;
            ++done;
            continue;
        }
        idleFor(m_faults->draw(m_options.gapMs / 2, m_options.gapMs * 3 / 2));
        if (!m_faults->inject())
            continue;
        ++done;
        if (done == warmUp)
            rssStart = processFigures().residentMb;
        if (done % 50 == 0)
            m_ledger->reconcile(m_logFile);
        if (done % 100 == 0)
            progress(done);
    }
    const double faultSeconds = double(faulting.elapsed()) / 1000.0;
    check(m_faults->error().isEmpty(), m_faults->error());
    check(swapped, QStringLiteral("the host key was swapped"));

    QElapsedTimer settling;
    settling.start();
    if (!settle(settleMs)) {
        QStringList astray;
        for (const Entry& e : model.entries())
            astray.append(QString::number(*e.localPort) + u' ' + model.state(e.id).word());
        check(false, QStringLiteral("every tunnel where it should end after the faults: ") +
                         astray.join(QStringLiteral(", ")));
    }
    const double settleSeconds = double(settling.elapsed()) / 1000.0;
    const QStringList silent = echoes();
    check(silent.isEmpty(),
          QStringLiteral("bytes through every connected tunnel; silent: ") + silent.join(u' '));
    int connected = 0, failed = 0;
    for (const Entry& e : model.entries()) {
        const TunnelState state = model.state(e.id);
        connected += state.is(TunnelState::Case::connected) ? 1 : 0;
        failed += failedForHostKey(state) ? 1 : 0;
    }
    const int runningSsh = ourSshProcesses(m_home.root());
    // One ssh per connected tunnel, and the agent.
    check(runningSsh == connected + 1,
          QStringLiteral("%1 ssh and agent processes for %2 connected tunnels")
              .arg(runningSsh)
              .arg(connected));
    const double rssEnd = processFigures().residentMb;

    m_ledger->finish();
    model.disconnectAll();
    pump(
        [&] {
            return std::none_of(model.runners().cbegin(), model.runners().cend(),
                                [](const auto& pair) { return pair.second->hasChild(); });
        },
        30000);
    bool terminated = false;
    QObject::connect(m_delegate.get(), &AppDelegate::terminate, m_delegate.get(),
                     [&] { terminated = true; });
    m_delegate->requestQuit();
    check(pump([&] { return terminated; }, 30000), QStringLiteral("the delegate quit"));
    m_ledger->reconcile(m_logFile);
    pump([&] { return ourSshProcesses(m_home.root()) == 0; }, 5000);
    const int processesAfter = ourSshProcesses(m_home.root());
    check(processesAfter == 0, QStringLiteral("no ssh or agent left after the quit"));
    check(m_ledger->violations().isEmpty(),
          QString::number(m_ledger->violations().size()) + QStringLiteral(" rule violations"));
    check(m_ledger->stateLines() == m_ledger->changes(),
          QStringLiteral("one log line per state change"));
    const double growth = rssEnd - rssStart;
    if (longForm)
        check(growth <= 20 && growth <= rssStart / 2,
              QStringLiteral("resident memory grew by %1 MB").arg(growth, 0, 'f', 1));

    std::printf("\nseed: %llu\n", static_cast<unsigned long long>(m_options.seed));
    std::printf("faults injected: %d in %.1f s\n", m_faults->total(), faultSeconds);
    for (const auto& [kind, count] : m_faults->counts())
        std::printf("  %-32s %d\n", qPrintable(FaultInjector::name(kind)), count);
    std::printf("settled after the faults in %.1f s; duration in all %.1f s\n", settleSeconds,
                double(m_clock.elapsed()) / 1000.0);
    std::printf("tunnels at the end: %d connected and echoing, %d failed for the host key "
                "(expected %d and %d)\n",
                connected - int(silent.size()), failed,
                int(model.entries().size() - m_ledger->mustFail().size()),
                int(m_ledger->mustFail().size()));
    std::printf("reconnections: %d\n", m_ledger->reconnections());
    std::printf("ssh and agent processes: %d before, %d while %d tunnels were connected, "
                "%d after the quit (leaked: %d)\n",
                processesBefore, runningSsh, connected, processesAfter, processesAfter);
    std::printf("resident memory: %.1f MB after warm-up (%d faults), %.1f MB at the end, "
                "growth %+.1f MB (%+.1f %%)%s\n",
                rssStart, warmUp, rssEnd, growth, 100.0 * growth / rssStart,
                longForm ? ", bound 20 MB and 50 %" : ", not bounded in the short form");
    std::printf("log: %d state-change lines for %d state changes, %d other lines\n",
                m_ledger->stateLines(), m_ledger->changes(), m_ledger->otherLines());
    std::printf("failures: %d\n", int(m_failures.size()));
    for (const QString& f : std::as_const(m_failures))
        std::printf("  %s\n", qPrintable(f));
    return m_failures.isEmpty() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The progress lines as they come, also into a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::optional<Options> options = parse(app.arguments());
    if (!options) {
        std::fprintf(stderr,
                     "usage: corvane_soak [--faults N] [--seconds S] [--seed X] [--gap-ms M]\n");
        return 2;
    }
    return Soak(*options).run();
}
