// The tray menu and the window's menu-button menu, whole from the start and
// changed in place, and the tray icon that follows the model's colour and
// tooltip and whichever tray is there.
#include "windows/TrayMenu.h"

#include "views/Mark.h"
#include "views/ViewTest.h"
#include "windows/TrayIcon.h"

#include <QAction>
#include <QDBusConnection>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <string>
#include <vector>

using namespace corvane;
using namespace corvane::test;

namespace {

// One line per item: "-" for a separator, " (disabled)" after a greyed-out text.
std::vector<std::string> lines(const QMenu& menu)
{
    std::vector<std::string> out;
    // Texts are compared as UTF-8 and a greyed-out item carries a suffix, so one vector comparison
    // checks order, wording and enabled state together: a busy check reads "Checking for updates…
    // (disabled)".
    for (const QAction* a : menu.actions()) {
        if (a->isSeparator())
            out.emplace_back("-");
        else
            out.push_back(
                QString(a->text() + (a->isEnabled() ? QString() : QStringLiteral(" (disabled)")))
                    .toStdString());
    }
    return out;
}

// Opens `menu` the way the platform does before showing it.
void open(QMenu& menu)
{
    // No menu is put on screen. The signal a QMenu sends before it shows is sent by hand, and that
    // is all an opening means in these tests.
    Q_EMIT menu.aboutToShow();
}

// Finds the first action with exactly this text, or nullptr. It looks only at the menu's own
// actions and never goes into a submenu; the submenu test relies on that. Callers that trigger the
// result directly need the text to be there.
QAction* item(const QMenu& menu, const QString& text)
{
    for (QAction* a : menu.actions()) {
        if (a->text() == text)
            return a;
    }
    return nullptr;
}

// The ports stand between U+2066 and U+2069, a left-to-right isolate, so they keep their order
// inside right-to-left text. An entry titled "Browsing" whose ports read "SOCKS 5432" gives
// "Browsing · SOCKS 5432" with the two invisible marks around "SOCKS 5432".
QString tunnelLine(const Entry& e)
{
    return e.title() + QStringLiteral(" \u00b7 ") + QChar(0x2066) + e.portsLine() + QChar(0x2069);
}

// Both sides of a comparison go through this, so that images differ only by their pixels and not
// by the format a pixmap or a renderer stored them in.
QImage pixels(const QImage& image)
{
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Fixture for the menus alone, with no tray icon: one TrayMenu fills two plain menus owned by the
// fixture. The model starts without entries, so the lists expected here have no tunnel lines
// unless a test calls make() with entries and then builds a new TrayMenu on the new model.
class TrayMenuTest : public ViewTest {
protected:
    void SetUp() override
    {
        ViewTest::SetUp();
        make();
        tray = std::make_unique<TrayMenu>(*model);
        tray->attach(&trayMenu);
        tray->attach(&windowMenu);
        // attach() takes both menus alike; this call alone sets the second apart as the window's
        // menu, and the tests open it afterwards before reading its lines.
        tray->setWindowMenu(&windowMenu);
    }
    void TearDown() override
    {
        // The TrayMenu works on the fixture's model, so it goes before the base class takes its
        // own state down.
        tray.reset();
        ViewTest::TearDown();
    }

    QMenu trayMenu;
    QMenu windowMenu;
    std::unique_ptr<TrayMenu> tray;
};

TEST_F(TrayMenuTest, itemsOfBothMenusForEveryUpdateRow)
{
    // Each case gives a row and the line it must produce. The same line is expected in both menus,
    // and only the busy one is greyed out.
    const struct {
        const char* name;
        UpdateRow row;
        std::string line;
    } cases[] = {
        {"busy", UpdateRow::busy(Phrase::piece(QStringLiteral("Checking for updates\u2026"))),
         "Checking for updates\u2026 (disabled)"},
        {"install", UpdateRow::install(QStringLiteral("1.2")), "Update to v1.2"},
        {"declined", UpdateRow::declined(QStringLiteral("1.2")), "Update ready"},
        {"failed", UpdateRow::failed(QStringLiteral("1.2")), "Update could not be installed"},
        {"check", UpdateRow::check(), "Check for Updates\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tray->updateRow = [&c] { return c.row; };
        open(trayMenu);
        open(windowMenu);
        // With no entries in the model there is no tunnel group and no separator for it: "Restart"
        // follows "Open" directly.
        EXPECT_EQ(lines(trayMenu),
                  (std::vector<std::string>{"Open", "Restart", c.line, "-", "Exit"}));
        EXPECT_EQ(lines(windowMenu),
                  (std::vector<std::string>{"Import from SSH configuration\u2026", "-", "Restart",
                                            c.line, "-", "Quit Corvane"}));
    }
}

TEST_F(TrayMenuTest, defaultRowOffersACheckAndAnyOtherMenuIsATrayMenu)
{
    // Attached but never named as the window's menu, so it gets the tray's items. No updateRow is
    // set yet either, and the line offered is then the plain check.
    QMenu other;
    tray->attach(&other);
    open(other);
    EXPECT_EQ(lines(other), (std::vector<std::string>{"Open", "Restart", "Check for Updates\u2026",
                                                      "-", "Exit"}));
    // A build without an update channel has no update line.
    tray->updateRow = [] { return std::nullopt; };
    open(other);
    open(windowMenu);
    // Only the update line goes; the separator before the last item stays, with "Restart" now
    // directly above it.
    EXPECT_EQ(lines(other), (std::vector<std::string>{"Open", "Restart", "-", "Exit"}));
    EXPECT_EQ(lines(windowMenu), (std::vector<std::string>{"Import from SSH configuration\u2026",
                                                           "-", "Restart", "-", "Quit Corvane"}));
    // The update line has to be back before lines are counted. With it the window's menu has 6
    // lines and a tray menu 5; without it the window's menu would have 5 as well, and the count
    // below could not tell the two apart.
    tray->updateRow = [] { return UpdateRow::check(); };
    // Once the window menu is gone, nothing is a window menu any more.
    tray->setWindowMenu(nullptr);
    open(windowMenu);
    EXPECT_EQ(lines(windowMenu).size(), 5u);
}

TEST_F(TrayMenuTest, busyLineIsEnabledAgainOnceTheCheckEnds)
{
    UpdateRow current =
        UpdateRow::busy(Phrase::piece(QStringLiteral("Checking for updates\u2026")));
    // Captured by reference, so assigning to current changes what the next opening asks for
    // without setting the callback again.
    tray->updateRow = [&current] { return current; };
    open(trayMenu);
    ASSERT_EQ(trayMenu.actions().size(), 5);
    // The update line is at index 2, after "Open" and "Restart".
    EXPECT_FALSE(trayMenu.actions().at(2)->isEnabled());
    current = UpdateRow::check();
    open(trayMenu);
    // Five again and not ten: a second opening must not add its items to those of the first.
    ASSERT_EQ(trayMenu.actions().size(), 5) << "the old items are gone";
    EXPECT_TRUE(trayMenu.actions().at(2)->isEnabled());
    EXPECT_EQ(trayMenu.actions().at(2)->text(), QStringLiteral("Check for Updates\u2026"));
}

TEST_F(TrayMenuTest, choosingTheUpdateLinePassesTheRowThatWasShown)
{
    UpdateRow current = UpdateRow::install(QStringLiteral("1.2"));
    tray->updateRow = [&current] { return current; };
    QList<UpdateRow> chosen;
    tray->choose = [&chosen](const UpdateRow& row) { chosen.append(row); };

    open(trayMenu);
    open(windowMenu);
    // The row changes after both menus were filled and before anything is chosen. The items still
    // read "Update to v1.2", so choose must get install 1.2 and not the failed 1.3 that updateRow
    // would return by now; otherwise a click would act on something the user never saw.
    current = UpdateRow::failed(QStringLiteral("1.3"));
    item(trayMenu, QStringLiteral("Update to v1.2"))->trigger();
    item(windowMenu, QStringLiteral("Update to v1.2"))->trigger();
    ASSERT_EQ(chosen.size(), 2);
    EXPECT_EQ(chosen.at(0), UpdateRow::install(QStringLiteral("1.2")));
    EXPECT_EQ(chosen.at(1), UpdateRow::install(QStringLiteral("1.2")));

    // Only this new opening brings the failed row into the menu, and from then on the choice
    // passes that row.
    open(trayMenu);
    item(trayMenu, QStringLiteral("Update could not be installed"))->trigger();
    ASSERT_EQ(chosen.size(), 3);
    EXPECT_EQ(chosen.at(2), UpdateRow::failed(QStringLiteral("1.3")));
}

TEST_F(TrayMenuTest, openExitAndImportRunTheirCallbacks)
{
    int opened = 0;
    int exited = 0;
    int imported = 0;
    tray->open = [&opened] { ++opened; };
    tray->exit = [&exited] { ++exited; };
    tray->importForwards = [&imported] { ++imported; };
    open(trayMenu);
    open(windowMenu);
    item(trayMenu, QStringLiteral("Open"))->trigger();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(exited, 0);
    item(trayMenu, QStringLiteral("Exit"))->trigger();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(exited, 1);
    // The import belongs to the window's menu only.
    EXPECT_EQ(item(trayMenu, QStringLiteral("Import from SSH configuration\u2026")), nullptr);
    item(windowMenu, QStringLiteral("Import from SSH configuration\u2026"))->trigger();
    EXPECT_EQ(imported, 1);
    // Still one of each: the import ran neither of the other two callbacks.
    EXPECT_EQ(opened + exited, 2);
}

TEST_F(TrayMenuTest, restartStartsEveryCompleteEntryFromEitherMenu)
{
    // Each pass makes its own entry, model and TrayMenu, so a tunnel started from the first menu
    // cannot make the second pass succeed.
    for (QMenu* menu : {&trayMenu, &windowMenu}) {
        SCOPED_TRACE(menu == &trayMenu ? "tray" : "window");
        const Entry e = complete();
        make({e});
        tray = std::make_unique<TrayMenu>(*model);
        tray->attach(menu);
        tray->setWindowMenu(&windowMenu);
        open(*menu);
        // No runner exists before the choice, so the one found after it can only come from
        // "Restart".
        ASSERT_EQ(model->runner(e.id), nullptr);
        item(*menu, QStringLiteral("Restart"))->trigger();
        EXPECT_NE(model->runner(e.id), nullptr);
        EXPECT_FALSE(model->state(e.id).is(TunnelState::Case::off));
    }
}

TEST_F(TrayMenuTest, itemsDoNothingOnceTheTrayMenuIsGone)
{
    const Entry e = complete();
    make({e});
    int opened = 0;
    tray = std::make_unique<TrayMenu>(*model);
    tray->attach(&trayMenu);
    tray->open = [&opened] { ++opened; };
    open(trayMenu);
    // The menu belongs to the fixture and keeps its actions, so they can still be triggered after
    // their TrayMenu is gone. Neither the model nor the open callback may be reached then.
    tray.reset();
    item(trayMenu, QStringLiteral("Restart"))->trigger();
    item(trayMenu, QStringLiteral("Open"))->trigger();
    EXPECT_EQ(model->runner(e.id), nullptr);
    EXPECT_EQ(opened, 0);
}

TEST_F(TrayMenuTest, nextOpeningFollowsTheLanguage)
{
    tray->updateRow = [] { return UpdateRow::install(QStringLiteral("1.2")); };
    open(trayMenu);
    open(windowMenu);
    EXPECT_EQ(lines(trayMenu)[0], "Open");

    model->setLanguage(QStringLiteral("German"));
    open(trayMenu);
    open(windowMenu);
    EXPECT_EQ(lines(trayMenu),
              (std::vector<std::string>{"\u00d6ffnen", "Neu starten", "Auf v1.2 aktualisieren", "-",
                                        "Beenden"}));
    EXPECT_EQ(
        lines(windowMenu),
        (std::vector<std::string>{"Aus der SSH-Konfiguration importieren\u2026", "-", "Neu starten",
                                  "Auf v1.2 aktualisieren", "-", "Corvane beenden"}));

    // Set directly this time, not through the model; the opening that follows is enough to show
    // "Open" again.
    ASSERT_TRUE(Language::use(std::nullopt));
    open(trayMenu);
    EXPECT_EQ(lines(trayMenu)[0], "Open");
}

// ---- the tray icon ----

class MenuBarTest : public ViewTest {
protected:
    // The model and its two entries come first, then the tray menu on the model, then the icon on
    // both. The icon finds its tray while it is being built, so tests can read it straight away.
    void SetUp() override
    {
        ViewTest::SetUp();
        a = complete(QStringLiteral("a.example.com"));
        b = complete(QStringLiteral("b.example.com"));
        make({a, b});
        tray = std::make_unique<TrayMenu>(*model);
        // No bus here: the icon goes to an XEmbed tray that this test says is there.
        TrayIcon::Options options;
        options.bus = QDBusConnection(QString());
        // Asks the fixture's flag at every call, so a test makes the tray come or go by changing
        // xembedThere and letting the event loop run.
        options.xembedTray = [this] { return xembedThere; };
        // A short interval, so that a change of the flag is noticed long before the 5000 ms the
        // tests wait at most.
        options.xembedPollMs = 10;
        bar = std::make_unique<TrayIcon>(*model, *tray, options);
    }
    void TearDown() override
    {
        // The reverse of SetUp: the icon was given the tray menu and the model, the tray menu the
        // model.
        bar.reset();
        tray.reset();
        ViewTest::TearDown();
    }

    // Lets the queued refresh run.
    static void settle() { QCoreApplication::processEvents(); }

    // Checks the icon at three levels: what TrayIcon says it shows, the tooltip the system tray
    // icon really holds, and the pixels it draws at 18 by 18. A failed ASSERT leaves only this
    // helper, not the test that called it.
    void expectShowsModel()
    {
        ASSERT_TRUE(bar->shown().has_value());
        EXPECT_EQ(bar->shown()->first, model->colour());
        EXPECT_EQ(bar->shown()->second, model->tooltip());
        EXPECT_EQ(bar->icon()->toolTip(), model->tooltip());
        const QImage drawn = pixels(bar->icon()->icon().pixmap(QSize(18, 18)).toImage());
        EXPECT_EQ(drawn, pixels(Mark::render(model->colour(), 18, 1.0)));
    }

    Entry a;
    Entry b;
    // True before SetUp runs, so each test starts with an icon in place.
    bool xembedThere = true;
    std::unique_ptr<TrayMenu> tray;
    std::unique_ptr<TrayIcon> bar;
};

TEST_F(MenuBarTest, startsShowingTheModel)
{
    // Counted without settle(): the constructor itself draws the icon once and leaves no refresh
    // queued.
    EXPECT_EQ(bar->iconUpdates(), 1);
    EXPECT_FALSE(bar->pending());
    EXPECT_TRUE(bar->icon()->isVisible());
    EXPECT_EQ(bar->icon()->contextMenu(), bar->menu());
    expectShowsModel();
    EXPECT_EQ(bar->shown()->first, StateColour::grey);
}

// A tray that goes away leaves no icon behind and says so; one that comes
// back gets the icon again, with the colour of the moment.
TEST_F(MenuBarTest, anXEmbedTrayThatGoesAndComesBackGetsTheIconAgain)
{
    ASSERT_EQ(bar->host(), TrayIcon::Host::xembed);
    QSignalSpy hosts(bar.get(), &TrayIcon::hostChanged);
    xembedThere = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->host() == TrayIcon::Host::none; }, 5000));
    EXPECT_EQ(bar->icon(), nullptr);
    // The state changes while there is no icon. The refresh has to cope with that, and the icon
    // made later must show this state and not the grey it had before the tray went.
    setState(a.id, TunnelState::connected());
    settle();
    xembedThere = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->host() == TrayIcon::Host::xembed; }, 5000));
    ASSERT_NE(bar->icon(), nullptr);
    EXPECT_TRUE(bar->icon()->isVisible());
    EXPECT_EQ(bar->icon()->contextMenu(), bar->menu());
    expectShowsModel();
    // One signal for going and one for coming back; the polls in between that found nothing new
    // sent none.
    ASSERT_EQ(hosts.count(), 2);
    EXPECT_EQ(hosts.at(0).at(0).value<TrayIcon::Host>(), TrayIcon::Host::none);
    EXPECT_EQ(hosts.at(1).at(0).value<TrayIcon::Host>(), TrayIcon::Host::xembed);
}

