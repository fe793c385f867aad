#pragma once

#include "app/AppModel.h"
#include "support/SshServer.h"

#include <QObject>
#include <QString>
#include <map>
#include <optional>
#include <random>
#include <vector>

namespace corvane::soak {

// Random faults against the running tunnels, from a seeded generator: kill -9
// of a tunnel's ssh (mostly of a connected one, which then waits its first
// retry; sometimes of one still connecting, whose waits grow), an sshd
// stopped for a moment and started again, an sshd and its sessions frozen for
// a few seconds, and (asked for) a server's host key replaced. A server that
// is down or frozen gets no other fault until it is back; its return is
// scheduled on the event loop, so faults overlap.
class FaultInjector : public QObject {
public:
    enum class Kind { killConnected, killConnecting, restart, pause, hostKey };
    static QString name(Kind kind);

    FaultInjector(const AppModel& model, std::vector<test::SshServer*> servers, quint64 seed);

    // One fault; none when nothing can take one right now.
    std::optional<Kind> inject();
    // Restarts the server with a new host key, which ends all its sessions.
    void swapHostKey(int server);
    // A uniformly drawn whole number in [low, high].
    int draw(int low, int high);

    // Some server is down or frozen.
    bool busy() const;
    const std::map<Kind, int>& counts() const { return m_counts; }
    int total() const;
    // Set when a server would not come back up; the soak cannot go on.
    const QString& error() const { return m_error; }

private:
    // Kills the ssh of a tunnel in `wanted`, else of any tunnel with one.
    std::optional<Kind> killTunnel(TunnelState::Case wanted);
    void restart(int server);
    void pause(int server);

    const AppModel& m_model;
    std::vector<test::SshServer*> m_servers;
    std::vector<bool> m_away;
    std::mt19937_64 m_random;
    std::map<Kind, int> m_counts;
    QString m_error;
};

} // namespace corvane::soak
