#pragma once

// Shared pieces of the benchmark programs: event-loop pumping, figures read
// from /proc, a main-thread stall watch, fleets of entries authorized on a
// loopback sshd, sealed stores to start the program from, and raw ssh
// launched with Corvane's own command line for the baseline.

#include "app/AppDelegate.h"
#include "engine/Entry.h"
#include "engine/Settings.h"
#include "ssh/Agent.h"
#include "ssh/SSHKey.h"
#include "store/SealedFile.h"
#include "support/SshServer.h"

#include <QElapsedTimer>
#include <QHash>
#include <QUuid>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace corvane {
class ChildProcess;
}

namespace corvane::bench {

// Runs the event loop until `done` or `ms` have passed; false on time-out.
bool pump(const std::function<bool()>& done, int ms = 60000);
double median(std::vector<double> values);
double elapsedMs(const QElapsedTimer& timer);

// One process as /proc sees it, all threads together. `pid` 0 means this one.
struct ProcessFigures {
    double cpuSeconds = 0; // user + system, children not included
    quint64 contextSwitches = 0;
    // Per thread: context switches and CPU nanoseconds (schedstat), for deltas
    // over threads that lived through both readings.
    std::map<qint64, std::pair<quint64, quint64>> byThread;
    std::map<qint64, QString> threadNames;
    double residentMb = 0;
    int threads = 0;
};
ProcessFigures processFigures(qint64 pid = 0);
// Context switches and CPU seconds between two readings of one process,
// counted over the threads present in both.
std::pair<quint64, double> activityBetween(const ProcessFigures& before, const ProcessFigures& after);
// "name×switches" for each thread that switched between the readings.
QStringList wokenThreads(const ProcessFigures& before, const ProcessFigures& after);

// The longest time the main thread's event loop did not come round, from a
// precise timer that asks to run every millisecond.
class StallWatch : public QObject {
public:
    StallWatch();
    void start();
    void stop();
    double longestMs() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    double m_longest = 0;
};

// `count` forward entries to `server`, each with its own key authorized for
// just its tunnel, all to `targetPort` on the server's side.
struct Fleet {
    std::vector<Entry> entries;
    std::vector<SSHKey> keys;
};
Fleet makeFleet(int count, test::SshServer& server, int targetPort);

// The server's host key, remembered in `knownHostsFile`.
void trust(const QString& knownHostsFile, const test::SshServer& server);

// Writes entries and settings sealed under `key`, as the program keeps them.
void seedStore(const QString& folder, const SymmetricKey& key, const QList<Entry>& entries,
               const Settings& settings);

// The application's system parts for a benchmark: the store in `storeFolder`
// sealed under `key` (no keychain), the agent's folder, the known-hosts file,
// a login item that only records; no system events unless the caller adds them.
AppDelegate::System benchSystem(const SymmetricKey& key, const QString& storeFolder,
                                const QString& temporaryFolder, const QString& knownHostsFile);

// The baseline: ssh started by hand with the command line Corvane would give
// it, the keys already in `agent`, counted up at ssh's own listening line.
class RawTunnels {
public:
    RawTunnels(Agent& agent, QString knownHostsFile, QString sshConfig);
    ~RawTunnels();
    // Puts every key into the agent (not timed).
    void prepare(const Fleet& fleet);
    // Starts one ssh per entry (of a prepared fleet) at once; milliseconds until all listen, or -1.
    double launchAll(const std::vector<Entry>& entries, int timeoutMs = 120000);
    void stopAll();
    int upCount() const { return m_up; }
    // The last line of each ssh that ended before it listened.
    const QStringList& endings() const { return m_endings; }
    std::vector<qint64> processIds() const;

private:
    Agent& m_agent;
    QString m_knownHosts;
    QString m_config;
    QHash<QUuid, QString> m_publicKeys;
    std::vector<std::shared_ptr<ChildProcess>> m_children;
    int m_up = 0;
    int m_ended = 0;
    QStringList m_endings;
};

} // namespace corvane::bench

namespace corvane::bench {

// The real program, started with this process's environment (an isolated
// home, the session bus with its keyring, the display).
class RunningProgram {
public:
    RunningProgram();
    ~RunningProgram();
    // False when it did not start.
    bool start();
    qint64 processId() const { return m_pid; }
    // Waits until the diagnostics log holds `count` lines with `text`, checking
    // every `everyMs` while the event loop turns; false when the program ended
    // or the time ran out.
    bool waitForLog(const QString& logFile, const QString& text, int count, int ms,
                    int everyMs = 50) const;
    // SIGTERM; milliseconds until it ended, or -1.
    double terminate();
    // Processes whose parent is the program.
    std::vector<qint64> children() const;

private:
    qint64 m_pid = 0;
    bool m_ended = false;
};

// Whether a process with this id is still there (a zombie counts as gone).
bool isAlive(qint64 pid);

// Turns the event loop for `ms`.
void idleFor(int ms);

// Xvfb with a tray host (see tests/support/X11Session), so the program keeps
// its window hidden as on a desktop. Exits with a message when it cannot start.
void startDisplay();

} // namespace corvane::bench
