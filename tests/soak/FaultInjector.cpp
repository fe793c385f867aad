/*
 * Deals faults to the soak's tunnels and servers, drawing from one seeded generator. inject()
 * rolls and hands over to killTunnel(), restart() or pause(), while swapHostKey() is called on its
 * own. A stopped or frozen server is marked in m_away until a single-shot timer brings it back, so
 * the event loop has to turn for that. Which tunnel is hit also depends on the child processes
 * alive at that moment, so the seed alone does not fix a run.
 */
#include "soak/FaultInjector.h"

#include <QTimer>
#include <algorithm>
#include <csignal>

namespace corvane::soak {

QString FaultInjector::name(Kind kind)
{
    switch (kind) {
    case Kind::killConnected:
        return QStringLiteral("kill -9 of a connected ssh");
    case Kind::killConnecting:
        return QStringLiteral("kill -9 of a connecting ssh");
    case Kind::restart:
        return QStringLiteral("sshd stopped and started");
    case Kind::pause:
        return QStringLiteral("sshd frozen (SIGSTOP, SIGCONT)");
    case Kind::hostKey:
        return QStringLiteral("sshd's host key swapped");
    }
    return {};
}

// m_away takes its size from the member because the parameter has been moved from, so m_servers
// must stay declared before it.
FaultInjector::FaultInjector(const AppModel& model, std::vector<test::SshServer*> servers,
                             quint64 seed)
    : m_model(model), m_servers(std::move(servers)), m_away(m_servers.size(), false), m_random(seed)
{
}

// low must not exceed high, so callers drawing an index first make sure their list is not empty.
int FaultInjector::draw(int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(m_random);
}

bool FaultInjector::busy() const
{
    return std::find(m_away.cbegin(), m_away.cend(), true) != m_away.cend();
}

int FaultInjector::total() const
{
    int sum = 0;
    for (const auto& [kind, count] : m_counts)
        sum += count;
    return sum;
}

std::optional<FaultInjector::Kind> FaultInjector::inject()
{
    // Mostly single tunnels: a server fault drops ten at once, and the waits
    // of tunnels that meet a server away grow.
    const int roll = draw(1, 100);
    std::vector<int> present;
    for (int i = 0; i < int(m_servers.size()); ++i) {
        if (!m_away[size_t(i)])
            present.push_back(i);
    }
    // A roll of 1 to 85 kills a connected ssh, 86 to 90 a connecting one, 91 to 95 restarts a
    // server and 96 to 100 freezes one. With every server away, a 93 falls through to killTunnel()
    // and asks for a connecting ssh.
    if (roll > 90 && !present.empty()) {
        const int server = present[size_t(draw(0, int(present.size()) - 1))];
        if (roll > 95) {
            pause(server);
            return Kind::pause;
        }
        restart(server);
        return Kind::restart;
    }
    return killTunnel(roll > 85 ? TunnelState::Case::connecting : TunnelState::Case::connected);
}

std::optional<FaultInjector::Kind> FaultInjector::killTunnel(TunnelState::Case wanted)
{
    std::vector<std::pair<qint64, TunnelState::Case>> children, preferred;
    for (const auto& [id, runner] : m_model.runners()) {
        if (const qint64 pid = runner->childProcessId(); pid > 0) {
            children.emplace_back(pid, runner->state().which);
            if (runner->state().is(wanted))
                preferred.push_back(children.back());
        }
    }
    const auto& from = preferred.empty() ? children : preferred;
    if (from.empty())
        return std::nullopt;
    const auto& [pid, state] = from[size_t(draw(0, int(from.size()) - 1))];
    ::kill(pid_t(pid), SIGKILL);
    // Goes by the state of the process picked, not the one wanted, since the fallback may hit
    // another; anything but connected counts as killConnecting.
    const Kind kind =
        state == TunnelState::Case::connected ? Kind::killConnected : Kind::killConnecting;
    ++m_counts[kind];
    return kind;
}

void FaultInjector::restart(int server)
{
    test::SshServer* sshd = m_servers[size_t(server)];
    sshd->stop();
    m_away[size_t(server)] = true;
    ++m_counts[Kind::restart];
    QTimer::singleShot(draw(200, 3000), this, [this, server, sshd] {
        if (!sshd->start())
            m_error = QStringLiteral("sshd would not start again: ") + sshd->log();
        // Cleared even after a failed start, so busy() turning false does not prove the server is
        // up; m_error tells.
        m_away[size_t(server)] = false;
    });
}

void FaultInjector::pause(int server)
{
    test::SshServer* sshd = m_servers[size_t(server)];
    sshd->pause();
    m_away[size_t(server)] = true;
    ++m_counts[Kind::pause];
    QTimer::singleShot(draw(2000, 8000), this, [this, server, sshd] {
        sshd->resume();
        m_away[size_t(server)] = false;
    });
}

void FaultInjector::swapHostKey(int server)
{
    if (!m_servers[size_t(server)]->restart(true))
        m_error = QStringLiteral("sshd would not start with its new key: ") +
                  m_servers[size_t(server)]->log();
    ++m_counts[Kind::hostKey];
}

} // namespace corvane::soak
