// Turning the forwardings ssh resolves into the entries the import offers:
// where each listens, its target and ports, what no entry can hold, names
// and what is there already.
#include "engine/ImportPlan.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace corvane;

namespace {

using End = SSHForward::End;

// The host stays absent here, which is not the same as an empty one: an absent address lets
// GatewayPorts decide, while an empty address listens everywhere.
End port(int n)
{
    return End{std::nullopt, n, {}};
}

// The host is set even when the text is empty, so at("", 1) stands for an address written as
// nothing and port(1) for no address at all.
End at(const char* host, int n)
{
    return End{QString::fromUtf8(host), n, {}};
}

SSHConfigImport::Host host(const char* alias, QList<SSHForward> forwards, bool gatewayPorts = false)
{
    SSHConfigImport::Host h;
    h.alias = {QString::fromUtf8(alias), QStringLiteral("/home/u/.ssh/config"), 3};
    h.forwards = std::move(forwards);
    h.gatewayPorts = gatewayPorts;
    return h;
}

// The SOCKS kinds leave the target absent. The last field is the text a left-out record has to
// give back, so it is the same for every forwarding.
SSHForward forward(Direction direction, End listen, std::optional<End> target = std::nullopt)
{
    return {direction, listen, target, QStringLiteral("the line")};
}

// Each case goes through the plan alone with no existing entries, so its forwarding must end up in
// exactly one of the two lists: offered or left out.
TEST(ImportPlanTest, eachForwardingListensWhereSshWouldBindIt)
{
    struct Case {
        const char* what;
        SSHForward forward;
        bool gatewayPorts;
        // Absent: left out because it names a host.
        std::optional<const char*> listen;
    };
    // An empty listen is the entry's loopback and "all" is every address. GatewayPorts only
    // matters where no address is written: "LocalHost" with it set still gives loopback. A host
    // really named "all" has to be left out, since the entry would read that word as every
    // address.
    const Case cases[] = {
        {"no address", forward(Direction::forward, port(1), at("localhost", 2)), false, ""},
        {"no address, GatewayPorts", forward(Direction::forward, port(1), at("x", 2)), true, "all"},
        {"no address, GatewayPorts, SOCKS", forward(Direction::socks, port(1)), true, "all"},
        // GatewayPorts is this computer's; the server decides for its end.
        {"remote, GatewayPorts", forward(Direction::reverse, port(1), at("x", 2)), true, ""},
        {"remote SOCKS, GatewayPorts", forward(Direction::reverseSocks, port(1)), true, ""},
        {"empty address", forward(Direction::forward, at("", 1), at("x", 2)), false, "all"},
        {"star", forward(Direction::socks, at("*", 1)), false, "all"},
        {"remote star", forward(Direction::reverse, at("*", 1), at("x", 2)), false, "all"},
        {"named localhost", forward(Direction::forward, at("LocalHost", 1), at("x", 2)), true, ""},
        {"remote localhost", forward(Direction::reverse, at("localhost", 1), at("x", 2)), false,
         ""},
        // An entry's loopback here is 127.0.0.1; at the server it is not.
        {"127.0.0.1 here", forward(Direction::socks, at("127.0.0.1", 1)), false, ""},
        {"127.0.0.1 there", forward(Direction::reverse, at("127.0.0.1", 1), at("x", 2)), false,
         "127.0.0.1"},
        {"IPv6 any", forward(Direction::socks, at("::", 1)), false, "::"},
        {"IPv4 any", forward(Direction::forward, at("0.0.0.0", 1), at("x", 2)), false, "0.0.0.0"},
        {"address", forward(Direction::reverseSocks, at("10.1.2.3", 1)), false, "10.1.2.3"},
        {"host name", forward(Direction::forward, at("gw.example", 1), at("x", 2)), false, {}},
        {"a host called all", forward(Direction::socks, at("all", 1)), false, {}},
        {"scoped address", forward(Direction::socks, at("fe80::1%eth0", 1)), false, {}},
    };
    for (const Case& c : cases) {
        const ImportPlan plan = ImportPlan::make({host("h", {c.forward}, c.gatewayPorts)}, {});
        if (!c.listen) {
            // ASSERT rather than EXPECT, because first() below needs an element; a failure here
            // ends the whole test, not just this case.
            ASSERT_EQ(plan.leftOut.size(), 1) << c.what;
            EXPECT_TRUE(plan.proposals.isEmpty()) << c.what;
            // The reason carries the offending host as a named argument, looked up by key. The
            // pointer may be null, hence the check before it is used.
            const Phrase* named = plan.leftOut.first().reason.arg(QStringLiteral("host"));
            ASSERT_NE(named, nullptr) << c.what;
            // Dereferencing the host is fine because the cases without an expected listen are all
            // built with at(), which sets it.
            EXPECT_EQ(named->saidText(), *c.forward.listen.host) << c.what;
            EXPECT_EQ(plan.leftOut.first().forward, QStringLiteral("the line")) << c.what;
            // The checks below dereference c.listen, which is absent in this branch.
            continue;
        }
        ASSERT_EQ(plan.proposals.size(), 1) << c.what;
        EXPECT_TRUE(plan.leftOut.isEmpty()) << c.what;
        EXPECT_EQ(plan.proposals.first().entry.listen, QString::fromUtf8(*c.listen)) << c.what;
    }
}

// Ports are kept by side, not by role. For a forward one the listening port is local and the
// target's is remote; for a reverse one they swap, so listening on 9000 for printer.lan:631 gives
// local 631 and remote 9000.
TEST(ImportPlanTest, portsAndTargetsGoWhereEachKindKeepsThem)
{
    struct Case {
        SSHForward forward;
        std::optional<int> local;
        std::optional<int> remote;
        // Empty stands for localhost, matched in any case. Only the name folds to empty: "::1" is
        // kept as written.
        const char* target;
    };
    // A SOCKS proxy has one port, on the side that listens, so the other side must be absent
    // rather than 0.
    const Case cases[] = {
        {forward(Direction::forward, port(8080), at("LOCALHOST", 80)), 8080, 80, ""},
        {forward(Direction::forward, port(8443), at("::1", 443)), 8443, 443, "::1"},
        {forward(Direction::reverse, port(9000), at("printer.lan", 631)), 631, 9000, "printer.lan"},
        {forward(Direction::socks, port(1080)), 1080, std::nullopt, ""},
        {forward(Direction::reverseSocks, port(9001)), std::nullopt, 9001, ""},
    };
    for (const Case& c : cases) {
        const ImportPlan plan = ImportPlan::make({host("alias", {c.forward})}, {});
        ASSERT_EQ(plan.proposals.size(), 1);
        const ImportPlan::Proposal& p = plan.proposals.first();
        const Entry& e = p.entry;
        EXPECT_EQ(e.direction, c.forward.direction);
        EXPECT_EQ(e.localPort, c.local);
        EXPECT_EQ(e.remotePort, c.remote);
        EXPECT_EQ(e.targetHost, QString::fromUtf8(c.target));
        EXPECT_EQ(e.server, QStringLiteral("alias"));
        EXPECT_EQ(e.name, QStringLiteral("alias"));
        EXPECT_EQ(e.login, Login::ssh);
        // A forwarding not there yet is proposed without an id; one that matches an existing entry
        // comes back as that entry instead.
        EXPECT_TRUE(e.id.isNull());
        EXPECT_TRUE(e.isComplete());
        EXPECT_FALSE(p.present);
        EXPECT_EQ(p.file, QStringLiteral("/home/u/.ssh/config"));
        EXPECT_EQ(p.line, 3);
    }
}

// Each refusal must leave nothing in the proposals and exactly one record with the reason, the
// alias and the line, so no forwarding disappears silently.
TEST(ImportPlanTest, whatNoEntryCanHoldIsLeftOutWithItsReason)
{
    const QString socket = QStringLiteral("Corvane cannot forward a Unix socket.");
    const QString cannot = QStringLiteral("An entry cannot hold this host name, port or target.");
    struct Case {
        const char* alias;
        SSHForward forward;
        QString reason;
    };
    // A socket is refused at either end and in either direction, with its own reason. The other
    // cases share one reason, whether the fault lies in a port (70000 is above 65535), a target
    // with a space or the alias.
    const Case cases[] = {
        {"h", forward(Direction::forward, End{{}, 0, QStringLiteral("/tmp/s")}, at("x", 1)),
         socket},
        {"h", forward(Direction::forward, port(1), End{{}, 0, QStringLiteral("/tmp/s")}), socket},
        {"h", forward(Direction::reverse, End{{}, 0, QStringLiteral("/tmp/s")}, at("x", 1)),
         socket},
        // The server picks the port for a remote 0 when ssh connects.
        {"h", forward(Direction::reverse, port(0), at("localhost", 22)), cannot},
        {"h", forward(Direction::forward, port(70000), at("x", 1)), cannot},
        {"h", forward(Direction::forward, port(1), at("bad host", 1)), cannot},
        // An alias no ssh command line may carry as a server.
        {"-oProxyCommand=x", forward(Direction::socks, port(1)), cannot},
        {"a$b", forward(Direction::socks, port(1)), cannot},
    };
    for (const Case& c : cases) {
        const ImportPlan plan = ImportPlan::make({host(c.alias, {c.forward})}, {});
        EXPECT_TRUE(plan.proposals.isEmpty()) << c.alias;
        ASSERT_EQ(plan.leftOut.size(), 1) << c.alias;
        const ImportPlan::LeftOut& l = plan.leftOut.first();
        EXPECT_EQ(l.reason, Phrase::piece(c.reason)) << c.alias;
        EXPECT_EQ(l.alias, QString::fromUtf8(c.alias));
        EXPECT_EQ(l.line, 3);
    }

    // A host ssh could not resolve is left out whole, in ssh's words, and
    // the next one still comes in.
    SSHConfigImport::Host failed = host("broken", {});
    // The host has no forwardings at all, so its one left-out record can only come from the
    // failure.
    failed.failure = SSHConfig::Failure(QStringLiteral("percent_expand: failed"));
    const ImportPlan plan =
        ImportPlan::make({failed, host("fine", {forward(Direction::socks, port(1080))})}, {});
    ASSERT_EQ(plan.leftOut.size(), 1);
    EXPECT_EQ(plan.leftOut.first().reason, failed.failure->phrase());
    // The failure belongs to the host and not to one forwarding, so there is no line text to show.
    EXPECT_TRUE(plan.leftOut.first().forward.isEmpty());
    ASSERT_EQ(plan.proposals.size(), 1);
    EXPECT_EQ(plan.proposals.first().entry.server, QStringLiteral("fine"));
}

TEST(ImportPlanTest, namesAreUniqueAmongEntriesAndEachOther)
{
    struct Case {
        const char* wanted;
        QStringList taken;
        const char* name;
    };
    // Names are compared without regard to case or surrounding spaces, and numbering starts at 2
    // and takes the first free one. With " WEB " and "web 2" taken, "web" and "web 2" both clash,
    // which gives "web 3". A taken "web 2" alone does not block "web".
    const Case cases[] = {
        {"web", {}, "web"},
        {"web", {QStringLiteral("Web")}, "web 2"},
        {"web", {QStringLiteral(" WEB "), QStringLiteral("web 2")}, "web 3"},
        {"web", {QStringLiteral("web 2")}, "web"},
        {"Ünï", {QStringLiteral("üNÏ")}, "Ünï 2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImportPlan::uniqueName(QString::fromUtf8(c.wanted), c.taken),
                  QString::fromUtf8(c.name))
            << c.wanted;

    // It points to another server, so it matches none of the forwardings below and only its name
    // counts.
    Entry named;
    named.id = QUuid::createUuid();
    named.name = QStringLiteral("db");
    named.server = QStringLiteral("elsewhere");
    named.privateKey = QStringLiteral("not read here");
    // Names given out earlier in the plan count as taken. The existing "db" pushes the first two
    // to "db 2" and "db 3"; "DB" then clashes with all three and becomes "DB 4", keeping its own
    // spelling.
    const ImportPlan plan = ImportPlan::make(
        {host("db", {forward(Direction::socks, port(1)), forward(Direction::socks, port(2))}),
         host("DB", {forward(Direction::socks, port(3))})},
        {named});
    QStringList names;
    for (const ImportPlan::Proposal& p : plan.proposals)
        names.append(p.entry.name);
    // The extra parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(names, (QStringList{QStringLiteral("db 2"), QStringLiteral("db 3"),
                                  QStringLiteral("DB 4")}));

    // An alias too long for a name leaves the entry titled by its server.
    const QByteArray longAlias(120, 'a');
    const ImportPlan longPlan =
        ImportPlan::make({host(longAlias.constData(), {forward(Direction::socks, port(1))})}, {});
    ASSERT_EQ(longPlan.proposals.size(), 1);
    // The name is left empty rather than cut short, and the entry still counts as complete without
    // one.
    EXPECT_TRUE(longPlan.proposals.first().entry.name.isEmpty());
    EXPECT_TRUE(longPlan.proposals.first().entry.isComplete());
}

