#pragma once

#include "engine/Activity.h"
#include "engine/Entry.h"
#include "engine/SSHOutput.h"
#include "engine/TunnelServices.h"
#include "engine/TunnelState.h"
#include "ssh/SSHConfig.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <functional>
#include <memory>

namespace corvane {

class ChildProcess;

// Time as the runner sees it; tests replace it to skip real waits.
struct TunnelClock {
    std::function<QDateTime()> now;
    // The random factor of every retry wait, drawn from [0.9, 1.1].
    std::function<double()> jitter;
    int watchdogMs = 30000;

    static TunnelClock system();
};

// Keeps one tunnel up: prepares the key and the route, runs ssh, reads its
// lines, counts connections, and retries with growing waits or fails with a
// reason. Main thread only.
class TunnelRunner : public QObject {
public:
    TunnelRunner(const Entry& entry, TunnelServices services,
                 TunnelClock clock = TunnelClock::system(), QObject* parent = nullptr);
    ~TunnelRunner() override;

    QUuid id() const { return m_id; }
    const TunnelState& state() const { return m_state; }
    const Activity& activity() const { return m_activity; }
    bool hasChild() const { return m_child != nullptr; }
    qint64 childProcessId() const;

    const Entry& entry() const { return m_entry; }
    // The user wants the tunnel up.
    bool wanted() const { return m_wanted; }
    // Failed attempts since the tunnel was last up; sets the next wait.
    int failures() const { return m_failures; }

    std::function<void(const TunnelState&)> onChange;
    std::function<void(const Activity&)> onActivity;
    std::function<void()> onDown;
    // ssh asks the user something, and the question ended (answered,
    // cancelled, or ssh went on without it).
    std::function<void(const AskpassServer::Question&)> onQuestion;
    std::function<void(quint64 id)> onQuestionEnded;

    // Wants the tunnel up with this entry and launches it, counting failures afresh.
    void start(const Entry& entry);
    // Launches again at once with the failures forgotten: after a wake or
    // when the network comes back.
    void retryNow();
    void stop();
    void saved(const Entry& newEntry);
    void trust(const HostKey& key);
    void remove();
    // The user's answer to an open question; `text` is wiped.
    void answer(quint64 id, QByteArray& text);
    // The user would not answer: the tunnel stops with a sentence saying so.
    void cancelQuestion(quint64 id);
    std::optional<quint64> openQuestion() const { return m_question; }

    // Test hooks: run the pending retry or watchdog now instead of waiting.
    bool hurryRetry();
    bool hurryWatchdog();
    // The wait of the pending retry, in milliseconds, or -1.
    int pendingRetryMs() const;

    // `listenAddress`: a reverse kind's literal listen address at the server.
    static Phrase describe(const SSHOutput::Retry& retry, const QString& server,
                           const QString& listenAddress = {});
    // Why the server refused the key, as far as can be told.
    static Phrase describeRefusedKey(const Entry& entry, bool takenBefore, bool dropbear);

private:
    void launch();
    void cancelTimers();
    void start(const QString& identity, const Route& route);
    void read(const QString& line);
    void count(const SSHOutput::Channel& channel);
    void noteService(const SSHOutput::Service& service);
    // The tunnel as every log line about it begins.
    QString logName() const;
    void exited();
    void scheduleRetry(const Phrase& reason);
    void setState(const TunnelState& state);
    void setActivity(const Activity& activity);
    // Gives up this launch's turn at its server, if it holds or waits for one.
    void releaseTurn();
    int sshPort() const { return m_entry.sshPort.value_or(22); }
    void asked(const AskpassServer::Question& question);
    void questionEnded(quint64 id);
    void startWatchdog();
    // The name and port our known-hosts file holds this server's key under.
    QString hostKeyName() const;
    int hostKeyPort() const;

    Entry m_entry;
    bool m_wanted = false;
    int m_failures = 0;
    const QUuid m_id;
    TunnelServices m_services;
    TunnelClock m_clock;
    TunnelState m_state;
    Activity m_activity;
    std::shared_ptr<ChildProcess> m_child;
    SSHOutput m_output;
    QSet<qint64> m_channels;
    bool m_relaunchWhenDown = false;
    bool m_tooSlow = false;
    // This server took this entry's key in an earlier run, since the entry
    // last changed server or key: a refusal now is a change on the server.
    bool m_keyTakenBefore = false;
    // The route ssh -G gave for the latest launch: the port ssh really uses
    // and the jump host as the user's configuration names it.
    std::optional<Route> m_route;
    // The server forbade a forwarded connection: the tunnel can carry nothing.
    std::optional<SSHOutput::Service> m_forbidden;
    quint64 m_generation = 0;
    // The question ssh waits on now, if any, and whether the user cancelled
    // one, which ends this run with its own sentence.
    std::optional<quint64> m_question;
    bool m_cancelled = false;
    // The running ssh's questions come to this runner.
    bool m_asking = false;
    std::optional<LaunchPacer::Ticket> m_turn;
    std::unique_ptr<QTimer> m_retry;
    std::unique_ptr<QTimer> m_watchdog;
};

} // namespace corvane
