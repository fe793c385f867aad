#pragma once

#include "app/AppModel.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUuid>

namespace corvane::soak {

// Every state change of every tunnel as the model reports it, each beside
// the one log line the runner must have written for it, and the rules the
// soak holds the states to while the faults go on.
class StateLedger : public QObject {
public:
    explicit StateLedger(const AppModel& model);

    // From now on these tunnels may fail only for a changed host key, the
    // others never; once failed so, a tunnel stays failed until finish().
    void expectHostKeyFailure(const QSet<QUuid>& ids);
    const QSet<QUuid>& mustFail() const { return m_mustFail; }
    // The faults are over and the tunnels are about to be stopped.
    void finish() { m_finished = true; }

    // Matches the state lines of the log written so far against the changes
    // seen since the last call, then empties the file so that the log's own
    // cut at a megabyte never drops a line still to be matched.
    void reconcile(const QString& logFile);

    int changes() const { return m_changes; }
    int stateLines() const { return m_stateLines; }
    int otherLines() const { return m_otherLines; }
    // Times a tunnel came back to connected after its first connect.
    int reconnections() const { return m_reconnections; }
    const QStringList& violations() const { return m_violations; }

private:
    void observe();
    void violation(const QString& text);

    const AppModel& m_model;
    QHash<QUuid, TunnelState> m_last;
    // What every log line about a tunnel begins with, as the runner writes it.
    QHash<QString, QUuid> m_byLogName;
    QHash<QUuid, QStringList> m_unmatched;
    QSet<QUuid> m_everConnected;
    QSet<QUuid> m_mustFail;
    bool m_finished = false;
    int m_changes = 0;
    int m_stateLines = 0;
    int m_otherLines = 0;
    int m_reconnections = 0;
    QStringList m_violations;
};

// Whether a tunnel has failed for the reason a changed host key gives.
bool failedForHostKey(const TunnelState& state);

} // namespace corvane::soak
