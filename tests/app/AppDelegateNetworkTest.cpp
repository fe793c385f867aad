// Network loss and return for real: a delegate with the real network path, in
// a network namespace of the test's own, whose tunnel waits to reconnect to a
// real loopback sshd while the default route goes and comes back.
#include "platform/NetlinkNetworkPath.h"
#include "support/DelegateRig.h"
#include "support/NetworkNamespace.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;
using Case = TunnelState::Case;

namespace {

struct NetworkCase {
    const char* name;
    // The link goes down instead of only the route: the kernel then drops
    // the route without announcing it.
    bool linkDown;
};

void PrintTo(const NetworkCase& c, std::ostream* out)
{
    *out << c.name;
}

class AppDelegateNetworkTest : public DelegateRig,
                               public ::testing::WithParamInterface<NetworkCase> {
protected:
    void SetUp() override
    {
        if (const QString why = NetworkNamespace::unusable(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(net.setUp()) << net.log().toStdString();
    }

    bool lose()
    {
        return GetParam().linkDown ? net.ip({QStringLiteral("link"), QStringLiteral("set"),
                                             net.interface(), QStringLiteral("down")})
                                   : net.ip(net.deleteDefault(NetworkNamespace::Family::ipv4));
    }
    bool restore()
    {
        return net.ip({QStringLiteral("link"), QStringLiteral("set"), net.interface(),
                       QStringLiteral("up")}) &&
               net.ip(net.addDefault(NetworkNamespace::Family::ipv4));
    }

    // The network path saw the loss: the delegate logs nothing for it, so the
    // path's own answer is read.
    bool pathSatisfied() const { return path && path->satisfied(); }

    NetworkNamespace net;
    NetlinkNetworkPath* path = nullptr;
};

} // namespace

TEST_P(AppDelegateNetworkTest, theRouteComingBackRelaunchesTheTunnelAndLogsOncePerReturn)
{
    auto network = std::make_unique<NetlinkNetworkPath>();
    path = network.get();
    ASSERT_NO_FATAL_FAILURE(startConnected(nullptr, std::move(network)));
    ASSERT_TRUE(path->watchingKernel());
    const QString back = QStringLiteral("network back");
    EXPECT_EQ(logged(back), 0) << "the route was there from the start";

    ASSERT_NO_FATAL_FAILURE(dropTunnelAndRestartServer());
    ASSERT_TRUE(lose()) << net.log().toStdString();
    ASSERT_TRUE(waitFor([&] { return !pathSatisfied(); }, 3000));
    // Gone is not back: the tunnel keeps waiting.
    EXPECT_EQ(logged(back), 0);
    expectStillWaiting();

    ASSERT_TRUE(restore()) << net.log().toStdString();
    ASSERT_TRUE(waitFor([&] { return logged(back) == 1; }, 3000)) << home.log().toStdString();
    expectRelaunchedAtOnce();
    const qint64 child = runner().childProcessId();

    // Flaps: one line per return, none while the route stays, and a
    // connected tunnel is left alone.
    constexpr int flaps = 3;
    for (int i = 0; i < flaps; ++i) {
        ASSERT_TRUE(lose()) << net.log().toStdString();
        ASSERT_TRUE(waitFor([&] { return !pathSatisfied(); }, 3000)) << "flap " << i;
        ASSERT_TRUE(restore()) << net.log().toStdString();
        ASSERT_TRUE(waitFor([&] { return logged(back) == 2 + i; }, 3000)) << "flap " << i;
    }
    const QStringList other{QStringLiteral("10.9.1.1/24"), QStringLiteral("dev"), net.interface()};
    ASSERT_TRUE(net.ip(QStringList{QStringLiteral("addr"), QStringLiteral("add")} + other));
    ASSERT_TRUE(net.ip(QStringList{QStringLiteral("addr"), QStringLiteral("del")} + other));
    waitFor([] { return false; }, 1000);
    EXPECT_EQ(logged(back), 1 + flaps) << home.log().toStdString();
    EXPECT_TRUE(is(Case::connected));
    EXPECT_EQ(runner().childProcessId(), child);
}

INSTANTIATE_TEST_SUITE_P(Namespace, AppDelegateNetworkTest,
                         ::testing::Values(NetworkCase{"routeDeleted", false},
                                           NetworkCase{"linkDown", true}),
                         [](const auto& info) { return std::string(info.param.name); });
