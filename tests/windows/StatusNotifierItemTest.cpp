// The tray icon as a StatusNotifierItem on the session bus, read the way
// panels read it: from a connection of their own, the layout fetched before
// (or without) AboutToShow, ids kept across changes, and a watcher that may
// come, go and come back.
#include "windows/StatusNotifierItem.h"

#include "views/ViewTest.h"
#include "windows/TrayIcon.h"
#include "windows/TrayMenu.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QSignalSpy>
#include <QTest>
#include <optional>
#include <tuple>

using namespace corvane;
using namespace corvane::test;

namespace {

const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");

// A watcher as panels run it, on the host's own connection: it records the
// items that register.
class Watcher : public QDBusVirtualObject {
public:
    explicit Watcher(QDBusConnection bus) : m_bus(std::move(bus)) {}
    ~Watcher() override { stop(); }

    bool start()
    {
        return m_bus.registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), this) &&
               m_bus.registerService(StatusNotifierItem::watcherService);
    }
    void stop()
    {
        m_bus.unregisterService(StatusNotifierItem::watcherService);
        m_bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (hostThere && message.member() == QLatin1String("Get") &&
            message.arguments().value(1) == QStringLiteral("IsStatusNotifierHostRegistered")) {
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(*hostThere))));
            return true;
        }
        if (message.member() != QLatin1String("RegisterStatusNotifierItem"))
            return false;
        items.append(message.arguments().value(0).toString());
        connection.send(message.createReply());
        return true;
    }

    // A host registering with this watcher, as a panel's own host does
    // once it has set itself up.
    void registerHost()
    {
        hostThere = true;
        m_bus.send(QDBusMessage::createSignal(QStringLiteral("/StatusNotifierWatcher"),
                                              StatusNotifierItem::watcherService,
                                              QStringLiteral("StatusNotifierHostRegistered")));
    }

    QStringList items;
    // Unset: the watcher cannot say whether a host is there, as some do not.
    std::optional<bool> hostThere;

private:
    QDBusConnection m_bus;
};

struct Line {
    int id = 0;
    QVariantMap properties;
    QList<Line> children;

    QString label() const
    {
        return properties.value(QStringLiteral("type")) == QLatin1String("separator")
                   ? QStringLiteral("-")
                   : properties.value(QStringLiteral("label")).toString();
    }
};

Line readLine(const QDBusArgument& in)
{
    Line line;
    in.beginStructure();
    in >> line.id >> line.properties;
    in.beginArray();
    while (!in.atEnd()) {
        QDBusVariant child;
        in >> child;
        line.children.append(readLine(child.variant().value<QDBusArgument>()));
    }
    in.endArray();
    in.endStructure();
    return line;
}

// A StatusNotifierItem tooltip, (sa(iiay)ss), as its title and text.
std::pair<QString, QString> toolTip(const QDBusArgument& tip)
{
    QString iconName, title, text;
    tip.beginStructure();
    tip >> iconName;
    tip.beginArray();
    while (!tip.atEnd()) {
        int w = 0, h = 0;
        QByteArray data;
        tip.beginStructure();
        tip >> w >> h >> data;
        tip.endStructure();
    }
    tip.endArray();
    tip >> title >> text;
    tip.endStructure();
    return {title, text};
}

class StatusNotifierItemTest : public ViewTest {
protected:
    void SetUp() override
    {
        ViewTest::SetUp();
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus to publish on";
        host = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("host")));
        ASSERT_TRUE(host->isConnected());
        watcher = std::make_unique<Watcher>(*host);
        first = complete(QStringLiteral("first.example"));
        second = complete(QStringLiteral("second.example"));
        make({first, second});
    }
    void TearDown() override
    {
        icon.reset();
        tray.reset();
        watcher.reset();
        if (host)
            QDBusConnection::disconnectFromBus(QStringLiteral("host"));
        host.reset();
        ViewTest::TearDown();
    }

    void makeIcon()
    {
        tray = std::make_unique<TrayMenu>(*model);
        tray->exit = [this] { ++exits; };
        icon = std::make_unique<TrayIcon>(
            *model, *tray, TrayIcon::Options{QDBusConnection::sessionBus(), {}, 2000});
    }

    // A blocking call from the host's connection that lets the item answer.
    QDBusMessage call(const QString& path, const QString& interface, const QString& member,
                      const QVariantList& arguments)
    {
        QDBusMessage m =
            QDBusMessage::createMethodCall(icon->item()->service(), path, interface, member);
        m.setArguments(arguments);
        return host->call(m, QDBus::BlockWithGui, 5000);
    }

    std::pair<uint, Line> layout()
    {
        const QDBusMessage reply = call(StatusNotifierItem::menuPath, menuInterface,
                                        QStringLiteral("GetLayout"), {0, -1, QStringList()});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        if (reply.arguments().size() != 2)
            return {};
        return {reply.arguments().at(0).toUInt(),
                readLine(reply.arguments().at(1).value<QDBusArgument>())};
    }

    QStringList labels(const Line& root)
    {
        QStringList out;
        for (const Line& line : root.children)
            out.append(line.label());
        return out;
    }

    int idOf(const Line& root, const QString& label)
    {
        for (const Line& line : root.children) {
            if (line.label() == label)
                return line.id;
        }
        return -1;
    }

    QString tunnel(const Entry& e)
    {
        return e.server + QStringLiteral(" \u00b7 ") + QChar(0x2066) + e.portsLine() +
               QChar(0x2069);
    }

    std::unique_ptr<QDBusConnection> host;
    std::unique_ptr<Watcher> watcher;
    std::unique_ptr<TrayMenu> tray;
    std::unique_ptr<TrayIcon> icon;
    Entry first;
    Entry second;
    int exits = 0;
};

} // namespace

