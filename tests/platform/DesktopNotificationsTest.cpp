// Desktop notifications against a real notification server (python3-dbusmock's
// notification daemon) on a private bus.
#include "platform/DesktopNotifications.h"

#include "support/NotificationServer.h"
#include "support/QtPrinters.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>
#include <optional>

using namespace corvane;
using namespace corvane::test;

namespace {

using Notice = DesktopNotifications::Notice;

// Gives each test its own server on its own bus, so calls recorded by one test don't show up in
// another.
class DesktopNotificationsTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, and the server's log says why it
    // didn't start.
    void SetUp() override { ASSERT_TRUE(server.start()) << server.log().toStdString(); }

    // Waits for at least this many calls, as more may arrive between two looks. Tests that need an
    // exact number check the size themselves.
    bool callsReach(qsizetype count)
    {
        return waitFor([&] { return server.notifies().size() >= count; }, 10000);
    }

    NotificationServer server;
};

// Waiting after each show() fixes the order of the calls, so they can be told apart by index
// below.
TEST_F(DesktopNotificationsTest, notificationReplacesTheOneUnderItsTagAndCarriesTheAction)
{
    DesktopNotifications desktop(server.bus());
    desktop.show(QStringLiteral("a"), {QStringLiteral("db.example.com"), QStringLiteral("first"),
                                       QStringLiteral("Open")});
    ASSERT_TRUE(callsReach(1)) << server.log().toStdString();
    desktop.show(QStringLiteral("b"), {QStringLiteral("git.example.net"), QStringLiteral("other"),
                                       QStringLiteral("Open")});
    ASSERT_TRUE(callsReach(2));
    desktop.show(QStringLiteral("a"), {QStringLiteral("db.example.com"), QStringLiteral("second"),
                                       QStringLiteral("Open")});
    ASSERT_TRUE(callsReach(3));

    const QList<NotificationServer::Notify> calls = server.notifies();
    ASSERT_EQ(calls.size(), 3);
    for (const auto& call : calls) {
        EXPECT_EQ(call.appName, QStringLiteral("Corvane"));
        EXPECT_EQ(call.icon, QStringLiteral("corvane"));
        // Actions travel as pairs of key and label. "default" is the key desktops use for a click
        // on the notification itself.
        EXPECT_EQ(call.actions, (QStringList{QStringLiteral("default"), QStringLiteral("Open")}));
        EXPECT_EQ(call.hints.value(QStringLiteral("desktop-entry")).toString(),
                  QStringLiteral("corvane"));
    }
    // In the notification protocol a replaces id of 0 asks for a new notification.
    EXPECT_EQ(calls.at(0).replacesId, 0u);
    EXPECT_EQ(calls.at(1).replacesId, 0u) << "another tag is another notification";
    // The third call must name the id the server gave to the first, not the latest one, which
    // belongs to tag "b".
    EXPECT_EQ(calls.at(2).replacesId, NotificationServer::idOf(calls, 0));
    EXPECT_EQ(calls.at(2).title, QStringLiteral("db.example.com"));
    EXPECT_EQ(calls.at(2).body, QStringLiteral("second"));
}

TEST_F(DesktopNotificationsTest, notificationShownWhileTheLastIsOnItsWayReplacesIt)
{
    DesktopNotifications desktop(server.bus());
    // The loop doesn't return to the event loop, so the reply with the first id can't be handled
    // before "two" and "three" are shown. They have to wait, and "three" takes the place of "two".
    for (const char* body : {"one", "two", "three"})
        desktop.show(QStringLiteral("a"), {QStringLiteral("t"), QLatin1String(body), QString()});
    // Settled means no call is under way and none is waiting, so the number of calls is final.
    ASSERT_TRUE(waitFor([&] { return desktop.settled(); }));
    const QList<NotificationServer::Notify> calls = server.notifies();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls.at(0).body, QStringLiteral("one"));
    EXPECT_EQ(calls.at(1).body, QStringLiteral("three"));
    EXPECT_EQ(calls.at(1).replacesId, NotificationServer::idOf(calls, 0));
}

TEST_F(DesktopNotificationsTest, notificationClickedGivesItsTagAndOthersGiveNothing)
{
    DesktopNotifications desktop(server.bus());
    QStringList activated;
    desktop.onActivated = [&](const QString& tag) { activated.append(tag); };
    desktop.show(QStringLiteral("a"),
                 {QStringLiteral("t"), QStringLiteral("b"), QStringLiteral("Open")});
    desktop.show(QStringLiteral("c"),
                 {QStringLiteral("t"), QStringLiteral("d"), QStringLiteral("Open")});
    ASSERT_TRUE(callsReach(2));
    const QList<NotificationServer::Notify> calls = server.notifies();
    // A click carries only the server's id. The replies must be in before it can be matched to a
    // tag.
    ASSERT_TRUE(waitFor([&] { return desktop.settled(); }));
    // The two tags' notifications are independent, so their calls may reach
    // the server in either order: c's is the one with its body.
    const qsizetype c = calls.at(0).body == QLatin1String("d") ? 0 : 1;
    ASSERT_EQ(calls.at(c).body, QStringLiteral("d"));
    // An id that belongs to no notification of ours.
    ASSERT_TRUE(server.invoke(999));
    // The right id with an action that wasn't offered.
    ASSERT_TRUE(server.invoke(NotificationServer::idOf(calls, c), QStringLiteral("other")));
    ASSERT_TRUE(server.invoke(NotificationServer::idOf(calls, c)));
    ASSERT_TRUE(waitFor([&] { return !activated.isEmpty(); }, 10000));
    // The signals that must be ignored were sent before the valid one, so a tag wrongly reported
    // for them would be in this list as well.
    EXPECT_EQ(activated, QStringList{QStringLiteral("c")});
}

