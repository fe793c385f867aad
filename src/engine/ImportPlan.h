#pragma once

#include "engine/Entry.h"
#include "language/Phrase.h"
#include "ssh/SSHConfigImport.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace corvane {

// What importing the ssh configuration would add: one entry per forwarding
// a host alias sets up, logging in with the user's ssh setup, and the
// forwardings no entry can hold, each with the reason.
struct ImportPlan {
    struct Proposal {
        // No id yet; named after its alias, unique among all names.
        Entry entry;
        QString alias;
        // The alias's Host line.
        QString file;
        int line = 0;
        // An entry already carries this forwarding to this server; then
        // `entry` is that one.
        bool present = false;
        friend bool operator==(const Proposal&, const Proposal&) = default;
    };

    struct LeftOut {
        QString alias;
        QString file;
        int line = 0;
        // The forwarding as ssh reads it; empty when the whole host is left out.
        QString forward;
        Phrase reason;
        friend bool operator==(const LeftOut&, const LeftOut&) = default;
    };

    QList<Proposal> proposals;
    QList<LeftOut> leftOut;

    // `existing` are the saved entries, whose forwardings count as present
    // and whose names the new ones do not repeat.
    static ImportPlan make(const QList<SSHConfigImport::Host>& hosts, const QList<Entry>& existing);

    // `wanted`, or "wanted 2", "wanted 3" … whichever is first not among
    // `taken` as Entry::nameKey compares.
    static QString uniqueName(const QString& wanted, const QStringList& taken);
    // Whether two entries open the same forwarding through the same server
    // (its name compared without case), whatever else they hold.
    static bool sameForward(const Entry& a, const Entry& b);
};

} // namespace corvane
