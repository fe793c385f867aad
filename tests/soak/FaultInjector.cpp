#include "soak/FaultInjector.h"

#include <QTimer>
#include <algorithm>
#include <csignal>

namespace corvane::soak {

QString FaultInjector::name(Kind kind)
{
    switch (kind) {
    case Kind::kill:
        return QStringLiteral("kill -9 of a tunnel's ssh");
    case Kind::restart:
        return QStringLiteral("sshd stopped and started");
    case Kind::pause:
        return QStringLiteral("sshd frozen (SIGSTOP, SIGCONT)");
    case Kind::hostKey:
        return QStringLiteral("sshd's host key swapped");
    }
    return {};
}

FaultInjector::FaultInjector(const AppModel& model, std::vector<test::SshServer*> servers,
                             quint64 seed)
    : m_model(model), m_servers(std::move(servers)), m_away(m_servers.size(), false),
      m_random(seed)
{
}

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
    // Mostly single tunnels; a server fault drops all of its tunnels at once.
    const int roll = draw(1, 100);
    std::vector<int> present;
    for (int i = 0; i < int(m_servers.size()); ++i) {
        if (!m_away[size_t(i)])
            present.push_back(i);
    }
    if (roll > 80 && !present.empty()) {
        const int server = present[size_t(draw(0, int(present.size()) - 1))];
        if (roll > 90) {
            pause(server);
            return Kind::pause;
        }
        restart(server);
        return Kind::restart;
    }
    if (killTunnel())
        return Kind::kill;
    return std::nullopt;
}

bool FaultInjector::killTunnel()
{
    std::vector<qint64> children;
    for (const auto& [id, runner] : m_model.runners()) {
        if (const qint64 pid = runner->childProcessId(); pid > 0)
            children.push_back(pid);
    }
    if (children.empty())
        return false;
    ::kill(pid_t(children[size_t(draw(0, int(children.size()) - 1))]), SIGKILL);
    ++m_counts[Kind::kill];
    return true;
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
