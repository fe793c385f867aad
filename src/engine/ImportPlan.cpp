/*
 * Turns the forwardings that ssh host aliases set up into proposed entries. For one forwarding,
 * make() maps the listening address with listenOf(), builds a nameless entry with entryOf() and
 * tests that it is complete, then looks for the same forwarding among those already planned and
 * among the saved entries. What is new gets a name through uniqueName(). What no entry can hold
 * goes to the left-out list with a reason, while a repeat within the import is dropped without a
 * record.
 */
#include "engine/ImportPlan.h"

#include <algorithm>

namespace corvane {

namespace {

bool isLocalhost(const QString& host)
{
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
}

// An entry's listen choice for where ssh binds a forwarding, as ssh decides
// it; absent for a host name, which an entry cannot listen on.
std::optional<QString> listenOf(const SSHForward& forward, bool gatewayPorts)
{
    const bool here = listensHere(forward.direction);
    // With no address written, gatewayPorts widens the bind only for an end that listens on this
    // computer. An end on the server stays empty, which stands for loopback.
    if (!forward.listen.host)
        return here && gatewayPorts ? QStringLiteral("all") : QString();
    const QString& host = *forward.listen.host;
    // A host that is written but empty, as in ":8080:db:5432", differs from an absent one: it
    // means all addresses whatever gatewayPorts says.
    if (host.isEmpty() || host == QLatin1String("*"))
        return QStringLiteral("all");
    // This computer's loopback is where an entry listens by default.
    if (isLocalhost(host) || (here && host == QLatin1String("127.0.0.1")))
        return QString();
    if (host != QLatin1String("all") && Entry::isListen(host))
        return host;
    return std::nullopt;
}

Entry entryOf(const QString& alias, const SSHForward& forward, const QString& listen)
{
    Entry e;
    e.login = Login::ssh;
    e.server = alias;
    e.direction = forward.direction;
    e.listen = listen;
    // The port at the far end of the forwarding. With no target it is 0, and the two SOCKS cases
    // below do not read it.
    const int far = forward.target ? forward.target->port : 0;
    // Which side listens decides where the ports go: listening on 8080 with target port 5432 gives
    // local 8080 and remote 5432 for a forward, but remote 8080 and local 5432 for a reverse.
    switch (forward.direction) {
    case Direction::forward:
        e.localPort = forward.listen.port;
        e.remotePort = far;
        break;
    case Direction::reverse:
        e.remotePort = forward.listen.port;
        e.localPort = far;
        break;
    case Direction::socks:
        e.localPort = forward.listen.port;
        break;
    case Direction::reverseSocks:
        e.remotePort = forward.listen.port;
        break;
    }
    // A localhost target is stored as nothing, since Entry::target() reads empty as "localhost".
    if (forward.target && forward.target->host && !isLocalhost(*forward.target->host))
        e.targetHost = *forward.target->host;
    return e;
}

} // namespace

QString ImportPlan::uniqueName(const QString& wanted, const QStringList& taken)
{
    QSet<QString> keys;
    for (const QString& name : taken)
        keys.insert(Entry::nameKey(name));
    QString name = wanted;
    // The suffix is added to the wanted name and not to the last attempt: with "DB" and "db 2"
    // taken, "db" becomes "db 3".
    for (int n = 2; keys.contains(Entry::nameKey(name)); ++n)
        name = wanted + u' ' + QString::number(n);
    return name;
}

namespace {

// Where an entry listens, as the command it runs binds: here loopback is
// 127.0.0.1, whether written or left empty.
QString bound(const Entry& e)
{
    return listensHere(e.direction) && e.listen == QLatin1String("127.0.0.1") ? QString()
                                                                              : e.listen;
}

} // namespace

bool ImportPlan::sameForward(const Entry& a, const Entry& b)
{
    // A foreign record matches nothing, not even itself, because its fields were not understood.
    if (a.isForeign() || b.isForeign() || a.direction != b.direction ||
        a.server.compare(b.server, Qt::CaseInsensitive) != 0 ||
        bound(a).compare(bound(b), Qt::CaseInsensitive) != 0)
        return false;
    const Direction d = a.direction;
    // Ports and targets count only where the direction uses them, so a leftover value in an unused
    // field does not make two entries differ.
    return (!usesLocalPort(d) || a.localPort == b.localPort) &&
           (!usesRemotePort(d) || a.remotePort == b.remotePort) &&
           (isSocks(d) || a.target().compare(b.target(), Qt::CaseInsensitive) == 0);
}

ImportPlan ImportPlan::make(const QList<SSHConfigImport::Host>& hosts, const QList<Entry>& existing)
{
    ImportPlan plan;
    QStringList taken;
    for (const Entry& e : existing) {
        if (!e.name.isEmpty())
            taken.append(e.name);
    }
    // Holds the forwardings accepted so far from all hosts, including those that turn out to be
    // saved already.
    QList<Entry> planned;
    for (const SSHConfigImport::Host& host : hosts) {
        const SSHConfigImport::Alias& alias = host.alias;
        const auto leaveOut = [&](const QString& forward, const Phrase& reason) {
            plan.leftOut.append({alias.name, alias.file, alias.line, forward, reason});
        };
        // A failed host yields one record with an empty forwarding, and its forwardings are not
        // looked at.
        if (host.failure) {
            leaveOut(QString(), host.failure->phrase());
            continue;
        }
        for (const SSHForward& forward : host.forwards) {
            // Must come before listenOf() and entryOf(), which read both ends as hosts and ports.
            if (forward.listen.isSocket() || (forward.target && forward.target->isSocket())) {
                leaveOut(forward.line,
                         Phrase::piece(QStringLiteral("Corvane cannot forward a Unix socket.")));
                continue;
            }
            const std::optional<QString> listen = listenOf(forward, host.gatewayPorts);
            if (!listen) {
                leaveOut(forward.line,
                         Phrase::piece(QStringLiteral("It listens on {host}, a host name; a tunnel "
                                                      "listens on loopback, on all addresses or "
                                                      "on one IP address."),
                                       {{QStringLiteral("host"),
                                         Phrase::said(forward.listen.host.value_or(QString()))}}));
                continue;
            }
            Entry e = entryOf(alias.name, forward, *listen);
            // Checked while the entry has no name, so a failure here lies in its other fields.
            if (!e.isComplete()) {
                leaveOut(forward.line,
                         Phrase::piece(QStringLiteral(
                             "An entry cannot hold this host name, port or target.")));
                continue;
            }
            // The same forwarding twice (two blocks that match, or an alias
            // written twice in other case) is one entry.
            if (std::any_of(planned.cbegin(), planned.cend(),
                            [&](const Entry& p) { return sameForward(p, e); }))
                continue;
            // Added before the search among saved entries, so that a repeat of a saved forwarding
            // is not proposed twice either.
            planned.append(e);
            const auto there = std::find_if(existing.cbegin(), existing.cend(),
                                            [&](const Entry& p) { return sameForward(p, e); });
            if (there != existing.cend()) {
                plan.proposals.append({*there, alias.name, alias.file, alias.line, true});
                continue;
            }
            // taken grows as names are given, so two new forwardings of alias "db" become "db" and
            // "db 2".
            e.name = uniqueName(alias.name, taken);
            // An alias too long for a name leaves the entry titled by its server.
            if (!e.isComplete())
                e.name.clear();
            else
                taken.append(e.name);
            plan.proposals.append({e, alias.name, alias.file, alias.line, false});
        }
    }
    return plan;
}

} // namespace corvane
