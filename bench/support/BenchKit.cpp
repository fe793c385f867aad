/*
 * Shared tools for the benches: waiting on the event loop, reading process figures from /proc,
 * preparing servers and stores, and running either plain ssh children or the real program. A bench
 * makes a fleet, which also authorizes its keys at the server, then trusts the server's key and
 * seeds a store or prepares the raw tunnels. Figures are taken as snapshots and compared in pairs.
 * The waits for callbacks turn the Qt event loop, because the ssh children and the agent report
 * through callbacks on the calling thread.
 */
#include "support/BenchKit.h"

#include "engine/SSHCommand.h"
#include "engine/SSHOutput.h"
#include "engine/StoredRecords.h"
#include "platform/process/ChildProcess.h"
#include "ssh/KnownHosts.h"
#include "ssh/SSHConfig.h"
#include "store/Store.h"
#include "support/FakePlatform.h"
#include "support/X11Session.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane::bench {

// Gives true as soon as done() holds and false once ms have passed. done() is tested first, so a
// condition that comes true during the last turn still counts.
bool pump(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

double median(std::vector<double> v)
{
    // No values give 0, and the index arithmetic below then never meets an empty list.
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// Goes through nanoseconds to keep fractions: 1500000 ns becomes 1.5 ms.
double elapsedMs(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

namespace {

// A file that cannot be opened reads as empty. That is how the callers below meet a process that
// ended before they got to it.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Finds a line by its start, so voluntary_ctxt_switches does not match the nonvoluntary line.
// "VmRSS:   51200 kB" gives 51200; a missing field gives 0.
quint64 statusField(const QByteArray& status, const QByteArray& name)
{
    for (const QByteArray& line : status.split('\n')) {
        if (line.startsWith(QByteArray(name + ':')))
            return line.mid(name.size() + 1).trimmed().split(' ').first().toULongLong();
    }
    return 0;
}

} // namespace

// A pid of 0 stands for the calling process. CPU time, memory and thread count come from the
// process's own files, switches and names from those of each thread.
ProcessFigures processFigures(qint64 pid)
{
    const QString base = pid ? QStringLiteral("/proc/%1").arg(pid) : QStringLiteral("/proc/self");
    ProcessFigures f;
    // Fields after the command name, which may hold spaces: utime is the 14th field.
    const QByteArray stat = readFile(base + QStringLiteral("/stat"));
    // The name can itself hold a closing bracket, so the last one is used. The list then starts at
    // field 3, the state, which puts utime at index 11 and stime at index 12.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 12) {
        // Both times are in clock ticks: at 100 ticks a second, 250 and 50 make 3 s.
        const double tick = double(::sysconf(_SC_CLK_TCK));
        f.cpuSeconds = (fields.at(11).toDouble() + fields.at(12).toDouble()) / tick;
    }
    const QByteArray status = readFile(base + QStringLiteral("/status"));
    f.residentMb = double(statusField(status, "VmRSS")) / 1024.0;
    f.threads = int(statusField(status, "Threads"));
    // The switch counters in a status file belong to one thread, so the total has to be summed
    // over the task folder.
    const QStringList tasks = QDir(base + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        const QByteArray s = readFile(base + QStringLiteral("/task/") + task + QStringLiteral("/status"));
        const quint64 switches = statusField(s, "voluntary_ctxt_switches") +
                                 statusField(s, "nonvoluntary_ctxt_switches");
        f.contextSwitches += switches;
        // The first number is the thread's time on the CPU in nanoseconds, much finer than the
        // ticks above. activityBetween() relies on it to show the small use of an idle process.
        const QByteArray sched = readFile(base + QStringLiteral("/task/") + task + QStringLiteral("/schedstat"));
        f.byThread[task.toLongLong()] = {switches, sched.split(' ').first().toULongLong()};
        f.threadNames[task.toLongLong()] = QString::fromUtf8(
            readFile(base + QStringLiteral("/task/") + task + QStringLiteral("/comm")).trimmed());
    }
    return f;
}

// Sums the growth of each thread found in both snapshots. A thread that started in between has no
// earlier value to subtract and is left out. Going from 100 to 140 switches adds 40, and 3000000
// ns more becomes 0.003 s.
std::pair<quint64, double> activityBetween(const ProcessFigures& before, const ProcessFigures& after)
{
    quint64 switches = 0, nanoseconds = 0;
    for (const auto& [tid, figures] : after.byThread) {
        const auto it = before.byThread.find(tid);
        if (it == before.byThread.end())
            continue;
        switches += figures.first - it->second.first;
        nanoseconds += figures.second - it->second.second;
    }
    return {switches, double(nanoseconds) / 1e9};
}

// Lists each thread whose switch count changed, with the difference: from 7 to 12 adds 5 to its
// name. The name lookup cannot miss, as processFigures() fills both maps for the same ids.
QStringList wokenThreads(const ProcessFigures& before, const ProcessFigures& after)
{
    QStringList woken;
    for (const auto& [tid, figures] : after.byThread) {
        const auto it = before.byThread.find(tid);
        if (it != before.byThread.end() && figures.first != it->second.first)
            woken.append(after.threadNames.at(tid) + QStringLiteral("\u00d7") +
                         QString::number(figures.first - it->second.first));
    }
    return woken;
}

// The timer is due every millisecond on the watched thread's own event loop, so a longer gap
// between two firings shows how long that loop was held up. A block of 40 ms appears as a gap of
// about 40 ms, and a free loop still shows about 1.
StallWatch::StallWatch()
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(1);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
        const qint64 now = m_clock.nsecsElapsed();
        m_longest = std::max(m_longest, double(now - m_last) / 1e6);
        m_last = now;
    });
}

