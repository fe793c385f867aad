// The network path over route tables the test writes itself.
#include "platform/NetlinkNetworkPath.h"
#include "support/IsolatedHome.h"

#include <QFile>
#include <QList>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// The IPv4 table must open with this line because hasIpv4Default skips the first line whatever it
// holds. The IPv6 table has no header, so its rows start at once.
const QByteArray ipv4Header =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\t"
    "MTU\tWindow\tIRTT                                                       \n";
// Copied from a real machine: a default route via 192.0.2.1 and the local net.
const QByteArray ipv4Default = "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
const QByteArray ipv4Local = "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";

// The prefix length is in hex: 40 is 64, so this is fe80::/64, a local net and no default route.
const QByteArray ipv6Local =
    "fe800000000000000000000000000000 40 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 00000100 00000002 00000000 00000001     eth0\n";
// ipv6RowsThatCount edits copies of this row by searching for " 00000003 " and for the leading
// destination and prefix, so changing those columns here breaks its cases.
const QByteArray ipv6Default =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "fd000000000000000000000000000001 00000400 00000002 00000000 00000003     eth0\n";
// The kernel's own unreachable ::/0 on the loopback device.
const QByteArray ipv6LoopbackUnreachable =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";
// Unlike the unreachable row, this ::/0 is marked up, so only the device name lo can rule it out.
const QByteArray ipv6LoopbackUp =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 00000400 00000001 00000000 00000001       lo\n";

class NetworkPathTest : public HomeTest {
protected:
    // Naming the path creates nothing. The files exist only after tables() has run, and
    // missingTablesAreUnsatisfied relies on that.
    QString v4() const { return home.root() + QStringLiteral("/route"); }
    QString v6() const { return home.root() + QStringLiteral("/ipv6_route"); }

    // A failed ASSERT leaves only this function, so tables() and the test carry on after it. The
    // file is flushed and closed when `file` goes out of scope, before the next recheck() reads
    // it.
    static void write(const QString& path, const QByteArray& text)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    // Replaces both tables completely. Callers join rows with +, so each row constant has to end
    // in a newline, and the IPv4 rows come without the header.
    void tables(const QByteArray& ipv4Rows, const QByteArray& ipv6Rows)
    {
        write(v4(), ipv4Header + ipv4Rows);
        write(v6(), ipv6Rows);
    }
};

} // namespace

TEST_F(NetworkPathTest, noDefaultRouteIsUnsatisfied)
{
    // The ::/0 row on loopback is included on purpose: a zero destination alone must not satisfy
    // the path.
    tables(ipv4Local, ipv6Local + ipv6LoopbackUnreachable);
    NetlinkNetworkPath path(v4(), v6());
    path.start();
    EXPECT_FALSE(path.satisfied());
}

TEST_F(NetworkPathTest, aDefaultRouteAppearingIsReportedOnce)
{
    tables(ipv4Local, ipv6Local);
    NetlinkNetworkPath path(v4(), v6());
    QList<bool> reports;
    QObject::connect(&path, &NetworkPath::changed, &path, [&](bool now) { reports.append(now); });
    path.start();
    ASSERT_FALSE(path.satisfied());

    // Nothing was rewritten since start(), so this recheck must stay silent.
    path.recheck();
    EXPECT_TRUE(reports.isEmpty());

    // One change followed by two rechecks gives a single report, since only a differing answer is
    // announced.
    tables(ipv4Local + ipv4Default, ipv6Local);
    path.recheck();
    path.recheck();
    EXPECT_EQ(reports, QList<bool>{true});
    EXPECT_TRUE(path.satisfied());

    tables(ipv4Local, ipv6Local);
    path.recheck();
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(reports, (QList<bool>{true, false}));
    EXPECT_FALSE(path.satisfied());
}

TEST_F(NetworkPathTest, theAnswerAtStartIsNotReported)
{
    tables(ipv4Default, {});
    NetlinkNetworkPath path(v4(), v6());
    int reports = 0;
    // Connected before start(), so a report sent from within start() would be counted too.
    QObject::connect(&path, &NetworkPath::changed, &path, [&] { ++reports; });
    path.start();
    path.recheck();
    EXPECT_TRUE(path.satisfied());
    EXPECT_EQ(reports, 0);
}