TEST_F(MenuBarTest, withoutAnyTrayThereIsNoIcon)
{
    xembedThere = false;
    // This icon gets no bus and no xembedTray callback, and host and icon are read without running
    // the event loop. The flag above reaches only the icon that is replaced here.
    bar = std::make_unique<TrayIcon>(*model, *tray,
                                     TrayIcon::Options{QDBusConnection(QString()), {}, 10});
    EXPECT_EQ(bar->host(), TrayIcon::Host::none);
    EXPECT_EQ(bar->icon(), nullptr);
}

TEST_F(MenuBarTest, contextMenuIsTheTrayMenu)
{
    // The test never attached this menu itself: TrayIcon's menu must already be one that the
    // TrayMenu fills. With two entries in the model, the tunnel group and its separators appear.
    Q_EMIT bar->menu()->aboutToShow();
    EXPECT_EQ(lines(*bar->menu()),
              (std::vector<std::string>{"Open", "-", tunnelLine(a).toStdString(),
                                        tunnelLine(b).toStdString(), "-", "Restart",
                                        "Check for Updates\u2026", "-", "Exit"}));
}

TEST_F(MenuBarTest, leftClickOpensTheWindow)
{
    int opened = 0;
    tray->open = [&opened] { ++opened; };
    // The two other kinds of click must leave the window alone; only Trigger, a plain click, opens
    // it.
    Q_EMIT bar->icon()->activated(QSystemTrayIcon::Context);
    Q_EMIT bar->icon()->activated(QSystemTrayIcon::MiddleClick);
    EXPECT_EQ(opened, 0);
    Q_EMIT bar->icon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_EQ(opened, 1);
}

