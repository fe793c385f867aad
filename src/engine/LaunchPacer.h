#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <deque>
#include <functional>

namespace corvane {

// Keeps the number of unauthenticated handshakes to one server below what a
// stock sshd accepts before it starts dropping them (MaxStartups' first
// number, 10), so that a burst of launches (connect all, start-up, wake,
// network back) is paced instead of refused. Launches to other servers do
// not wait for each other. Main thread only.
class LaunchPacer : public QObject {
    Q_OBJECT
public:
    static constexpr int defaultPerServer = 8;
    using Ticket = quint64;

    explicit LaunchPacer(int perServer = defaultPerServer, QObject* parent = nullptr);

    // Queues a launch to `server` (host and port as ssh resolved them); `go`
    // runs from the event loop once fewer than the limit hold a turn there.
    // The ticket holds the turn until release().
    Ticket request(const QString& server, std::function<void()> go);
    // The handshake behind `ticket` is through authentication, has ended, or
    // was called off before it began: its turn passes on. Unknown or
    // released tickets are ignored.
    void release(Ticket ticket);

    int perServer() const { return m_perServer; }
    // Turns held now, and launches waiting for one.
    int inFlight(const QString& server) const;
    int waiting(const QString& server) const;

private:
    struct Waiting {
        Ticket ticket;
        std::function<void()> go;
    };
    struct Server {
        QSet<Ticket> holding;
        std::deque<Waiting> queue;
    };

    void pump(const QString& server);

    int m_perServer;
    Ticket m_next = 0;
    QHash<QString, Server> m_servers;
    // Which server a live ticket belongs to.
    QHash<Ticket, QString> m_tickets;
};

} // namespace corvane
