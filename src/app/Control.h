#pragma once

#include "app/AppModel.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <optional>
#include <variant>

namespace corvane {

// What scripts drive the running program through: the command line over the
// single-instance socket and the D-Bus interface both come here, so they
// name entries, describe tunnels and refuse alike. Main thread only.
class Control : public QObject {
    Q_OBJECT
public:
    explicit Control(AppModel& model, QObject* parent = nullptr);

    // The state word scripts see: off, connecting, connected, reconnecting,
    // waiting, failed.
    static QString stateWord(const TunnelState& state);

    // One tunnel in the one documented shape: id, name, server, sshPort,
    // user, kind, localPort, remotePort, targetHost, listen, state, reason
    // (the sentence in English, or null), since (ISO 8601 UTC).
    QJsonObject describe(const Entry& entry) const;
    QJsonArray describeAll() const;

    // An entry named by its id, its name (compared as names are for
    // uniqueness), or for one without a name its server when that is
    // unambiguous; nothing when none is.
    std::optional<QUuid> find(const QString& entry) const;
    // Every one found, or the first that is not.
    std::variant<QList<QUuid>, QString> findAll(const QStringList& entries) const;

    // When the entry's state last changed (start-up for those never started).
    QDateTime since(const QUuid& id) const;

Q_SIGNALS:
    // A tunnel's state word or reason changed.
    void tunnelChanged(const QUuid& id, const QString& state, const QString& reason);

private:
    void changed();

    AppModel& m_model;
    QDateTime m_started;
    QHash<QUuid, TunnelState> m_seen;
    QHash<QUuid, QDateTime> m_since;
};

} // namespace corvane
