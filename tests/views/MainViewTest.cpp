// The whole window content: the list, the selected entry's editor and the
// footer, and pictures of it in the states people see most.
#include "views/MainView.h"

#include "views/ActivitySection.h"
#include "views/Banner.h"
#include "views/Button.h"
#include "views/DirectionChooser.h"
#include "views/ElidedLabel.h"
#include "views/EntryDetail.h"
#include "views/EntryList.h"
#include "views/EntryRow.h"
#include "views/Footer.h"
#include "views/InputField.h"
#include "views/SegmentedChoice.h"
#include "views/Theme.h"
#include "views/ViewTest.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

class MainViewTest : public ViewTest {
protected:
    // The window's content area: 860 by 540 less the 28-high title row.
    static constexpr QSize windowContent{860, 512};

    // The size is set before showing, so the first layout already has it. Processing events then
    // lets that layout and the first paint finish before a test reads positions or takes a
    // picture.
    void showView(MainView& view)
    {
        view.resize(windowContent);
        view.show();
        QApplication::processEvents();
    }
};

TEST_F(MainViewTest, withoutASelectionThePaneSaysSo)
{
    AppModel& m = make({complete()});
    m.setSelection(std::nullopt);
    MainView view(m);
    EXPECT_EQ(view.detail(), nullptr);
    // isHidden() asks about the widget's own state. isVisible() would be false for every child
    // here, because the view itself is not shown.
    EXPECT_FALSE(view.emptyText()->isHidden());
    EXPECT_EQ(view.emptyText()->text(), QStringLiteral("No entry selected"));

    // A selection that names no entry is the same as none.
    m.setSelection(QUuid::createUuid());
    // This time the view already exists, so it is the change of selection, not the constructor,
    // that has to cope with an unknown id.
    EXPECT_EQ(view.detail(), nullptr);
    EXPECT_FALSE(view.emptyText()->isHidden());
}

TEST_F(MainViewTest, aFirstRunOpensTheNewEntrysEditor)
{
    AppModel& m = make();
    MainView view(m);
    // The view is built before startUp() adds the entry, so both the list and the editor have to
    // pick it up from the model's change.
    EXPECT_TRUE(m.startUp()) << "a first run asks for the window";
    ASSERT_EQ(m.entries().size(), 1);
    ASSERT_NE(view.detail(), nullptr);
    EXPECT_EQ(view.detail()->id(), m.entries().first().id);
    EXPECT_TRUE(view.emptyText()->isHidden());
    ASSERT_EQ(view.list()->rows().size(), 1);
    EXPECT_EQ(view.list()->rows().first()->titleLabel()->text(), QStringLiteral("New entry"));
    showView(view);
    screenshot(view, QStringLiteral("first-run"));
}

TEST_F(MainViewTest, movingTheSelectionMakesAFreshEditor)
{
    const Entry a = complete(QStringLiteral("a.example.com"));
    const Entry b = complete(QStringLiteral("b.example.com"));
    AppModel& m = make({a, b});
    m.setSelection(a.id);
    MainView view(m);
    showView(view);
    // A QPointer turns null when its object is destroyed, which makes it possible to check further
    // down that the old editor is gone.
    QPointer<EntryDetail> first = view.detail();
    ASSERT_NE(first, nullptr);
    // The first press only arms the button; the entry is deleted by a second one. The armed state
    // is what must not carry over to another editor.
    first->deleteButton()->click();
    ASSERT_TRUE(first->isDeleteArmed());

    // The rows stand in the order given to make(), so row 1 is b.
    QTest::mouseClick(view.list()->rows().at(1), Qt::LeftButton);
    ASSERT_NE(view.detail(), nullptr);
    EXPECT_EQ(view.detail()->id(), b.id);
    EXPECT_FALSE(view.detail()->isDeleteArmed());
    // An object passed to deleteLater() lives until its DeferredDelete event is delivered. This
    // delivers those events now instead of waiting for a return to the main event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull()) << "the old editor is thrown away";

    // Coming back to the first entry does not bring its armed button back.
    QTest::mouseClick(view.list()->rows().at(0), Qt::LeftButton);
    ASSERT_NE(view.detail(), nullptr);
    EXPECT_EQ(view.detail()->id(), a.id);
    EXPECT_FALSE(view.detail()->isDeleteArmed());
    // The plain caption is a second sign, as the user sees it, that the button is not armed.
    EXPECT_EQ(view.detail()->deleteButton()->text(), QStringLiteral("Delete"));
}

