#pragma once

#include "language/Trimmed.h"
#include "ssh/Direction.h"
#include "ssh/SSHConfig.h"
#include "ssh/SSHKey.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace corvane {

// How an entry's ssh logs in: with the key the entry holds, through
// Corvane's own agent and nothing of the user's; or as ssh in a terminal
// would, with the user's configuration, agent, keys and prompts.
enum class Login { key, ssh };

QString loginText(Login login);
std::optional<Login> loginFromText(const QString& text);

// One saved tunnel.
struct Entry {
    QUuid id;
    // Optional; shown in place of the server where entries are listed.
    QString name;
    QString server;
    std::optional<int> sshPort;
    QString user;
    Direction direction = Direction::forward;
    std::optional<int> localPort;
    std::optional<int> remotePort;
    // Where the tunnel's far end connects; empty means "localhost".
    QString targetHost;
    // Where its listening end listens: empty for loopback, "all", or an address.
    QString listen;
    Login login = Login::key;
    // Empty for an ssh login.
    QString privateKey;
    // A record of a kind this version does not know, kept as it was read so
    // that it is written back unchanged; such an entry never runs.
    QJsonObject foreign;

    friend bool operator==(const Entry&, const Entry&) = default;

    bool isForeign() const { return !foreign.isEmpty(); }
    // The name, or the server when it has none.
    QString title() const { return name.isEmpty() ? server : name; }
    QString target() const
    {
        return targetHost.isEmpty() ? QStringLiteral("localhost") : targetHost;
    }
    bool listensEverywhere() const { return listen == QLatin1String("all"); }
    // What the key's authorized-keys line must allow; nothing when a port
    // the line names is missing.
    std::optional<SSHKey::Tunnel> keyTunnel() const
    {
        if (usesRemotePort(direction) && !remotePort)
            return std::nullopt;
        return SSHKey::Tunnel{direction, remotePort.value_or(0), targetHost,
                              listensHere(direction) ? QString() : listen};
    }

    // Whether a text may stand as a server name (not trimmed here): no
    // leading "-", no white space, no control or bidi character, none of the
    // characters ssh itself refuses in a host name.
    static bool isName(const QString& text);
    // The same for a user name, where ssh allows "$" and "\" (a Windows
    // domain account) but not a "\" at the end.
    static bool isUserName(const QString& text);
    // A target host: a name by the server's rules or an IP address (IPv6
    // without brackets).
    static bool isTargetHost(const QString& text);
    // A listen choice as stored: "all" or an IP address (loopback is stored
    // as nothing).
    static bool isListen(const QString& text);
    // A name as compared for uniqueness: trimmed, case folded.
    static QString nameKey(const QString& name);
    // A host for ssh's forwarding specs and permit lists: an IPv6 address in
    // brackets, anything else as it is.
    static QString bracketed(const QString& host);
    bool isComplete() const;
    // What the ssh configuration lookup is asked about this entry.
    SSHConfig::Target lookupTarget() const { return {server, sshPort, user}; }
    QString portsLine() const;

    QJsonObject toJson() const;
    // Absent when a required key is missing or a value has the wrong type.
    static std::optional<Entry> fromJson(const QJsonValue& value);
    static QJsonArray listToJson(const QList<Entry>& entries);
    static std::optional<QList<Entry>> listFromJson(const QJsonValue& value);
};

// An entry as the text the user edits.
struct Draft {
    enum class Field { server, sshPort, user, localPort, remotePort, name, targetHost, listen };

    QString name;
    QString server;
    QString sshPort;
    QString user;
    Direction direction = Direction::forward;
    QString localPort;
    QString remotePort;
    QString targetHost;
    // "" (loopback), "all", or the address as typed.
    QString listen;
    Login login = Login::key;
    QString privateKey;

    Draft() = default;
    explicit Draft(const Entry& entry);

    friend bool operator==(const Draft&, const Draft&) = default;

    // `takenNames` are the other entries' names; a name among them (as
    // nameKey compares) is a problem.
    QSet<Field> problems(const QStringList& takenNames = {}) const;
    std::optional<Entry> entry(const QUuid& id) const;

    // A decimal integer of the 64-bit range with an optional sign, after
    // trimming; no range check.
    static std::optional<qint64> port(const QString& text);
};

inline size_t qHash(Draft::Field field, size_t seed = 0) noexcept
{
    return ::qHash(int(field), seed);
}

} // namespace corvane