TEST_F(MenuBarTest, burstOfChangesGivesOneRefreshAfterTheAnnouncements)
{
    setState(a.id, TunnelState::connecting());
    setState(b.id, TunnelState::connecting());
    // Runs the refresh left over from these two changes, so that the counts below start with
    // nothing pending and both tunnels connecting.
    settle();
    const int before = bar->refreshCount();
    const int updatesBefore = bar->iconUpdates();

    QSignalSpy announced(model.get(), &AppModel::aboutToChange);
    const TunnelState states[] = {TunnelState::connected(), TunnelState::connecting()};
    // Even i is a, odd i is b, and the state changes every two steps: 0 and 1 connected, 2 and 3
    // connecting, up to 8 and 9 connected. Since both began as connecting, each of the ten calls
    // is a real change.
    for (int i = 0; i < 10; ++i)
        setState(i % 2 ? b.id : a.id, states[(i / 2) % 2 == 0 ? 0 : 1]);
    setState(a.id, TunnelState::connected());
    setState(b.id, TunnelState::connected());
    // The last two calls repeat the state that steps 8 and 9 left, so they may or may not be
    // announced; ten is the number to count on.
    EXPECT_GE(announced.count(), 10);
    EXPECT_EQ(bar->refreshCount(), before) << "never inside the announcement";
    EXPECT_TRUE(bar->pending());

    settle();
    EXPECT_EQ(bar->refreshCount(), before + 1);
    // From amber to green is one new picture, however many states came in between.
    EXPECT_EQ(bar->iconUpdates(), updatesBefore + 1);
    EXPECT_FALSE(bar->pending());
    EXPECT_EQ(bar->shown()->first, StateColour::green) << "the refresh sees the new values";
    expectShowsModel();

    // A second turn of the event loop finds nothing to do: the refresh does not queue another one.
    settle();
    EXPECT_EQ(bar->refreshCount(), before + 1);
}