TEST_F(MainViewTest, deletingTheShownEntryOpensTheOneInItsPlace)
{
    const Entry a = complete(QStringLiteral("a.example.com"));
    const Entry b = complete(QStringLiteral("b.example.com"));
    AppModel& m = make({a, b});
    m.setSelection(a.id);
    MainView view(m);
    showView(view);
    // Both presses on the editor's own button: it is replaced while its click runs.
    view.detail()->deleteButton()->click();
    // Asks the view for the button again instead of keeping a pointer, since the editor and its
    // button are replaced by this very press. The old button must still outlive its own click
    // handler.
    view.detail()->deleteButton()->click();
    ASSERT_EQ(m.entries().size(), 1);
    ASSERT_NE(view.detail(), nullptr);
    // b moved up from index 1 to index 0, the place a had, and the selection went with it.
    EXPECT_EQ(view.detail()->id(), b.id);
    QApplication::processEvents();

    // Now the last entry is deleted. Nothing is left to take its place, so the pane must fall back
    // to its empty text.
    view.detail()->deleteButton()->click();
    view.detail()->deleteButton()->click();
    EXPECT_TRUE(m.entries().isEmpty());
    EXPECT_EQ(view.detail(), nullptr);
    EXPECT_FALSE(view.emptyText()->isHidden());
    EXPECT_TRUE(view.list()->rows().isEmpty());
    // Runs what the deletion left in the queue while the view and the model still exist, so that
    // trouble from a late event shows up in this test.
    QApplication::processEvents();
}

// Deleting from the editor's own button, from the keyboard: the focus goes
// back to the list rather than on to the footer with the editor.
TEST_F(MainViewTest, theFocusInADeletedEditorGoesToTheList)
{
    const Entry a = complete(QStringLiteral("a.example.com"));
    const Entry b = complete(QStringLiteral("b.example.com"));
    AppModel& m = make({a, b});
    m.setSelection(a.id);
    MainView view(m);
    showView(view);
    view.activateWindow();
    // A widget has keyboard focus only while its window is active, so without this wait the focus
    // checks below could fail by timing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    // Good until the second press: arming leaves the button in place, but deleting replaces the
    // editor, so the pointer is not used after that.
    Button* remove = view.detail()->deleteButton();
    remove->setFocus(Qt::TabFocusReason);
    QTest::keyClick(remove, Qt::Key_Space);
    ASSERT_TRUE(view.detail()->isDeleteArmed());
    EXPECT_TRUE(remove->hasFocus()) << "arming keeps the focus";
    QTest::keyClick(remove, Qt::Key_Space);
    ASSERT_EQ(m.entries().size(), 1);
    // The focus is on the view that holds the rows, not on a single row. The row shows it instead,
    // and row 0 is now b.
    EXPECT_EQ(QApplication::focusWidget(), view.list()->rowsView());
    EXPECT_TRUE(view.list()->rows().at(0)->focusShown());

    // Return on the list goes on into the editor of the selected entry, at its first field.
    QTest::keyClick(view.list()->rowsView(), Qt::Key_Return);
    ASSERT_NE(view.detail(), nullptr);
    // The field is a wrapper; the focus belongs to the line edit inside it, where typing goes.
    EXPECT_EQ(QApplication::focusWidget(), view.detail()->field(Draft::Field::name)->lineEdit());
    QApplication::processEvents();
}