void StallWatch::start()
{
    m_longest = 0;
    m_clock.start();
    // Zero matches the clock restarted just above, so the first gap runs from start() itself and
    // includes whatever the caller does before the loop turns.
    m_last = 0;
    m_timer.start();
}

void StallWatch::stop()
{
    m_timer.stop();
}

namespace {

// Below the ephemeral range, so no ssh's own outgoing connection can take a
// port another tunnel is about to listen on.
int nextLocalPort()
{
    // Kept between calls, so no port is handed out twice in one process, even while its first
    // holder is not yet listening. If 20000 is taken, the call returns 20001 and the next one
    // begins at 20002.
    static int port = 20000;
    for (;; ++port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Binding is the test for a free port. The socket is closed right after, so ssh can take
        // the port later.
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (free)
            return port++;
    }
}

} // namespace

// Makes count entries with a key each, where keys[i] belongs to entries[i]; RawTunnels::prepare()
// relies on that order. The server gets all the key lines in one call at the end.
Fleet makeFleet(int count, test::SshServer& server, int targetPort)
{
    Fleet fleet;
    QStringList lines;
    for (int i = 0; i < count; ++i) {
        SSHKey key = SSHKey::generate(QStringLiteral("bench%1@corvane").arg(i));
        Entry e;
        e.id = QUuid::createUuid();
        e.server = QStringLiteral("127.0.0.1");
        e.sshPort = server.port();
        e.user = server.user();
        e.direction = Direction::forward;
        e.localPort = nextLocalPort();
        e.remotePort = targetPort;
        e.privateKey = key.pem;
        lines.append(key.authorizedKeysLine(Direction::forward, targetPort));
        fleet.entries.push_back(e);
        // Moved last, after the entry and the authorized line have taken what they need from the
        // key.
        fleet.keys.push_back(std::move(key));
    }
    server.authorize(lines);
    return fleet;
}

// The address and port have to be those of the fleet's entries, since a host key is looked up by
// them. The folder is made first, as a fresh home may not have it.
void trust(const QString& knownHostsFile, const test::SshServer& server)
{
    QDir().mkpath(QFileInfo(knownHostsFile).absolutePath());
    KnownHosts{knownHostsFile}.trust(HostKey{server.hostKeyAlgorithm(), server.hostKeyBase64()},
                                     QStringLiteral("127.0.0.1"), server.port());
}

// Writes the store that a program or delegate then opens with the same key, so it has to run
// before that one starts.
void seedStore(const QString& folder, const SymmetricKey& key, const QList<Entry>& entries,
               const Settings& settings)
{
    QDir().mkpath(folder);
    Store store(folder, key);
    store.save(QStringLiteral("entries"), entries);
    store.save(QStringLiteral("settings"), settings);
}