// A panel started after the program, restarted, or switched off and on again
// gets the icon each time its watcher appears.
TEST_F(StatusNotifierItemTest, aWatcherThatComesLaterOrComesBackGetsTheItem)
{
    makeIcon();
    EXPECT_EQ(icon->host(), TrayIcon::Host::none);
    QSignalSpy hosts(icon.get(), &TrayIcon::hostChanged);

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(watcher->start());
        // Other programs on the bus may register too; this item is counted by its name.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return watcher->items.count(icon->item()->service()) == round; }, 5000));
        EXPECT_EQ(icon->host(), TrayIcon::Host::statusNotifier);
        watcher->stop();
        ASSERT_TRUE(QTest::qWaitFor([&] { return icon->host() == TrayIcon::Host::none; }, 5000));
    }
    EXPECT_EQ(hosts.count(), 4);
}

// A watcher whose host is still setting itself up (a panel just started)
// gets the item once the host has registered, so that the host hears of it;
// a watcher that never gets a host is offered the item after a while.
TEST_F(StatusNotifierItemTest, theItemWaitsForTheWatchersHost)
{
    watcher->hostThere = false;
    ASSERT_TRUE(watcher->start());
    makeIcon();
    icon->item()->setHostGrace(60000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return icon->item()->waitingForHost(); }, 5000));
    EXPECT_EQ(icon->host(), TrayIcon::Host::statusNotifier) << "start-up knows a tray is there";
    EXPECT_EQ(watcher->items.count(icon->item()->service()), 0);

    watcher->registerHost();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return watcher->items.count(icon->item()->service()) == 1; }, 5000));
    EXPECT_FALSE(icon->item()->waitingForHost());

    // The panel restarted, and this time its host never comes.
    watcher->stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return icon->host() == TrayIcon::Host::none; }, 5000));
    watcher->hostThere = false;
    icon->item()->setHostGrace(300);
    ASSERT_TRUE(watcher->start());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return watcher->items.count(icon->item()->service()) == 2; }, 5000));
    EXPECT_EQ(icon->host(), TrayIcon::Host::statusNotifier);
}

