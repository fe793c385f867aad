/*
 * Turns the model's broad change signal into one signal per tunnel whose state word or reason
 * really differs, and answers lookups and descriptions from the entries the model holds at that
 * moment. A snapshot of the states is taken at construction; each model change is compared with it
 * and then replaces it. The same comparison stamps the time a state word last moved, which the
 * descriptions read back. Lookups keep no copy of their own.
 */
#include "app/Control.h"

namespace corvane {

Control::Control(AppModel& model, QObject* parent)
    : QObject(parent), m_model(model), m_started(QDateTime::currentDateTimeUtc())
{
    // Filled before the connection below, so entries loaded at start-up do not count as new at the
    // first change.
    for (const Entry& e : m_model.entries())
        m_seen.insert(e.id, m_model.state(e.id));
    connect(&m_model, &AppModel::changed, this, &Control::changed);
}

QString Control::stateWord(const TunnelState& state)
{
    switch (state.which) {
    case TunnelState::Case::off:
        return QStringLiteral("off");
    case TunnelState::Case::connecting:
        return QStringLiteral("connecting");
    case TunnelState::Case::connected:
        return QStringLiteral("connected");
    case TunnelState::Case::reconnecting:
        return QStringLiteral("reconnecting");
    case TunnelState::Case::waiting:
        return QStringLiteral("waiting");
    case TunnelState::Case::failed:
        break;
    }
    return QStringLiteral("failed");
}

// Runs on every model change, even one that touches no tunnel, so it must filter. A deleted entry
// gets no signal; it just drops out of the snapshot.
void Control::changed()
{
    QHash<QUuid, TunnelState> seen;
    for (const Entry& e : m_model.entries()) {
        const TunnelState now = m_model.state(e.id);
        seen.insert(e.id, now);
        const auto before = m_seen.constFind(e.id);
        const bool same = before != m_seen.cend() && stateWord(*before) == stateWord(now) &&
                          before->reason == now.reason;
        if (same)
            continue;
        // Only a new word restarts the time. Going from waiting to waiting with another reason
        // emits the signal but keeps the old time; an entry not seen before gets both.
        if (before == m_seen.cend() || stateWord(*before) != stateWord(now))
            m_since.insert(e.id, QDateTime::currentDateTimeUtc());
        // Stored before the signal, so that a slot which makes the model change again does not
        // meet the same difference twice. `before` points into this hash and must not be used
        // after the insert.
        m_seen.insert(e.id, now);
        Q_EMIT tunnelChanged(e.id, stateWord(now), now.reason ? now.reason->english() : QString());
    }
    for (auto it = m_since.begin(); it != m_since.end();)
        it = seen.contains(it.key()) ? std::next(it) : m_since.erase(it);
    m_seen = seen;
}

QDateTime Control::since(const QUuid& id) const
{
    return m_since.value(id, m_started);
}

QJsonObject Control::describe(const Entry& e) const
{
    const auto number = [](std::optional<int> value) {
        return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
    };
    const TunnelState state = m_model.state(e.id);
    QJsonObject o;
    o.insert(QStringLiteral("id"), e.id.toString(QUuid::WithoutBraces));
    o.insert(QStringLiteral("name"), e.name.isEmpty() ? QJsonValue(QJsonValue::Null) : e.name);
    o.insert(QStringLiteral("server"), e.server);
    o.insert(QStringLiteral("sshPort"), number(e.sshPort));
    o.insert(QStringLiteral("user"), e.user.isEmpty() ? QJsonValue(QJsonValue::Null) : e.user);
    // A foreign entry reports the direction text it carries, not the enum's; the port and target
    // fields below still go by the enum.
    o.insert(QStringLiteral("kind"), e.isForeign() ? e.foreign.value(QStringLiteral("direction"))
                                                   : directionText(e.direction));
    o.insert(QStringLiteral("localPort"),
             usesLocalPort(e.direction) ? number(e.localPort) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("remotePort"),
             usesRemotePort(e.direction) ? number(e.remotePort) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("targetHost"),
             isSocks(e.direction) ? QJsonValue(QJsonValue::Null) : QJsonValue(e.target()));
    o.insert(QStringLiteral("listen"), e.listen.isEmpty() ? QStringLiteral("loopback") : e.listen);
    o.insert(QStringLiteral("state"), stateWord(state));
    o.insert(QStringLiteral("reason"),
             state.reason ? QJsonValue(state.reason->english()) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("since"), since(e.id).toUTC().toString(Qt::ISODate));
    return o;
}

QJsonArray Control::describeAll() const
{
    QJsonArray all;
    for (const Entry& e : m_model.entries())
        all.append(describe(e));
    return all;
}

// Ids win over names, and names over servers: if one entry is named "web" and an unnamed one has
// the server "web", the named one is found.
std::optional<QUuid> Control::find(const QString& entry) const
{
    // Text that is no id parses to the null id, which the loop must not match.
    const QUuid id = QUuid::fromString(entry.trimmed());
    for (const Entry& e : m_model.entries()) {
        if (!id.isNull() && e.id == id)
            return e.id;
    }
    const QString key = Entry::nameKey(entry);
    if (key.isEmpty())
        return std::nullopt;
    for (const Entry& e : m_model.entries()) {
        if (!e.name.isEmpty() && Entry::nameKey(e.name) == key)
            return e.id;
    }
    // An entry without a name goes by its server, as the list shows it,
    // when no other unnamed entry has that server.
    std::optional<QUuid> found;
    for (const Entry& e : m_model.entries()) {
        if (e.name.isEmpty() && Entry::nameKey(e.server) == key) {
            if (found)
                return std::nullopt;
            found = e.id;
        }
    }
    return found;
}

// Stops at the first unknown text and returns it as given, without the ids found so far, so a
// caller can act on all or none. An entry given by both name and id is listed once, at its first
// place.
std::variant<QList<QUuid>, QString> Control::findAll(const QStringList& entries) const
{
    QList<QUuid> ids;
    for (const QString& entry : entries) {
        const auto id = find(entry);
        if (!id)
            return entry;
        if (!ids.contains(*id))
            ids.append(*id);
    }
    return ids;
}

} // namespace corvane