TEST_F(MainViewTest, aLanguageChangeRedrawsTheWholeWindow)
{
    const Entry a = complete();
    AppModel& m = make({a});
    MainView view(m);
    m.setLanguage(QStringLiteral("German"));
    // The text is translated even though an entry exists, so the label has to be kept up to date
    // whether or not it is on screen.
    EXPECT_EQ(view.emptyText()->text(), Language::say(QStringLiteral("No entry selected")));
    // Rules out a phrase without a translation, with which the line above could pass in English.
    EXPECT_NE(view.emptyText()->text(), QStringLiteral("No entry selected"));
    EXPECT_EQ(view.list()->addButton()->text(), Language::say(QStringLiteral("+ Add entry")));
    EXPECT_EQ(view.footer()->bulkButton()->text(), m.allLabel());
    // Looks just for the translated word for the kind, because the subtitle also carries the ports
    // and the state.
    EXPECT_TRUE(view.list()->rows().first()->subtitleLabel()->text().contains(
        Language::say(QStringLiteral("forward"))));
}

// The editor of a usual entry is whole in the window as it first opens, its
// actions included, for each kind; at the window's smallest size, in every
// language, nothing in it runs past the pane's right edge.
TEST_F(MainViewTest, theEditorFitsTheWindow)
{
    // The name and the target host fill optional fields, and the connected state and the activity
    // below add their own parts, so the editor is measured with real content.
    Entry e = complete(QStringLiteral("bastion.example.com"));
    e.name = QStringLiteral("Orders DB");
    e.targetHost = QStringLiteral("db.internal");
    AppModel& m = make({e});
    MainView view(m);
    showView(view);
    setState(e.id, TunnelState::connected());
    Activity used;
    used.carried = 12;
    used.connectedSince = QDateTime::currentDateTimeUtc().addSecs(-600);
    used.lastUsed = QDateTime::currentDateTimeUtc().addSecs(-30);
    setActivity(e.id, used);
    QApplication::processEvents();
    ASSERT_NE(view.detail(), nullptr);
    for (Direction d : allDirections()) {
        SCOPED_TRACE(directionText(d).toStdString());
        // Only the draft gets the new direction. The saved entry stays a forward, and its tunnel
        // stays connected, so Disconnect has a reason to be there for each kind.
        Draft draft = m.draft(e.id);
        draft.direction = d;
        m.setDraft(e.id, draft);
        QApplication::processEvents();
        QScrollArea* scroll = view.detail()->scrollArea();
        // The list is typed as QWidget* because the element type cannot be deduced from buttons of
        // different classes.
        for (QWidget* action : std::initializer_list<QWidget*>{view.detail()->disconnectButton(),
                                                               view.detail()->saveButton()}) {
            // The button's rectangle in the viewport's coordinates, without any scrolling first.
            // In a viewport 400 high, a button 24 high at y 380 would reach down to 403, past the
            // last row at 399, and fail.
            const QRect shown(action->mapTo(scroll->viewport(), QPoint()), action->size());
            EXPECT_TRUE(scroll->viewport()->rect().contains(shown))
                << "at " << shown.y() << " of " << scroll->viewport()->height();
        }
    }

    // The smallest window is 720 by 440, and 28 of that height go to the title row.
    view.resize(720, 440 - 28);
    // The draft still has the last direction from the loop above, so the languages are measured
    // with that kind of editor.
    for (const Language::Info& language : Language::languages()) {
        SCOPED_TRACE(language.code.toStdString());
        m.setLanguage(language.name);
        QApplication::processEvents();
        QScrollArea* scroll = view.detail()->scrollArea();
        // The first check finds content laid out wider than the pane; the second finds content
        // squeezed below the width that its texts ask for.
        EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
        EXPECT_LE(scroll->widget()->minimumSizeHint().width(), scroll->viewport()->width());
    }
    // Language::say takes no model, so the language is a setting beyond this one view; it is put
    // back before the test ends.
    m.setLanguage(QStringLiteral("English"));
}