TEST_F(MenuBarTest, changeThatKeepsColourAndTooltipLeavesTheIcon)
{
    setState(a.id, TunnelState::connected());
    settle();
    const int updates = bar->iconUpdates();
    const int refreshes = bar->refreshCount();
    // A QIcon set anew gets another cache key even if it looks the same, so an equal key shows
    // that the icon was left alone and not just redrawn alike.
    const qint64 key = bar->icon()->icon().cacheKey();
    const QString tip = bar->icon()->toolTip();

    QSignalSpy announced(model.get(), &AppModel::aboutToChange);
    model->setNotice(Phrase::said(QStringLiteral("something else")));
    model->setSelection(b.id);
    ASSERT_GE(announced.count(), 2);
    settle();
    // The refresh does run, once for both changes; it compares the colour and tooltip and then
    // leaves the icon as it is.
    EXPECT_EQ(bar->refreshCount(), refreshes + 1);
    EXPECT_EQ(bar->iconUpdates(), updates);
    EXPECT_EQ(bar->icon()->icon().cacheKey(), key);
    EXPECT_EQ(bar->icon()->toolTip(), tip);
}

TEST_F(MenuBarTest, iconFollowsTheColourAndTheTooltip)
{
    // The order of the rows matters. From grey at the start the colours go green, amber, red,
    // grey, green, so each row differs from the one before and must cost exactly one update. They
    // also show which state wins: failed over connecting, connecting over connected, connected
    // over off.
    const struct {
        const char* name;
        TunnelState a;
        TunnelState b;
        StateColour colour;
    } cases[] = {
        {"one connected", TunnelState::connected(), TunnelState::off(), StateColour::green},
        {"one connecting", TunnelState::connected(), TunnelState::connecting(), StateColour::amber},
        {"one failed", TunnelState::failed(Phrase::said(QStringLiteral("refused"))),
         TunnelState::connecting(), StateColour::red},
        {"both off", TunnelState::off(), TunnelState::off(), StateColour::grey},
        {"both connected", TunnelState::connected(), TunnelState::connected(), StateColour::green},
    };
    std::optional<std::pair<StateColour, QImage>> previous;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int updates = bar->iconUpdates();
        setState(a.id, c.a);
        setState(b.id, c.b);
        settle();
        EXPECT_EQ(bar->iconUpdates(), updates + 1);
        EXPECT_EQ(bar->shown()->first, c.colour);
        expectShowsModel();
        const QImage now = pixels(bar->icon()->icon().pixmap(QSize(18, 18)).toImage());
        // Empty in the first row, which has no earlier picture to differ from.
        if (previous && previous->first != c.colour) {
            EXPECT_NE(now, previous->second) << "a new colour is a new picture";
        }
        previous = std::make_pair(c.colour, now);
    }
    // The last row leaves both of the two tunnels connected.
    EXPECT_TRUE(bar->icon()->toolTip().contains(QStringLiteral("2/2")));
}