TEST_F(DesktopNotificationsTest, notificationAfterTheLastWasClosedIsANewOne)
{
    DesktopNotifications desktop(server.bus());
    desktop.show(QStringLiteral("a"), {QStringLiteral("t"), QStringLiteral("1"), QString()});
    ASSERT_TRUE(callsReach(1));
    // The server records a call before its reply reaches us. Closing the notification is only
    // meaningful once the tag is known as shown.
    ASSERT_TRUE(waitFor([&] { return desktop.isShowing(QStringLiteral("a")); }));
    ASSERT_TRUE(server.close(NotificationServer::idOf(server.notifies(), 0)));
    // The close is told by a signal. Showing again before it arrives would still replace the old
    // id.
    ASSERT_TRUE(waitFor([&] { return !desktop.isShowing(QStringLiteral("a")); }));
    desktop.show(QStringLiteral("a"), {QStringLiteral("t"), QStringLiteral("2"), QString()});
    ASSERT_TRUE(callsReach(2));
    EXPECT_EQ(server.notifies().at(1).replacesId, 0u);
}

struct MarkupCase {
    const char* name;
    // Announced by the server; its template's own list (with body-markup) when absent.
    std::optional<QStringList> capabilities;
    // What the announced capabilities should amount to; the test checks it before relying on it.
    bool readsMarkup;
};

// Lets GoogleTest name the case in its output instead of dumping the struct's bytes.
void PrintTo(const MarkupCase& c, std::ostream* out)
{
    *out << c.name;
}

class DesktopNotificationsMarkup : public ::testing::TestWithParam<MarkupCase> {};

// Text from a server shows as written: escaped for a server that reads the
// body as markup, as it is for one that does not. The title is plain text
// to every server.
TEST_P(DesktopNotificationsMarkup, serverTextArrivesAsText)
{
    // Made here and not by the fixture, because the capabilities must be set before the server
    // starts.
    NotificationServer server;
    ASSERT_TRUE(server.start(true, GetParam().capabilities)) << server.log().toStdString();
    // Without this check a server that ignored the requested list could make the wrong branch
    // below pass.
    ASSERT_EQ(server.capabilities().contains(QStringLiteral("body-markup")),
              GetParam().readsMarkup);
    // Holds a tag, an attribute in quotes and a bare ampersand. The quotes stay as they are in the
    // escaped form.
    const QString text = QStringLiteral("<b>x</b> & <a href=\"http://e\">y</a>");
    DesktopNotifications desktop(server.bus());
    desktop.show(QStringLiteral("a"), {text, text, QStringLiteral("Open")});
    ASSERT_TRUE(waitFor([&] { return server.notifies().size() >= 1; }, 10000))
        << server.log().toStdString();

    const NotificationServer::Notify call = server.notifies().first();
    EXPECT_EQ(
        call.body,
        GetParam().readsMarkup
            ? QStringLiteral("&lt;b&gt;x&lt;/b&gt; &amp; &lt;a href=\"http://e\"&gt;y&lt;/a&gt;")
            : text);
    EXPECT_EQ(call.title, text);
}

// An absent list and an empty one differ: the first leaves the server its own capabilities, the
// second announces none and so must get plain text.
INSTANTIATE_TEST_SUITE_P(
    Servers, DesktopNotificationsMarkup,
    ::testing::Values(MarkupCase{"bodyMarkup", std::nullopt, true},
                      MarkupCase{"bodyMarkupAmongOthers",
                                 QStringList{QStringLiteral("actions"), QStringLiteral("body"),
                                             QStringLiteral("body-markup")},
                                 true},
                      MarkupCase{"bodyWithoutMarkup",
                                 QStringList{QStringLiteral("actions"), QStringLiteral("body")},
                                 false},
                      MarkupCase{"nothingAnnounced", QStringList{}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DesktopNotificationsWithoutServer, notificationWithNoServerIsDroppedQuietly)
{
    NotificationServer bus;
    // Starts the bus without the notification service, so calls go out but nobody takes them.
    ASSERT_TRUE(bus.start(false)) << bus.log().toStdString();
    DesktopNotifications desktop(bus.bus());
    desktop.show(QStringLiteral("a"),
                 {QStringLiteral("t"), QStringLiteral("b"), QStringLiteral("Open")});
    // Shown while the first is still unanswered, so this one has to wait. The refusal of the first
    // must not leave it stuck.
    desktop.show(QStringLiteral("a"),
                 {QStringLiteral("t"), QStringLiteral("c"), QStringLiteral("Open")});
    // The bus refuses both, and nothing is left waiting or thought shown.
    EXPECT_TRUE(waitFor([&] { return desktop.settled(); }, 10000));
    EXPECT_FALSE(desktop.isShowing(QStringLiteral("a")));
}

} // namespace