// ---- pictures for people to look at ----

TEST_F(MainViewTest, screenshotsOfTheCommonStates)
{
    // One moment for all the times below, so they stay consistent with each other however long the
    // setup takes.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    Entry forward = complete(QStringLiteral("db.example.com"));
    Entry retrying = complete(QStringLiteral("build.example.org"), Direction::reverse);
    retrying.localPort = 3000;
    retrying.remotePort = 8080;
    Entry changed = complete(QStringLiteral("git.example.net"));
    changed.localPort = 2222;
    changed.remotePort = 22;
    AppModel& m = make({forward, retrying, changed});
    MainView view(m);
    showView(view);

    Activity activity;
    activity.open = 2;
    activity.carried = 57;
    activity.connectedSince = now.addSecs(-3 * 3600);
    activity.lastUsed = now.addSecs(-20);
    activity.drops = {now.addSecs(-3600)};
    setState(forward.id, TunnelState::connected());
    setActivity(forward.id, activity);
    // The port in the message is the entry's own local port, 3000, so the picture tells one
    // coherent story.
    setState(retrying.id,
             TunnelState::reconnecting(
                 3, now.addSecs(75),
                 Phrase::piece(QStringLiteral("Port {port} is in use on this machine."),
                               {{QStringLiteral("port"), Phrase::said(QStringLiteral("3000"))}})));
    HostKeyChange change;
    change.remembered = QStringLiteral("SHA256:q5tHdy1gGkz2bJXr3JH1i1Kt7z2CvJ0r8qfC3m3l0cU");
    change.presented = HostKey{
        QStringLiteral("ssh-ed25519"),
        QStringLiteral("AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl")};
    // The failure carries the old and the new host key along with ssh's sentence. That is what
    // makes the banner show keys further down.
    setState(
        changed.id,
        TunnelState::failed(Phrase::said(QStringLiteral("Host key verification failed.")), change));

    m.setSelection(forward.id);
    QApplication::processEvents();
    EXPECT_FALSE(screenshot(view, QStringLiteral("connected-forward")).isEmpty());
    m.setSelection(retrying.id);
    QApplication::processEvents();
    ASSERT_NE(view.detail(), nullptr);
    // The last digit is left open on purpose. The next try was set 75 seconds ahead, so 1 min 15
    // to begin with, and the few seconds the test needs must not make it fail.
    EXPECT_TRUE(view.detail()->banner()->title().contains(QStringLiteral("next try in 1 min 1")));
    screenshot(view, QStringLiteral("reconnecting"));
    m.setSelection(changed.id);
    QApplication::processEvents();
    EXPECT_TRUE(view.detail()->banner()->showsKeys());
    screenshot(view, QStringLiteral("host-key-changed"));

    for (const QString& language : {QStringLiteral("Arabic"), QStringLiteral("Hebrew")}) {
        m.setLanguage(language);
        // Checked before any events are processed: the view turns around within setLanguage
        // itself.
        EXPECT_EQ(view.layoutDirection(), Qt::RightToLeft) << "the window is mirrored";
        // The selection was last on the entry with the changed host key; the mirrored pictures
        // show the connected one.
        m.setSelection(forward.id);
        QApplication::processEvents();
        // Gives "arabic" and "hebrew", the names under which the pictures are read back below.
        screenshot(view, language.toLower());
    }
    m.setLanguage(QStringLiteral("English"));
    EXPECT_EQ(view.layoutDirection(), Qt::LeftToRight);
    const QDir shots(QStringLiteral(CORVANE_SCREENSHOTS));
    for (const char* name :
         {"connected-forward", "reconnecting", "host-key-changed", "arabic", "hebrew"}) {
        const QImage image(shots.filePath(QLatin1String(name) + QStringLiteral(".png")));
        // A file that could not be loaded gives an empty image and fails here too. The sizes match
        // only when one pixel of the picture stands for one unit of the layout.
        EXPECT_EQ(image.size(), windowContent) << name;
        // The window is dark: its corner is the chrome grey.
        EXPECT_EQ(image.pixelColor(image.width() - 2, image.height() - 2).red(),
                  Theme::chrome().red())
            << name;
    }
}