TEST_F(MenuBarTest, tooltipFollowsTheLanguage)
{
    setState(a.id, TunnelState::connected());
    settle();
    const QString english = bar->icon()->toolTip();
    model->setLanguage(QStringLiteral("German"));
    // The tooltip is redrawn by the queued refresh alone; no menu is opened here.
    settle();
    EXPECT_NE(bar->icon()->toolTip(), english);
    expectShowsModel();
}

// ---- tunnels in the tray menu ----

QImage iconPixels(const QAction& action)
{
    return pixels(action.icon().pixmap(16, 16).toImage());
}

QImage markPixels(StateColour colour)
{
    return pixels(Mark::image(colour, 16).pixmap(16, 16).toImage());
}

TEST_F(TrayMenuTest, traymenuListsCompleteEntriesWithStateColourAndCheck)
{
    const Entry off = complete(QStringLiteral("off.example"));
    Entry unfinished = complete(QStringLiteral("unfinished.example"));
    // Without its remote port the entry is no longer complete, so it must be missing from the list
    // below while the others keep the model's order.
    unfinished.remotePort.reset();
    // A named entry is listed by its name.
    Entry up = complete(QStringLiteral("up.example"), Direction::socks);
    up.name = QStringLiteral("Browsing");
    const Entry broken = complete(QStringLiteral("broken.example"));
    make({off, unfinished, up, broken});
    tray = std::make_unique<TrayMenu>(*model);
    tray->attach(&trayMenu);
    tray->attach(&windowMenu);
    tray->setWindowMenu(&windowMenu);
    setState(up.id, TunnelState::connected());
    setState(broken.id, TunnelState::failed(Phrase::said(QStringLiteral("no"))));

    open(trayMenu);
    open(windowMenu);
    const std::string check = "Check for Updates\u2026";
    EXPECT_EQ(lines(trayMenu), (std::vector<std::string>{"Open", "-", tunnelLine(off).toStdString(),
                                                         tunnelLine(up).toStdString(),
                                                         tunnelLine(broken).toStdString(), "-",
                                                         "Restart", check, "-", "Exit"}));
    EXPECT_EQ(lines(windowMenu),
              (std::vector<std::string>{"Import from SSH configuration\u2026", "-", "Restart",
                                        check, "-", "Quit Corvane"}))
        << "the window's menu has no tunnels";
    // Written out in full on purpose: the other expected lines are built by tunnelLine from the
    // entry's own title and ports, and would follow any change in those.
    EXPECT_NE(item(trayMenu, QStringLiteral("Browsing \u00b7 \u2066SOCKS 5432\u2069")), nullptr);

    // The check mark stands for a tunnel that is meant to be up, not for one that is: the failed
    // tunnel is red and still checked.
    const struct {
        const Entry& entry;
        StateColour colour;
        bool meant;
    } cases[] = {{off, StateColour::grey, false},
                 {up, StateColour::green, true},
                 {broken, StateColour::red, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry.server.toStdString());
        const QAction* a = item(trayMenu, tunnelLine(c.entry));
        ASSERT_NE(a, nullptr);
        EXPECT_TRUE(a->isCheckable());
        EXPECT_EQ(a->isChecked(), c.meant);
        EXPECT_EQ(iconPixels(*a), markPixels(c.colour));
    }

    // The next opening follows the states.
    setState(up.id, TunnelState::connecting());
    open(trayMenu);
    EXPECT_EQ(iconPixels(*item(trayMenu, tunnelLine(up))), markPixels(StateColour::amber));
}