// What a host reads first is the whole menu, with no AboutToShow; the ids it
// saw still name the same lines after states, texts and AboutToShow changed.
TEST_F(StatusNotifierItemTest, theLayoutIsWholeBeforeAnyOpeningAndKeepsItsIds)
{
    ASSERT_TRUE(watcher->start());
    makeIcon();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return watcher->items.contains(icon->item()->service()); }, 5000));

    const auto [revision, root] = layout();
    EXPECT_EQ(labels(root),
              (QStringList{QStringLiteral("Open"), QStringLiteral("-"), tunnel(first),
                           tunnel(second), QStringLiteral("-"), QStringLiteral("Restart"),
                           QStringLiteral("Check for Updates\u2026"), QStringLiteral("-"),
                           QStringLiteral("Exit")}));
    const int firstId = idOf(root, tunnel(first));
    const int exitId = idOf(root, QStringLiteral("Exit"));
    ASSERT_GT(firstId, 0);
    EXPECT_EQ(root.children.at(2).properties.value(QStringLiteral("toggle-type")),
              QStringLiteral("checkmark"));
    EXPECT_EQ(root.children.at(2).properties.value(QStringLiteral("toggle-state")), 0);
    EXPECT_FALSE(
        root.children.at(2).properties.value(QStringLiteral("icon-data")).toByteArray().isEmpty());

    // Choosing a tunnel line connects it; the host hears of the new state
    // without asking, and the line keeps its id.
    QDBusMessage clicked =
        call(StatusNotifierItem::menuPath, menuInterface, QStringLiteral("Event"),
             {firstId, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    ASSERT_EQ(clicked.type(), QDBusMessage::ReplyMessage) << clicked.errorMessage().toStdString();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !model->state(first.id).is(TunnelState::Case::off); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QDBusMessage r =
                call(StatusNotifierItem::menuPath, menuInterface, QStringLiteral("GetProperty"),
                     {firstId, QStringLiteral("toggle-state")});
            return r.arguments().value(0).value<QDBusVariant>().variant().toInt() == 1;
        },
        5000));

    const QDBusMessage shown =
        call(StatusNotifierItem::menuPath, menuInterface, QStringLiteral("AboutToShow"), {0});
    EXPECT_EQ(shown.arguments().value(0), QVariant(false)) << "nothing waits for the opening";
    const auto [again, now] = layout();
    EXPECT_EQ(again, revision) << "no line came or went";
    EXPECT_EQ(idOf(now, tunnel(first)), firstId);
    EXPECT_EQ(idOf(now, QStringLiteral("Exit")), exitId);

    // An entry deleted takes its line: the layout's revision moves, the
    // other lines keep their ids.
    model->deleteEntry(second.id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return layout().first > revision; }, 5000));
    const Line shrunk = layout().second;
    EXPECT_EQ(idOf(shrunk, tunnel(second)), -1);
    EXPECT_EQ(idOf(shrunk, tunnel(first)), firstId);
    EXPECT_EQ(idOf(shrunk, QStringLiteral("Exit")), exitId);

    // Exit, chosen by the host, asks the program to quit.
    call(StatusNotifierItem::menuPath, menuInterface, QStringLiteral("Event"),
         {exitId, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    EXPECT_TRUE(QTest::qWaitFor([&] { return exits == 1; }, 5000));
}

// The item's own properties: the menu's path, an icon in several sizes and
// the model's tooltip.
TEST_F(StatusNotifierItemTest, theItemNamesItsMenuIconAndTooltip)
{
    ASSERT_TRUE(watcher->start());
    makeIcon();
    const QDBusMessage reply =
        call(StatusNotifierItem::itemPath, QStringLiteral("org.freedesktop.DBus.Properties"),
             QStringLiteral("GetAll"), {QStringLiteral("org.kde.StatusNotifierItem")});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    const QVariantMap p = qdbus_cast<QVariantMap>(reply.arguments().at(0));
    EXPECT_EQ(p.value(QStringLiteral("Menu")).value<QDBusObjectPath>().path(),
              StatusNotifierItem::menuPath);
    EXPECT_EQ(p.value(QStringLiteral("Id")), QStringLiteral("corvane"));
    EXPECT_EQ(p.value(QStringLiteral("ItemIsMenu")), false);

    const QDBusArgument pixmaps = p.value(QStringLiteral("IconPixmap")).value<QDBusArgument>();
    QList<int> sizes;
    pixmaps.beginArray();
    while (!pixmaps.atEnd()) {
        int w = 0, h = 0;
        QByteArray argb;
        pixmaps.beginStructure();
        pixmaps >> w >> h >> argb;
        pixmaps.endStructure();
        EXPECT_EQ(argb.size(), w * h * 4);
        sizes.append(w);
    }
    pixmaps.endArray();
    EXPECT_TRUE(sizes.contains(16) && sizes.contains(22) && sizes.contains(32)) << sizes.size();

    QString title, text;
    std::tie(title, text) = toolTip(p.value(QStringLiteral("ToolTip")).value<QDBusArgument>());
    EXPECT_EQ(title, model->tooltip().section(u'\n', 0, 0));

    // A server's words in the tooltip's text are escaped: hosts may read it as markup.
    setState(first.id,
             TunnelState::failed(Phrase::said(QStringLiteral("<b>x</b> & <a href=\"h\">y</a>"))));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return icon->shown() && icon->shown()->second == model->tooltip(); }, 5000));
    const QDBusMessage again =
        call(StatusNotifierItem::itemPath, QStringLiteral("org.freedesktop.DBus.Properties"),
             QStringLiteral("Get"),
             {QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("ToolTip")});
    ASSERT_EQ(again.type(), QDBusMessage::ReplyMessage) << again.errorMessage().toStdString();
    std::tie(title, text) =
        toolTip(again.arguments().at(0).value<QDBusVariant>().variant().value<QDBusArgument>());
    EXPECT_TRUE(text.contains(
        QStringLiteral("&lt;b&gt;x&lt;/b&gt; &amp; &lt;a href=&quot;h&quot;&gt;y&lt;/a&gt;")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("<b>"))) << text.toStdString();
}