// The README's pictures of the kinds beyond a plain forward: a connected
// SOCKS proxy whose last refused destination is only a note in its
// activity, and a named forward tunnel to a host behind the server.
TEST_F(MainViewTest, picturesOfASocksProxyAndANamedForwardToATarget)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    Entry orders = complete(QStringLiteral("bastion.example.com"));
    orders.name = QStringLiteral("Orders DB");
    orders.localPort = 15432;
    orders.remotePort = 5432;
    orders.targetHost = QStringLiteral("db.internal");
    Entry proxy = complete(QStringLiteral("gateway.example.org"), Direction::socks);
    proxy.localPort = 1080;
    // A SOCKS proxy listens locally and learns its destinations from its clients, so there is no
    // fixed remote port. The reverse kind below is the other way round: it has a remote port and
    // no local one.
    proxy.remotePort.reset();
    Entry back = complete(QStringLiteral("build.example.org"), Direction::reverseSocks);
    back.name = QStringLiteral("CI egress");
    back.localPort.reset();
    back.remotePort = 9000;
    AppModel& m = make({orders, proxy, back});
    MainView view(m);
    showView(view);

    Activity browsing;
    browsing.open = 4;
    browsing.carried = 212;
    browsing.connectedSince = now.addSecs(-2 * 3600);
    browsing.lastUsed = now.addSecs(-5);
    browsing.refusal = ServiceRefusal{QStringLiteral("intranet.example"),
                                      443,
                                      QStringLiteral("Connection refused"),
                                      now.addSecs(-300),
                                      true,
                                      true};
    // The refusal is part of the activity of a tunnel that is connected, not a state of its own.
    setState(proxy.id, TunnelState::connected());
    setActivity(proxy.id, browsing);
    Activity queries;
    queries.carried = 31;
    queries.connectedSince = now.addSecs(-40 * 60);
    queries.lastUsed = now.addSecs(-90);
    setState(orders.id, TunnelState::connected());
    setActivity(orders.id, queries);
    setState(back.id, TunnelState::connected());

    m.setSelection(proxy.id);
    QApplication::processEvents();
    const EntryRowView* proxyRow = view.list()->rows().at(1);
    EXPECT_EQ(proxyRow->titleLabel()->text(), QStringLiteral("gateway.example.org"));
    // The whole subtitle is compared, so a "service refused" added at the end would fail. U+2066
    // and U+2069 keep the ports part left to right in a mirrored window.
    EXPECT_EQ(proxyRow->subtitleLabel()->text(),
              QStringLiteral("\u2066SOCKS 1080\u2069 \u00b7 proxy \u00b7 connected"))
        << "a refused destination is not the proxy's service refusing";
    ASSERT_NE(view.detail(), nullptr);
    // Taken relative to the editor, so this asks whether the field is part of this kind's form,
    // whatever is on screen.
    EXPECT_FALSE(view.detail()->field(Draft::Field::remotePort)->isVisibleTo(view.detail()));
    // Compares the beginning up to the host and port, leaving the rest of the sentence open.
    EXPECT_TRUE(view.detail()->activitySection()->refusal().startsWith(QStringLiteral(
        "The last destination refused through the proxy was \u2068intranet.example:443")))
        << view.detail()->activitySection()->refusal().toStdString();
    // Both choices whole, each segment inside its block: the editor made
    // while the window is up measures its segments with their texts.
    for (SegmentedChoice* choice :
         {static_cast<SegmentedChoice*>(view.detail()->directionChooser()),
          view.detail()->listenChoice()}) {
        EXPECT_GE(choice->width(), choice->sizeHint().width());
        // A segment's geometry is relative to the container that segments() returns, so the
        // container's own position is added before comparing with the choice. A segment at x 4 in
        // a container at x 10 lies at x 14.
        for (int i = 0; i < choice->count(); ++i)
            EXPECT_TRUE(choice->rect().contains(
                choice->segment(i)->geometry().translated(choice->segments()->pos())))
                << choice->segment(i)->text().toStdString();
    }
    screenshot(view, QStringLiteral("connected-socks"));

    m.setSelection(orders.id);
    QApplication::processEvents();
    const EntryRowView* ordersRow = view.list()->rows().at(0);
    EXPECT_EQ(ordersRow->titleLabel()->text(), QStringLiteral("Orders DB"));
    // With a target host set, the subtitle names it before the remote port; the rest of the line
    // is left open.
    EXPECT_TRUE(ordersRow->subtitleLabel()->text().startsWith(
        QStringLiteral("\u206615432 \u2192 db.internal:5432\u2069")));
    // A given name replaces the server as the row's title, while the unnamed proxy above shows its
    // server.
    EXPECT_EQ(view.list()->rows().at(2)->titleLabel()->text(), QStringLiteral("CI egress"));
    ASSERT_NE(view.detail(), nullptr);
    EXPECT_EQ(view.detail()->field(Draft::Field::name)->text(), QStringLiteral("Orders DB"));
    EXPECT_EQ(view.detail()->field(Draft::Field::targetHost)->text(),
              QStringLiteral("db.internal"));
    screenshot(view, QStringLiteral("forward-target"));
}