TEST_F(TrayMenuTest, traymenuChoosingATunnelConnectsOrDisconnectsItWithoutTheWindow)
{
    const Entry e = complete(QStringLiteral("toggle.example"));
    make({e});
    tray = std::make_unique<TrayMenu>(*model);
    tray->attach(&trayMenu);
    int opened = 0;
    tray->open = [&opened] { ++opened; };

    open(trayMenu);
    item(trayMenu, tunnelLine(e))->trigger();
    ASSERT_NE(model->runner(e.id), nullptr);
    EXPECT_TRUE(model->runner(e.id)->wanted());
    EXPECT_FALSE(model->state(e.id).is(TunnelState::Case::off));

    // Filled again after each choice, so that the check mark read next is the one for the state
    // just reached.
    open(trayMenu);
    EXPECT_TRUE(item(trayMenu, tunnelLine(e))->isChecked());
    item(trayMenu, tunnelLine(e))->trigger();
    // Choosing the line a second time switches the tunnel off but keeps its runner, which is only
    // no longer wanted.
    EXPECT_FALSE(model->runner(e.id)->wanted());
    EXPECT_TRUE(model->state(e.id).is(TunnelState::Case::off));
    open(trayMenu);
    EXPECT_FALSE(item(trayMenu, tunnelLine(e))->isChecked());
    EXPECT_EQ(opened, 0);
}