TEST_F(NetworkPathTest, anIpv6OnlyDefaultRouteCounts)
{
    tables(ipv4Local, ipv6Local + ipv6Default + ipv6LoopbackUnreachable);
    NetlinkNetworkPath path(v4(), v6());
    path.start();
    EXPECT_TRUE(path.satisfied());
}

TEST_F(NetworkPathTest, aLoopbackDefaultRouteDoesNotCount)
{
    tables(ipv4Local, ipv6LoopbackUp + ipv6LoopbackUnreachable);
    NetlinkNetworkPath path(v4(), v6());
    path.start();
    EXPECT_FALSE(path.satisfied());
}

TEST_F(NetworkPathTest, missingTablesAreUnsatisfied)
{
    // tables() is not called, so neither file exists, and start() has to take that as having no
    // route.
    NetlinkNetworkPath path(v4(), v6());
    path.start();
    EXPECT_FALSE(path.satisfied());
}

TEST_F(NetworkPathTest, ipv4RowsThatCount)
{
    struct Case {
        const char* row;
        bool counts;
    };
    const Case cases[] = {
        {"eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0", true},
        {"wlan0\t00000000\t00000000\t0001\t0\t0\t600\t00000000\t0\t0\t0", true},
        {"eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0", false}, // not up
        {"*\t00000000\t00000000\t0201\t0\t0\t0\t00000000\t0\t0\t0", false},    // unreachable
        {"eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0", false}, // not default
        {"eth0\t00000000", false},                                             // cut short
    };
    // The rows lack a final newline, so the last line must be parsed without one.
    for (const Case& c : cases) {
        EXPECT_EQ(NetlinkNetworkPath::hasIpv4Default(ipv4Header + c.row), c.counts) << c.row;
        // The first line is the header and never a route.
        EXPECT_FALSE(NetlinkNetworkPath::hasIpv4Default(c.row)) << c.row;
    }
}

TEST_F(NetworkPathTest, ipv6RowsThatCount)
{
    struct Case {
        QByteArray row;
        bool counts;
    };
    // replace() edits in place, hence the copies. In the ::/1 case the pattern ends in " 00 0" so
    // that it matches the destination only: the source column is also all zeros with prefix 00,
    // but the gateway after it begins with fd.
    const Case cases[] = {
        {ipv6Default, true},
        {ipv6Local, false},
        {ipv6LoopbackUnreachable, false},
        {ipv6LoopbackUp, false},
        // ::/0 that is not up, and one that is up but unreachable.
        {QByteArray(ipv6Default).replace(" 00000003 ", " 00000002 "), false},
        {QByteArray(ipv6Default).replace(" 00000003 ", " 00000201 "), false},
        // ::/1 is not a default route.
        {QByteArray(ipv6Default)
             .replace("00000000000000000000000000000000 00 0",
                      "00000000000000000000000000000000 01 0"),
         false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NetlinkNetworkPath::hasIpv6Default(c.row), c.counts) << c.row.constData();
}

TEST_F(NetworkPathTest, theSystemsPathWatchesTheKernelsRouteTables)
{
    const auto path = NetworkPath::system();
    path->start();
    const auto* netlink = qobject_cast<NetlinkNetworkPath*>(path.get());
    ASSERT_NE(netlink, nullptr);
    EXPECT_TRUE(netlink->watchingKernel());
    // A table that cannot be opened reads as empty, which counts as no route, the same answer the
    // path gives for a missing file.
    const auto read = [](const char* file) {
        QFile f(QString::fromLatin1(file));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // The expected value comes from the machine's own tables, so the test holds with or without a
    // network.
    EXPECT_EQ(path->satisfied(),
              NetlinkNetworkPath::hasIpv4Default(read("/proc/net/route")) ||
                  NetlinkNetworkPath::hasIpv6Default(read("/proc/net/ipv6_route")));
}