// Sets up the delegate without the keyring or the real login item. The key is copied into the
// callback, which can be called after this function has returned.
AppDelegate::System benchSystem(const SymmetricKey& key, const QString& storeFolder,
                                const QString& temporaryFolder, const QString& knownHostsFile)
{
    AppDelegate::System system;
    system.storeKey = [key] { return StoreKey::Loaded{key, false}; };
    system.storeFolder = storeFolder;
    system.temporaryFolder = temporaryFolder;
    system.knownHostsFile = knownHostsFile;
    system.loginItem = [] {
        return std::make_unique<test::FakeLoginItem>(std::make_shared<test::LoginRecord>());
    };
    system.clock = TunnelClock::system();
    return system;
}

RawTunnels::RawTunnels(Agent& agent, QString knownHostsFile, QString sshConfig)
    : m_agent(agent), m_knownHosts(std::move(knownHostsFile)), m_config(std::move(sshConfig))
{
}

// The children's callbacks point to this object, so they are stopped before its members go.
RawTunnels::~RawTunnels()
{
    stopAll();
}

// Has the agent take each key and waits for all the answers. One without a file still counts as
// answered, so a refused key does not hold up the rest. The files are kept by entry id, which lets
// launchAll() take a part of the fleet.
void RawTunnels::prepare(const Fleet& fleet)
{
    int answered = 0;
    for (size_t i = 0; i < fleet.entries.size(); ++i) {
        const QUuid id = fleet.entries[i].id;
        m_agent.ensure(fleet.keys[i], id, [this, id, &answered](Agent::Ensured e) {
            if (auto* file = std::get_if<QString>(&e))
                m_publicKeys.insert(id, *file);
            ++answered;
        });
    }
    pump([&] { return answered == int(fleet.entries.size()); }, 120000);
}

// Builds the command for each child first, then starts the timer and runs them all, so resolving
// routes is not counted. Gives -1 unless all of them listened in time.
double RawTunnels::launchAll(const std::vector<Entry>& entries, int timeoutMs)
{
    // Comes before the resets, because the exit reports of the old children still raise m_ended
    // and add to m_endings.
    stopAll();
    m_up = 0;
    m_ended = 0;
    m_endings.clear();
    std::vector<std::pair<ChildProcess*, QStringList>> planned;
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto route = SSHConfig::resolveBlocking(entries[i].lookupTarget(), m_config);
        SSHCommand::Inputs in;
        in.entry = entries[i];
        in.route = std::get<Route>(route);
        // A jump route as ssh itself would run it: env only execs the command.
        in.proxy = SSHConfig::proxyCommand(in.route, QStringLiteral("/usr/bin/env"), m_config);
        in.identity = m_publicKeys.value(entries[i].id);
        in.agent = m_agent.socketPath();
        in.knownHosts = m_knownHosts;
        in.hostKeyScript = m_agent.hostKeyScript();
        in.known = true;
        // As a user would start it by hand: with no ConnectTimeout, which a few hundred
        // handshakes at once on a small machine outlast.
        QStringList arguments = SSHCommand::arguments(in);
        // Removes the value together with the option flag before it, and repeats in case it occurs
        // again. The search gives -1 when none is left, which ends the loop.
        for (qsizetype at = arguments.indexOf(QStringLiteral("ConnectTimeout=10")); at > 0;
             at = arguments.indexOf(QStringLiteral("ConnectTimeout=10")))
            arguments.remove(at - 1, 2);
        auto child = ChildProcess::create(QStringLiteral("/usr/bin/ssh"), arguments,
                                          ChildProcess::environment());
        auto output = std::make_shared<SSHOutput>();
        // Shared by both callbacks, so a child counts as up once however many lines follow, and
        // its exit can tell whether it ever listened.
        auto counted = std::make_shared<bool>(false);
        auto last = std::make_shared<QString>();
        child->onLine = [this, output, counted, last](const QString& line) {
            *last = line;
            if (!SSHOutput::channel(line) && output->read(line) && !*counted) {
                *counted = true;
                ++m_up;
            }
        };
        // A child that ended without listening leaves its last line as the reason, empty if it
        // printed nothing.
        child->onExit = [this, counted, last](int) {
            ++m_ended;
            if (!*counted)
                m_endings.append(*last);
        };
        m_children.push_back(child);
    }
    QElapsedTimer timer;
    timer.start();
    for (auto& child : m_children) {
        if (child->run()) {
            std::fprintf(stderr, "ssh would not start\n");
            return -1;
        }
    }
    const int total = int(entries.size());
    // Also ends when each child has either listened or ended: with 3 up and 7 ended out of 10,
    // nothing more can come. A child that listened and then ended raises both counts, so the sum
    // can pass the total.
    pump([&] { return m_up == total || m_up + m_ended >= total; }, timeoutMs);
    return m_up == total ? elapsedMs(timer) : -1;
}