// Hosts read the menu without asking first and keep the ids they saw: the
// menu is whole from the moment it is attached, follows changes without an
// opening, and a line stays the same action while it exists.
TEST_F(TrayMenuTest, traymenuIsWholeFromTheStartAndChangesInPlace)
{
    const Entry first = complete(QStringLiteral("first.example"));
    const Entry second = complete(QStringLiteral("second.example"));
    make({first, second});
    tray = std::make_unique<TrayMenu>(*model);
    // Local to the test, so it is destroyed before TearDown resets the TrayMenu it is attached to.
    QMenu menu;
    tray->attach(&menu);
    EXPECT_EQ(lines(menu),
              (std::vector<std::string>{"Open", "-", tunnelLine(first).toStdString(),
                                        tunnelLine(second).toStdString(), "-", "Restart",
                                        "Check for Updates\u2026", "-", "Exit"}))
        << "no opening needed";
    // The pointers themselves are kept. Comparing them later shows that the actions were changed
    // and not replaced by new ones with the same text.
    const QList<QAction*> before = menu.actions();

    setState(first.id, TunnelState::connected());
    // One turn of the event loop stands in for an opening; the change reaches the menu through it.
    QCoreApplication::processEvents();
    EXPECT_TRUE(item(menu, tunnelLine(first))->isChecked()) << "followed without an opening";
    EXPECT_EQ(iconPixels(*item(menu, tunnelLine(first))), markPixels(StateColour::green));
    open(menu);
    model->setLanguage(QStringLiteral("German"));
    QCoreApplication::processEvents();
    EXPECT_EQ(lines(menu)[0], "\u00d6ffnen");
    EXPECT_EQ(menu.actions(), before) << "the same actions, so the same ids";
    ASSERT_TRUE(Language::use(std::nullopt));

    // A removed entry takes only its own line with it.
    model->deleteEntry(first.id);
    QCoreApplication::processEvents();
    QList<QAction*> expected = before;
    // Index 2 is the first tunnel, after "Open" and a separator. Everything else, the separators
    // included, must be the same objects in the same order.
    expected.removeAt(2);
    EXPECT_EQ(menu.actions(), expected);
}