// A connected tunnel whose service refused says so in its row, beside the
// state, and in the detail's activity; once the tunnel is no longer
// connected neither speaks of it.
TEST_F(MainViewTest, serviceRefusedShowsInTheRowAndTheDetail)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    Entry db = complete(QStringLiteral("db.example.com"));
    db.localPort = 15432;
    db.remotePort = 5432;
    AppModel& m = make({db});
    MainView view(m);
    showView(view);

    Activity activity;
    activity.carried = 3;
    activity.connectedSince = now.addSecs(-40 * 60);
    activity.lastUsed = now.addSecs(-120);
    // Refused 120 seconds ago, which the detail is expected to give as "2m ago". The time is the
    // same as lastUsed, since the refused connection was also the last one.
    activity.refusal =
        ServiceRefusal{QStringLiteral("localhost"), 5432, QStringLiteral("Connection refused"),
                       now.addSecs(-120), true};
    setState(db.id, TunnelState::connected());
    setActivity(db.id, activity);
    m.setSelection(db.id);
    QApplication::processEvents();

    // This pointer is used again after the state changes, so the row has to be updated in place
    // and not rebuilt.
    const EntryRowView* row = view.list()->rows().at(0);
    EXPECT_TRUE(
        row->subtitleLabel()->text().endsWith(QStringLiteral("connected \u00b7 service refused")))
        << row->subtitleLabel()->text().toStdString();
    ASSERT_NE(view.detail(), nullptr);
    const ActivitySection* section = view.detail()->activitySection();
    // The beginning and the end are checked separately, which leaves out how the address between
    // them is written.
    EXPECT_TRUE(section->refusal().startsWith(QStringLiteral("The service at ")));
    EXPECT_TRUE(section->refusal().endsWith(
        QStringLiteral(" on the server refused the last connection, 2m ago: Connection refused.")))
        << section->refusal().toStdString();
    screenshot(view, QStringLiteral("service-refused"));

    // Only the state is set; the test gives no new activity. The refusal has to disappear because
    // the tunnel is no longer connected, not because someone cleared it here.
    setState(db.id,
             TunnelState::reconnecting(1, now.addSecs(10), Phrase::said(QStringLiteral("x"))));
    QApplication::processEvents();
    EXPECT_FALSE(row->subtitleLabel()->text().contains(QStringLiteral("service refused")));
    EXPECT_TRUE(view.detail()->activitySection()->refusal().isEmpty());
}

} // namespace
