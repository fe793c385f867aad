#pragma once

#include "language/Trimmed.h"
#include "ssh/Direction.h"
#include "ssh/SSHConfig.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>
#include <optional>

namespace corvane {


// One saved tunnel.
struct Entry {
    QUuid id;
    QString server;
    std::optional<int> sshPort;
    QString user;
    Direction direction = Direction::forward;
    std::optional<int> localPort;
    std::optional<int> remotePort;
    QString privateKey;

    friend bool operator==(const Entry&, const Entry&) = default;

    // Whether a text may stand as a server name (not trimmed here): no
    // leading "-", no white space, no control or bidi character, none of the
    // characters ssh itself refuses in a host name.
    static bool isName(const QString& text);
    // The same for a user name, where ssh allows "$" and "\" (a Windows
    // domain account) but not a "\" at the end.
    static bool isUserName(const QString& text);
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
    enum class Field { server, sshPort, user, localPort, remotePort };

    QString server;
    QString sshPort;
    QString user;
    Direction direction = Direction::forward;
    QString localPort;
    QString remotePort;
    QString privateKey;

    Draft() = default;
    explicit Draft(const Entry& entry);

    friend bool operator==(const Draft&, const Draft&) = default;

    QSet<Field> problems() const;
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