TEST_F(TrayMenuTest, traymenuPastTwelveTunnelsUsesASubmenu)
{
    // Both sides of the limit: the largest count still listed in the menu itself, and the first
    // that moves to a submenu.
    for (const int count : {TrayMenu::inlineTunnels, TrayMenu::inlineTunnels + 1}) {
        SCOPED_TRACE(count);
        QList<Entry> entries;
        for (int i = 0; i < count; ++i)
            entries.append(complete(QStringLiteral("host%1.example").arg(i)));
        make(entries);
        QMenu menu;
        tray = std::make_unique<TrayMenu>(*model);
        tray->attach(&menu);
        for (int opening = 0; opening < 2; ++opening) {
            open(menu);
            // Objects given to deleteLater() are destroyed only when this event is delivered.
            // Sending it after each opening makes sure that a replaced submenu is really gone
            // before the submenus are counted.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        const QList<QMenu*> submenus = menu.findChildren<QMenu*>(Qt::FindDirectChildrenOnly);
        if (count <= TrayMenu::inlineTunnels) {
            EXPECT_TRUE(submenus.isEmpty());
            EXPECT_NE(item(menu, tunnelLine(entries.last())), nullptr);
            continue;
        }
        ASSERT_EQ(submenus.size(), 1) << "the old submenu is gone";
        QMenu* tunnels = submenus.first();
        EXPECT_EQ(tunnels->title(), QStringLiteral("Tunnels"));
        // item() sees only the top level, so not finding the tunnel there shows that it moved.
        EXPECT_EQ(item(menu, tunnelLine(entries.first())), nullptr);
        // Past the limit all tunnels move into the submenu, not just the ones that are too many.
        ASSERT_EQ(tunnels->actions().size(), count);
        // The last line must connect the last entry, which shows that the submenu keeps the
        // model's order and that its lines work like those in the menu itself.
        tunnels->actions().last()->trigger();
        EXPECT_FALSE(model->state(entries.last().id).is(TunnelState::Case::off));
    }
}

} // namespace
