/*
 * Limits how many launches per server hold a turn at once and queues the rest in order of request.
 * A ticket moves from its server's queue to the holding set in pump(), which both request() and
 * release() call, and it leaves the books only through release(). A caller must therefore release
 * each ticket, or its turn stays taken.
 */
#include "engine/LaunchPacer.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>

namespace corvane {

// At least one turn, since a limit of zero would leave each launch waiting forever.
LaunchPacer::LaunchPacer(int perServer, QObject* parent)
    : QObject(parent), m_perServer(std::max(1, perServer))
{
}

LaunchPacer::Ticket LaunchPacer::request(const QString& server, std::function<void()> go)
{
    const Ticket ticket = ++m_next;
    m_tickets.insert(ticket, server);
    m_servers[server].queue.push_back({ticket, std::move(go)});
    pump(server);
    return ticket;
}

void LaunchPacer::release(Ticket ticket)
{
    const auto found = m_tickets.constFind(ticket);
    if (found == m_tickets.cend())
        return;
    // A copy, because the erase below destroys the stored string.
    const QString server = found.value();
    m_tickets.erase(found);
    Server& s = m_servers[server];
    if (!s.holding.remove(ticket)) {
        const auto waiting = std::find_if(s.queue.begin(), s.queue.end(),
                                          [ticket](const Waiting& w) { return w.ticket == ticket; });
        if (waiting != s.queue.end())
            s.queue.erase(waiting);
    }
    pump(server);
}

void LaunchPacer::pump(const QString& server)
{
    Server& s = m_servers[server];
    while (s.holding.size() < m_perServer && !s.queue.empty()) {
        Waiting next = std::move(s.queue.front());
        s.queue.pop_front();
        s.holding.insert(next.ticket);
        // From the event loop: a caller is never re-entered from its own
        // request() or release().
        const Ticket ticket = next.ticket;
        QTimer::singleShot(0, this, [this, ticket, go = std::move(next.go)] {
            // The ticket may have been released between taking its turn and this call; then the
            // launch must not start.
            if (m_tickets.contains(ticket) && go)
                go();
        });
    }
    // Drops idle servers so the table does not grow; s dangles after this.
    if (s.holding.isEmpty() && s.queue.empty())
        m_servers.remove(server);
}

int LaunchPacer::inFlight(const QString& server) const
{
    const auto found = m_servers.constFind(server);
    return found == m_servers.cend() ? 0 : int(found->holding.size());
}

int LaunchPacer::waiting(const QString& server) const
{
    const auto found = m_servers.constFind(server);
    return found == m_servers.cend() ? 0 : int(found->queue.size());
}

} // namespace corvane
