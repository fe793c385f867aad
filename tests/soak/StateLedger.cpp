/*
 * Checks the model's state changes against the log and against the rule on which tunnels may fail.
 * observe() runs on each AppModel::changed, compares the states with the last snapshot, queues the
 * log line each change should produce and records forbidden changes as violations. reconcile()
 * then reads the log, ticks its lines off those queues in order and empties both. The expected
 * host-key victims have to be set before their key is swapped, or their failures count as
 * violations.
 */
#include "soak/StateLedger.h"

#include "language/PlainText.h"
#include "platform/Diagnostics.h"
#include "ssh/Direction.h"

#include <QFile>
#include <cstdio>

namespace corvane::soak {

namespace {

const QString dash = QStringLiteral(" \u2014 ");

QString logName(const Entry& e)
{
    return e.server + u':' + QString::number(e.sshPort.value_or(22)) + u' ' +
           directionText(e.direction) + u' ' + e.portsLine();
}

// The line the runner writes for a state, without its time stamp.
QString expectedLine(const QString& name, const TunnelState& state)
{
    QString line = name + dash + state.word();
    if (state.reason &&
        (state.is(TunnelState::Case::reconnecting) || state.is(TunnelState::Case::failed)))
        line += QStringLiteral(": ") + state.reason->english();
    // reconcile() compares whole lines exactly, so the escaping here has to agree with what
    // reaches the log.
    return plainText::escapedControls(line);
}

} // namespace

bool failedForHostKey(const TunnelState& state)
{
    return state.is(TunnelState::Case::failed) && state.hostKey.has_value();
}

// Log lines are matched by the names gathered here, so the entries must be in the model before the
// ledger is built.
StateLedger::StateLedger(const AppModel& model) : m_model(model)
{
    for (const Entry& e : model.entries())
        m_byLogName.insert(logName(e), e.id);
    m_last = model.states();
    connect(&model, &AppModel::changed, this, &StateLedger::observe);
}

void StateLedger::expectHostKeyFailure(const QSet<QUuid>& ids)
{
    m_mustFail = ids;
}

void StateLedger::violation(const QString& text)
{
    m_violations.append(text);
    std::fprintf(stderr, "violation: %s\n", qPrintable(text));
}

void StateLedger::observe()
{
    const QHash<QUuid, TunnelState>& now = m_model.states();
    // The signal can come without a state change. Two changes of one tunnel before a single signal
    // would be seen as one.
    if (now == m_last)
        return;
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        const QUuid id = it.key();
        const TunnelState& state = it.value();
        const TunnelState before = m_last.value(id, TunnelState::off());
        if (state == before)
            continue;
        ++m_changes;
        const auto e = m_model.entry(id);
        const QString name = e ? logName(*e) : id.toString();
        m_unmatched[id].append(expectedLine(name, state));

        if (state.is(TunnelState::Case::connected)) {
            if (m_everConnected.contains(id))
                ++m_reconnections;
            m_everConnected.insert(id);
        }
        // Changes after the finish are still counted and queued for their log lines, but no longer
        // judged.
        if (m_finished)
            continue;
        if (state.is(TunnelState::Case::failed) &&
            !(m_mustFail.contains(id) && failedForHostKey(state)))
            violation(name + QStringLiteral(" failed: ") +
                      (state.reason ? state.reason->english() : QString()));
        // Applies to any change from a host-key failure, even to another failed state.
        if (failedForHostKey(before))
            violation(name + QStringLiteral(" left its failure for the host key: ") + state.word());
    }
    m_last = now;
}

void StateLedger::reconcile(const QString& logFile)
{
    Diagnostics::flush();
    QFile file(logFile);
    // Opened for writing too, because the file is emptied after reading so that the next call
    // meets only new lines.
    const QString text =
        file.open(QIODevice::ReadWrite) ? QString::fromUtf8(file.readAll()) : QString();
    // Every line handed over so far is in; the runners log on this thread only.
    file.resize(0);
    file.close();

    for (const QString& stamped : text.split(u'\n', Qt::SkipEmptyParts)) {
        const QString line = stamped.section(u' ', 1);
        std::optional<QUuid> id;
        // A line with a tunnel's name but "service " after the dash is no state change and goes to
        // the other lines.
        for (auto it = m_byLogName.cbegin(); it != m_byLogName.cend() && !id; ++it) {
            if (line.startsWith(it.key() + dash) &&
                !line.mid(it.key().size() + dash.size()).startsWith(QStringLiteral("service ")))
                id = it.value();
        }
        if (!id) {
            ++m_otherLines;
            continue;
        }
        ++m_stateLines;
        QStringList& expected = m_unmatched[*id];
        // Only the head of the queue may match, and a mismatch leaves it there. With A, B, C
        // expected and only B, C logged, both lines are violations, and then A, B and C are
        // reported missing: five for one lost line.
        if (expected.isEmpty() || expected.first() != line) {
            violation(QStringLiteral("log line without its state change: ") + line +
                      (expected.isEmpty()
                           ? QString()
                           : QStringLiteral(" (expected: ") + expected.first() + u')'));
            continue;
        }
        expected.removeFirst();
    }
    for (auto it = m_unmatched.begin(); it != m_unmatched.end(); ++it) {
        for (const QString& missing : std::as_const(it.value()))
            violation(QStringLiteral("state change without its log line: ") + missing);
        // Emptied so that the next call does not report the same changes again.
        it.value().clear();
    }
}

} // namespace corvane::soak
