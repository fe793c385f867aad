// The network path over the kernel's real route tables, in a network
// namespace of the test's own: the default route goes in each of the ways a
// machine loses it, and comes back. (An IPv6 default route outlives the
// address it was reached through, so that is no loss.)
#include "platform/NetlinkNetworkPath.h"
#include "support/IsolatedHome.h"
#include "support/NetworkNamespace.h"
#include "support/Waiting.h"

#include <QList>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;
using Family = NetworkNamespace::Family;

namespace {

enum class Loss { routeDeleted, linkDown, addressRemoved };

struct LossCase {
    const char* name;
    Family family;
    Loss loss;
};

void PrintTo(const LossCase& c, std::ostream* out)
{
    *out << c.name;
}

// Well under the five seconds of the fallback poll, which is not even
// running while the kernel's announcements arrive.
constexpr int promptMs = 3000;

class NetworkPathNamespaceTest : public HomeTest, public ::testing::WithParamInterface<LossCase> {
protected:
    void SetUp() override
    {
        if (const QString why = NetworkNamespace::unusable(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(net.setUp(GetParam().family)) << net.log().toStdString();
    }

    bool lose()
    {
        const Family f = GetParam().family;
        switch (GetParam().loss) {
        case Loss::routeDeleted:
            return net.ip(net.deleteDefault(f));
        case Loss::linkDown:
            return net.ip({QStringLiteral("link"), QStringLiteral("set"), net.interface(),
                           QStringLiteral("down")});
        case Loss::addressRemoved:
            return net.ip({QStringLiteral("addr"), QStringLiteral("del"),
                           f == Family::ipv6 ? NetworkNamespace::ipv6Address()
                                             : NetworkNamespace::ipv4Address(),
                           QStringLiteral("dev"), net.interface()});
        }
        return false;
    }

    // As a network manager does: link, address, then the default route,
    // which the kernel never puts back by itself.
    bool restore()
    {
        const Family f = GetParam().family;
        return net.ip({QStringLiteral("link"), QStringLiteral("set"), net.interface(),
                       QStringLiteral("up")}) &&
               net.ip(net.addAddress(f)) && net.ip(net.addDefault(f));
    }

    NetworkNamespace net;
};

} // namespace

TEST_P(NetworkPathNamespaceTest, theDefaultRouteGoingAndComingBackIsReportedEachTime)
{
    NetlinkNetworkPath path;
    QList<bool> reports;
    QObject::connect(&path, &NetworkPath::changed, &path, [&](bool now) { reports.append(now); });
    path.start();
    ASSERT_TRUE(path.watchingKernel());
    ASSERT_TRUE(path.satisfied());

    constexpr int flaps = 3;
    for (int i = 0; i < flaps; ++i) {
        ASSERT_TRUE(lose()) << net.log().toStdString();
        ASSERT_TRUE(waitFor([&] { return reports.size() == 2 * i + 1; }, promptMs))
            << "the loss was not reported (flap " << i << ")";
        EXPECT_FALSE(path.satisfied());
        ASSERT_TRUE(restore()) << net.log().toStdString();
        ASSERT_TRUE(waitFor([&] { return reports.size() == 2 * i + 2; }, promptMs))
            << "the return was not reported (flap " << i << ")";
        EXPECT_TRUE(path.satisfied());
    }

    // While the route stays, other changes of links, addresses and routes
    // report nothing.
    const QStringList other{QStringLiteral("10.9.1.1/24"), QStringLiteral("dev"), net.interface()};
    ASSERT_TRUE(net.ip(QStringList{QStringLiteral("addr"), QStringLiteral("add")} + other));
    ASSERT_TRUE(net.ip(QStringList{QStringLiteral("addr"), QStringLiteral("del")} + other));
    ASSERT_TRUE(net.ip({QStringLiteral("link"), QStringLiteral("set"), net.interface(),
                        QStringLiteral("mtu"), QStringLiteral("1400")}));
    waitFor([] { return false; }, 1000);

    QList<bool> expected;
    for (int i = 0; i < flaps; ++i)
        expected << false << true;
    EXPECT_EQ(reports, expected);
    EXPECT_TRUE(path.satisfied());
}

INSTANTIATE_TEST_SUITE_P(
    Namespace, NetworkPathNamespaceTest,
    ::testing::Values(LossCase{"ipv4RouteDeleted", Family::ipv4, Loss::routeDeleted},
                      LossCase{"ipv4LinkDown", Family::ipv4, Loss::linkDown},
                      LossCase{"ipv4AddressRemoved", Family::ipv4, Loss::addressRemoved},
                      LossCase{"ipv6RouteDeleted", Family::ipv6, Loss::routeDeleted},
                      LossCase{"ipv6LinkDown", Family::ipv6, Loss::linkDown}),
    [](const auto& info) { return std::string(info.param.name); });