void RawTunnels::stopAll()
{
    // All are told to stop before any is waited for, so they end side by side.
    for (auto& child : m_children)
        child->stop();
    pump([&] {
        return std::none_of(m_children.begin(), m_children.end(),
                            [](const auto& c) { return c->isRunning(); });
    }, 10000);
    // Let the exit reports come in before the children go.
    QCoreApplication::processEvents();
    m_children.clear();
}

std::vector<qint64> RawTunnels::processIds() const
{
    std::vector<qint64> ids;
    for (const auto& child : m_children)
        ids.push_back(child->processId());
    return ids;
}

} // namespace corvane::bench

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace corvane::bench {

RunningProgram::RunningProgram() = default;

// Covers the early returns of a bench, which would otherwise leave the program running.
RunningProgram::~RunningProgram()
{
    if (m_pid && !m_ended)
        terminate();
}

// True only says that the process was created. Whether it keeps running shows in waitForLog(). It
// inherits this process's environment, so changes to that have to come before this call.
bool RunningProgram::start()
{
    const QByteArray path = QByteArrayLiteral(CORVANE_PROGRAM_PATH);
    char* argv[] = {const_cast<char*>(path.constData()), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, path.constData(), nullptr, nullptr, argv, environ) != 0)
        return false;
    m_pid = pid;
    return true;
}

// Reads the whole log again each time and counts the text in it, so the order of the lines does
// not matter. The log is read before the process is checked, so lines already written count even
// if the program has since ended.
bool RunningProgram::waitForLog(const QString& logFile, const QString& text, int count, int ms,
                                int everyMs) const
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QFile f(logFile);
        if (f.open(QIODevice::ReadOnly) && QString::fromUtf8(f.readAll()).count(text) >= count)
            return true;
        if (!isAlive(m_pid))
            return false;
        idleFor(everyMs);
    }
    return false;
}

// Gives the time from SIGTERM until the process is reaped, or -1 if there was nothing to end or it
// had to be killed.
double RunningProgram::terminate()
{
    if (!m_pid || m_ended)
        return -1;
    QElapsedTimer timer;
    timer.start();
    ::kill(pid_t(m_pid), SIGTERM);
    int status = 0;
    QDeadlineTimer deadline(20000);
    // waitpid gives 0 while the process still runs. It is asked about every millisecond, which
    // limits how exact the figure is.
    while (::waitpid(pid_t(m_pid), &status, WNOHANG) == 0) {
        if (deadline.hasExpired()) {
            ::kill(pid_t(m_pid), SIGKILL);
            ::waitpid(pid_t(m_pid), &status, 0);
            m_ended = true;
            return -1;
        }
        ::usleep(1000);
    }
    // After the reaping the system may give the pid to another process, so no later call may
    // signal it.
    m_ended = true;
    return elapsedMs(timer);
}

// Finds direct children only, by the parent pid in each process's stat. In "42 (ssh) S 17" the
// list begins with S, so index 1 holds the parent, 17. A process that ends during the search reads
// as empty and is passed over.
std::vector<qint64> RunningProgram::children() const
{
    std::vector<qint64> found;
    const QStringList all = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : all) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (!number)
            continue;
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toLongLong() == m_pid)
            found.push_back(pid);
    }
    return found;
}

void idleFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    // processEvents can return early, so the time left is worked out again from the clock on each
    // turn.
    for (qint64 left = ms; left > 0; left = ms - timer.elapsed())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, int(left));
}

// Has to run before the program is started, which inherits the environment changed here. Without a
// display the bench ends at once.
void startDisplay()
{
    if (!test::X11Session::start()) {
        std::fprintf(stderr, "no X server with a tray: %s\n", qPrintable(test::X11Session::reason()));
        std::exit(1);
    }
    // Otherwise a platform set for the bench itself would be forced on the program as well, in
    // place of the X display.
    qunsetenv("QT_QPA_PLATFORM");
    std::atexit([] { test::X11Session::stop(); });
}

// An ended child stays in /proc as a zombie, state Z, until it is reaped. Counting it as alive
// would keep waitForLog() waiting for its full time on a program that has already ended.
bool isAlive(qint64 pid)
{
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.isEmpty())
        return false;
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return !fields.isEmpty() && fields.at(0) != "Z";
}

} // namespace corvane::bench
