// `ssh -G` output as the import reads it: every forwarding comes from one of
// its forwarding lines, and the plan over them offers only entries a tunnel
// can run, under names no other entry has, each forwarding at most once.
#include "FuzzInput.h"
#include "engine/ImportPlan.h"
#include "ssh/SSHConfigImport.h"

#include <QSet>

using namespace corvane;
using namespace corvane::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString input = text(data, size);
    const QList<SSHForward> forwards = SSHConfigImport::forwards(input);
    qsizetype lines = 0;
    for (const QString& line : input.split(QLatin1Char('\n'))) {
        const QString key = line.trimmed().section(QLatin1Char(' '), 0, 0).toLower();
        if (key.endsWith(QLatin1String("forward")) && key != QLatin1String("clearallforwardings"))
            ++lines;
    }
    require(forwards.size() <= lines, "a forwarding per forwarding line at most");
    for (const SSHForward& f : forwards) {
        require(f.line.startsWith(QLatin1String("LocalForward ")) ||
                    f.line.startsWith(QLatin1String("RemoteForward ")) ||
                    f.line.startsWith(QLatin1String("DynamicForward ")),
                "a forwarding keeps its line");
        require(isSocks(f.direction) == !f.target.has_value(),
                "only the SOCKS kinds lack a target");
    }

    // The same forwardings for two aliases, one of them named as an entry is.
    SSHConfigImport::Host first;
    first.alias = {QStringLiteral("web"), QStringLiteral("/home/u/.ssh/config"), 1};
    first.forwards = forwards;
    first.gatewayPorts = SSHConfigImport::gatewayPorts(input);
    SSHConfigImport::Host second = first;
    second.alias.name = QStringLiteral("WEB");
    Entry named;
    named.id = QUuid::createUuid();
    named.name = QStringLiteral("web 2");
    named.server = QStringLiteral("elsewhere");
    const ImportPlan plan = ImportPlan::make({first, second}, {named});
    require(plan.proposals.size() + plan.leftOut.size() <= 2 * forwards.size(),
            "each forwarding is offered or left out once at most");
    QSet<QString> names{Entry::nameKey(named.name)};
    for (const ImportPlan::Proposal& p : plan.proposals) {
        require(p.entry.isComplete() && p.entry.login == Login::ssh, "an offer can run");
        require(!p.present, "nothing is there yet");
        if (!p.entry.name.isEmpty()) {
            require(!names.contains(Entry::nameKey(p.entry.name)), "names stay unique");
            names.insert(Entry::nameKey(p.entry.name));
        }
    }
    for (qsizetype i = 0; i < plan.proposals.size(); ++i)
        for (qsizetype j = i + 1; j < plan.proposals.size(); ++j)
            require(
                !ImportPlan::sameForward(plan.proposals.at(i).entry, plan.proposals.at(j).entry),
                "a forwarding is offered once");
    for (const ImportPlan::LeftOut& l : plan.leftOut)
        require(!l.reason.english().isEmpty(), "a reason says something");

    // Offered again over what it would add, everything is there already.
    QList<Entry> added{named};
    for (const ImportPlan::Proposal& p : plan.proposals) {
        Entry e = p.entry;
        e.id = QUuid::createUuid();
        added.append(e);
    }
    const ImportPlan again = ImportPlan::make({first, second}, added);
    require(again.proposals.size() == plan.proposals.size(), "the same offers");
    for (const ImportPlan::Proposal& p : again.proposals)
        require(p.present, "an added forwarding is there");
    return 0;
}