TEST(ImportPlanTest, aForwardingAnEntryHasIsMarkedAndOfferedOnce)
{
    // The name and login differ from what an import would produce, so the match further down shows
    // that neither takes part in the comparison. Listen and target stay empty: loopback to
    // localhost.
    Entry there;
    there.id = QUuid::createUuid();
    there.name = QStringLiteral("mine");
    there.server = QStringLiteral("Web");
    there.direction = Direction::forward;
    there.localPort = 8080;
    there.remotePort = 80;
    there.login = Login::key;
    // Works on a copy, so each case differs from the base entry only in what its change touches.
    const auto with = [&](auto change) {
        Entry e = there;
        change(e);
        return e;
    };
    struct Case {
        const char* what;
        Entry other;
        bool same;
    };
    const Case cases[] = {
        {"itself", there, true},
        {"server in other case", with([](Entry& e) { e.server = QStringLiteral("WEB"); }), true},
        {"localhost named", with([](Entry& e) { e.targetHost = QStringLiteral("LocalHost"); }),
         true},
        {"other server", with([](Entry& e) { e.server = QStringLiteral("web2"); }), false},
        {"other port", with([](Entry& e) { e.remotePort = 81; }), false},
        {"other target", with([](Entry& e) { e.targetHost = QStringLiteral("db"); }), false},
        {"other listen", with([](Entry& e) { e.listen = QStringLiteral("all"); }), false},
        // What an entry's loopback binds here, written out.
        {"127.0.0.1 written", with([](Entry& e) { e.listen = QStringLiteral("127.0.0.1"); }), true},
        {"::1", with([](Entry& e) { e.listen = QStringLiteral("::1"); }), false},
        {"other kind", with([](Entry& e) { e.direction = Direction::reverse; }), false},
        {"foreign", with([](Entry& e) {
             e.foreign = {{QStringLiteral("id"), 1}};
         }),
         false},
    };
    // Checked both ways round, since the result must not depend on which entry comes first.
    for (const Case& c : cases) {
        EXPECT_EQ(ImportPlan::sameForward(there, c.other), c.same) << c.what;
        EXPECT_EQ(ImportPlan::sameForward(c.other, there), c.same) << c.what;
    }
    // A SOCKS proxy's unused port and target do not count.
    Entry proxy = with([](Entry& e) { e.direction = Direction::socks; });
    // The proxy still has remote port 80 from the base entry, while the other has none and names a
    // target; they are the same all the same.
    EXPECT_TRUE(ImportPlan::sameForward(proxy, with([](Entry& e) {
                                            e.direction = Direction::socks;
                                            e.remotePort.reset();
                                            e.targetHost = QStringLiteral("ignored");
                                        })));

    // At the server, 127.0.0.1 is not what an entry's loopback asks for.
    const Entry remote = with([](Entry& e) { e.direction = Direction::reverse; });
    EXPECT_FALSE(ImportPlan::sameForward(remote, with([](Entry& e) {
                                             e.direction = Direction::reverse;
                                             e.listen = QStringLiteral("127.0.0.1");
                                         })));

    // Three forwardings give two proposals. Port 8080 on "web" matches the existing entry for
    // "Web"; 8081 is new; the same 8081 under "WEB" repeats it, as servers compare without case,
    // and is dropped.
    const ImportPlan plan = ImportPlan::make(
        {host("web", {forward(Direction::forward, port(8080), at("localhost", 80)),
                      forward(Direction::forward, port(8081), at("localhost", 80))}),
         host("WEB", {forward(Direction::forward, port(8081), at("localhost", 80))})},
        {there});
    ASSERT_EQ(plan.proposals.size(), 2);
    EXPECT_TRUE(plan.proposals.at(0).present);
    // The match is offered as the existing entry itself, with its own name and login, not as a
    // fresh one built from the alias.
    EXPECT_EQ(plan.proposals.at(0).entry, there);
    EXPECT_FALSE(plan.proposals.at(1).present);
    EXPECT_EQ(plan.proposals.at(1).entry.localPort, 8081);
    // The present one takes no name: "web" stays free.
    EXPECT_EQ(plan.proposals.at(1).entry.name, QStringLiteral("web"));
}

} // namespace
