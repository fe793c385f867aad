// The entry list and its rows, and the title bar's mark, on real widgets.
#include "views/EntryList.h"

#include "views/ElidedLabel.h"
#include "views/EntryRow.h"
#include "views/Theme.h"
#include "views/TitleMark.h"
#include "views/ViewTest.h"

#include <QAccessible>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <functional>

using namespace corvane;
using namespace corvane::test;
using Case = TunnelState::Case;

namespace {

// Shared by the tests on real list widgets. Time comes from a clock the test holds, so ages in the
// rows can be checked exactly and moved on without waiting. The tests change the model or set a
// state, then read back what the rows show.
class EntryListTest : public ViewTest {
protected:
    // The test's idea of the present, a fixed UTC moment that a test may move forward by assigning
    // to it.
    QDateTime now = QDateTime(QDate(2026, 12, 16), QTime(12, 0), Qt::UTC);
    // The lambda reads the member on each call instead of copying it, so a new value of now
    // reaches a list that was built earlier.
    ViewClock clock{[this] { return now; }};
};

// Checks that rows and model entries stay matched by index through an add and a delete, with the
// list reacting to the model by itself: nothing here asks it to refresh.
TEST_F(EntryListTest, rowsFollowTheModelsEntriesInOrder)
{
    const Entry a = complete(QStringLiteral("a.example.com"));
    const Entry b = complete(QStringLiteral("b.example.com"));
    AppModel& m = make({a, b});
    EntryList list(m, clock);
    // Stops the test on a wrong size, since the at() calls below need both indexes to exist.
    ASSERT_EQ(list.rows().size(), 2);
    EXPECT_EQ(list.rows().at(0)->row().entry, a);
    EXPECT_EQ(list.rows().at(1)->row().entry, b);
    EXPECT_EQ(list.width(), 260);

    list.addButton()->click();
    ASSERT_EQ(m.entries().size(), 3);
    ASSERT_EQ(list.rows().size(), 3);
    // Compared by id alone, as the button creates the entry and the test has no copy of its own to
    // compare with.
    EXPECT_EQ(list.rows().at(2)->row().entry.id, m.entries().at(2).id);
    EXPECT_TRUE(list.rows().at(2)->row().selected) << "the new entry is selected";
    EXPECT_FALSE(list.rows().at(0)->row().selected);

    // Deletes in the model directly, so no question is asked. With a gone, b moves from index 1 to
    // index 0.
    m.deleteEntry(a.id);
    ASSERT_EQ(list.rows().size(), 2);
    EXPECT_EQ(list.rows().at(0)->row().entry, b);
}

TEST_F(EntryListTest, aClickAnywhereInARowSelectsItsEntry)
{
    const Entry a = complete(QStringLiteral("a.example.com"));
    const Entry b = complete(QStringLiteral("b.example.com"));
    AppModel& m = make({a, b});
    EntryList list(m, clock);
    list.resize(260, 400);
    list.show();
    // The pointer is used again after the click, so the row widget has to outlive the change of
    // selection: selecting updates rows in place.
    EntryRowView* second = list.rows().at(1);
    // The empty right-hand part of the row, away from any text.
    QTest::mouseClick(second, Qt::LeftButton, {},
                      QPoint(second->width() - 3, second->height() - 3));
    EXPECT_EQ(m.selection(), std::optional<QUuid>(b.id));
    EXPECT_TRUE(second->row().selected);
    EXPECT_FALSE(list.rows().at(0)->row().selected);
}

TEST_F(EntryListTest, anEmptyListShowsOnlyTheAddButton)
{
    AppModel& m = make();
    EntryList list(m, clock);
    EXPECT_TRUE(list.rows().isEmpty());
    EXPECT_EQ(list.addButton()->text(), QStringLiteral("+ Add entry"));
    EXPECT_TRUE(list.addButton()->isEnabled());
}

// Follows one entry from having only an id, through a draft and a save, to having a name. The same
// row pointer and title label are read throughout, so the row must be updated in place and not
// replaced.
TEST_F(EntryListTest, titleIsTheServerOrAQuietNewEntry)
{
    Entry fresh;
    fresh.id = QUuid::createUuid();
    AppModel& m = make({fresh});
    EntryList list(m, clock);
    EntryRowView* row = list.rows().at(0);
    EXPECT_EQ(row->titleLabel()->text(), QStringLiteral("New entry"));
    EXPECT_EQ(row->titleLabel()->palette().color(QPalette::WindowText), Theme::quiet());

    // Filling the draft leaves the saved entry as it was. Only save moves the server into the
    // entry, and that is when the title may change.
    Draft d = m.draft(fresh.id);
    d.server = QStringLiteral("db.example.com");
    d.localPort = QStringLiteral("5432");
    d.remotePort = QStringLiteral("5432");
    m.setDraft(fresh.id, d);
    EXPECT_EQ(row->titleLabel()->text(), QStringLiteral("New entry")) << "only saved values show";
    m.save(fresh.id);
    EXPECT_EQ(row->titleLabel()->text(), QStringLiteral("db.example.com"));
    EXPECT_EQ(row->titleLabel()->palette().color(QPalette::WindowText), Theme::text());

    // A name takes the server's place, in the list and to a screen reader.
    d = m.draft(fresh.id);
    // The spaces around the name are deliberate: the row must show it trimmed, as "Orders DB".
    d.name = QStringLiteral(" Orders DB ");
    m.setDraft(fresh.id, d);
    m.save(fresh.id);
    EXPECT_EQ(row->titleLabel()->text(), QStringLiteral("Orders DB"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(row)->text(QAccessible::Name),
              QStringLiteral("Orders DB"));
}

// Runs one row through a list of states and checks the dot's colour and the subtitle after each.
// Connecting and reconnecting share amber, so there the label is what tells them apart.
TEST_F(EntryListTest, dotAndSubtitleFollowTheState)
{
    const Entry e = complete(QStringLiteral("db.example.com"), Direction::reverse);
    AppModel& m = make({e});
    EntryList list(m, clock);
    EntryRowView* row = list.rows().at(0);

    const struct {
        TunnelState state;
        StateColour dot;
    } cases[] = {
        {TunnelState::connecting(), StateColour::amber},
        {TunnelState::connected(), StateColour::green},
        {TunnelState::reconnecting(2, now.addSecs(30), Phrase::said(QStringLiteral("x"))),
         StateColour::amber},
        {TunnelState::failed(Phrase::said(QStringLiteral("y"))), StateColour::red},
        {TunnelState::off(), StateColour::grey},
    };
    // Before any runner: off, grey.
    EXPECT_EQ(row->row().dot(), Theme::state(StateColour::grey));
    // Only the end is compared here; the loop below checks the subtitle in full.
    EXPECT_TRUE(row->subtitleLabel()->text().endsWith(TunnelState::off().label()));
    for (const auto& c : cases) {
        setState(e.id, c.state);
        EXPECT_EQ(row->row().dot(), Theme::state(c.dot)) << c.state.label().toStdString();
        // U+2066 and U+2069 are the Unicode left-to-right isolate and its end. They keep the ports
        // and their arrow in order when the text around them runs right to left, so they belong to
        // the expected text.
        EXPECT_EQ(row->subtitleLabel()->text(), QChar(0x2066) + e.portsLine() + QChar(0x2069) +
                                                    QStringLiteral(" \u00b7 reverse \u00b7 ") +
                                                    c.state.label());
    }
}

// A note needs a timer only while it shows an age, because an age changes with time alone. The
// test goes through no note, an age, a hidden window and a count, and checks at each stage whether
// the row is ticking.
TEST_F(EntryListTest, notesTickEverySecondOnlyWhileTheyShowAnAge)
{
    const Entry e = complete();
    AppModel& m = make({e});
    EntryList list(m, clock);
    list.show();
    EntryRowView* row = list.rows().at(0);
    EXPECT_FALSE(row->noteLabel()->isVisibleTo(&list)) << "no activity, no note";
    EXPECT_FALSE(row->ticking());

    Activity used;
    // Last used 30 seconds before the test's present, with no open count set, which makes the note
    // an age.
    used.lastUsed = now.addSecs(-30);
    setActivity(e.id, used);
    ASSERT_TRUE(row->row().noteIsAge());
    EXPECT_TRUE(row->ticking());
    const QString before = row->noteLabel()->text();
    // The expected text comes from the same activity and the same clock value, so the test does
    // not depend on how an age is worded.
    EXPECT_EQ(before, *used.rowNote(now));
    // The age grows with the clock without any change in the model.
    now = now.addSecs(120);
    // The last use is now 30 + 120 = 150 seconds old. Nothing in the model has changed, so only
    // the row's own timer can bring in the new text, and the wait of up to 3 seconds of real time
    // leaves room for several ticks.
    EXPECT_TRUE(waitFor([&] { return row->noteLabel()->text() != before; }, 3000));
    EXPECT_EQ(row->noteLabel()->text(), *used.rowNote(now));

    // A hidden window wakes for nothing; shown again, the age is current at once.
    list.hide();
    EXPECT_FALSE(row->ticking());
    now = now.addSecs(600);
    // Another 600 seconds make the age 750. No wait follows, so showing the list must itself
    // refresh the note and start the timer again; leaving it to the next tick would fail the check
    // below.
    list.show();
    EXPECT_TRUE(row->ticking());
    EXPECT_EQ(row->noteLabel()->text(), *used.rowNote(now));

    Activity open = used;
    // The copy still has its last use set. The open count of 2 takes precedence in the note, so
    // the timer must stop even though an age could be worked out.
    open.open = 2;
    setActivity(e.id, open);
    EXPECT_FALSE(row->ticking()) << "a count changes only with the activity";
    EXPECT_EQ(row->noteLabel()->text(), *open.rowNote(now));
}

// Title and note compete for the width of one row. The title is the one that gives way: it is cut
// with an ellipsis while the note gets at least the width it asks for.
TEST_F(EntryListTest, aLongServerIsCutButTheNoteIsNot)
{
    Entry e =
        complete(QStringLiteral("a-very-long-server-name-that-cannot-fit.region.example.com"));
    AppModel& m = make({e});
    EntryList list(m, clock);
    Activity open;
    open.open = 3;
    setActivity(e.id, open);
    list.resize(260, 300);
    list.show();
    // Lets the pending layout work run, so the widths read below are those of the shown list.
    QApplication::processEvents();
    EntryRowView* row = list.rows().at(0);
    // text() keeps the whole server name, while shownText() is what fits. They differ exactly when
    // the label has cut something.
    EXPECT_NE(row->titleLabel()->shownText(), row->titleLabel()->text());
    EXPECT_TRUE(row->titleLabel()->shownText().endsWith(QChar(0x2026)));
    EXPECT_GE(row->noteLabel()->width(), row->noteLabel()->sizeHint().width());
}

// At the list's width in every language, with five-digit ports, the state
// word is never cut: the ports give way first, and "connected" and
// "connecting" stay told apart.
TEST_F(EntryListTest, theStateWordStaysWholeInANarrowRowInEveryLanguage)
{
    Entry e = complete(QStringLiteral("db.example.com"), Direction::reverse);
    // Two five-digit ports make the ports part of the subtitle about as wide as plain ports can
    // be.
    e.localPort = 51963;
    e.remotePort = 58559;
    AppModel& m = make({e});
    EntryList list(m, clock);
    list.resize(EntryList::fixedWidth, 300);
    list.show();
    QApplication::processEvents();
    EntryRowView* row = list.rows().at(0);
    for (const Language::Info& language : Language::languages()) {
        // The language is set for the whole program and not for this list, which is why the test
        // goes back to a known one after the loop.
        Language::use(language.code);
        for (const TunnelState& state :
             {TunnelState::connected(), TunnelState::connecting(), TunnelState::off()}) {
            setState(e.id, state);
            // Called by hand, so the check does not rely on the row noticing the change of
            // language.
            row->render();
            QApplication::processEvents();
            const QString shown = row->subtitleLabel()->shownText();
            EXPECT_TRUE(shown.endsWith(state.label()))
                << language.code.toStdString() << ": " << shown.toStdString();
            // The ending alone is not enough: a text wider than its label would also end with the
            // state but be clipped when painted. The shown text must fit as well.
            EXPECT_LE(row->subtitleLabel()->fontMetrics().horizontalAdvance(shown),
                      row->subtitleLabel()->width())
                << language.code.toStdString() << ": " << shown.toStdString();
        }
    }
    // Narrower than the ports and the rest together: the ports are cut.
    Language::use(QStringLiteral("en"));
    setState(e.id, TunnelState::connecting());
    row->render();
    // Gives the label room for everything after the ports plus 40 pixels. That is too little for
    // "51963", the arrow and "58559", but enough for the first digits, so the cut has to fall
    // within the ports.
    row->subtitleLabel()->resize(
        row->subtitleLabel()->fontMetrics().horizontalAdvance(row->row().subtitleRest()) + 40,
        row->subtitleLabel()->height());
    const QString cut = row->subtitleLabel()->shownText();
    EXPECT_TRUE(cut.endsWith(QStringLiteral(" \u00b7 reverse \u00b7 connecting")))
        << cut.toStdString();
    EXPECT_TRUE(cut.contains(QChar(0x2026))) << cut.toStdString();
    // The cut ports keep the opening isolate and their leading digits, here the "51" of 51963, so
    // what is left can still be recognised.
    EXPECT_TRUE(cut.startsWith(QChar(0x2066) + QStringLiteral("51"))) << cut.toStdString();
}

// Each kind's row: its ports as the entry writes them, its kind in a word
// and its state, the state kept whole however narrow the row; a screen
// reader hears the same in a sentence.
TEST_F(EntryListTest, eachKindReadsItsPortsKindAndState)
{
    // One case for each form the ports can take here. The target joins the local port on a reverse
    // entry and the remote port on a forward one. A listen value of "all" is written as "*" before
    // the port and spoken as "listening on all addresses". The SOCKS kinds leave the port they do
    // not use unset.
    const struct {
        const char* name;
        Direction direction;
        std::optional<int> local;
        std::optional<int> remote;
        QString target;
        QString listen;
        QString ports;
        QString kind;
        QString spoken;
    } cases[] = {
        {"forward to a target",
         Direction::forward,
         15432,
         5432,
         QStringLiteral("db.internal"),
         {},
         QStringLiteral("15432 \u2192 db.internal:5432"),
         QStringLiteral("forward"),
         QStringLiteral("Local port 15432, remote port 5432 on db.internal, forward, connected")},
        {"forward",
         Direction::forward,
         15432,
         5432,
         {},
         {},
         QStringLiteral("15432 \u2192 5432"),
         QStringLiteral("forward"),
         QStringLiteral("Local port 15432, remote port 5432, forward, connected")},
        {"reverse",
         Direction::reverse,
         8080,
         9000,
         {},
         {},
         QStringLiteral("8080 \u2190 9000"),
         QStringLiteral("reverse"),
         QStringLiteral("Local port 8080, remote port 9000, reverse, connected")},
        {"reverse from a target, open to all", Direction::reverse, 8080, 9000,
         QStringLiteral("db.internal"), QStringLiteral("all"),
         QStringLiteral("db.internal:8080 \u2190 *:9000"), QStringLiteral("reverse"),
         QStringLiteral("Local port 8080 on db.internal, remote port 9000, reverse, listening on "
                        "all addresses, connected")},
        {"socks",
         Direction::socks,
         1080,
         std::nullopt,
         {},
         {},
         QStringLiteral("SOCKS 1080"),
         QStringLiteral("proxy"),
         QStringLiteral("SOCKS proxy on local port 1080, connected")},
        {"socks on one address",
         Direction::socks,
         1080,
         std::nullopt,
         {},
         QStringLiteral("192.168.1.20"),
         QStringLiteral("SOCKS 192.168.1.20:1080"),
         QStringLiteral("proxy"),
         QStringLiteral("SOCKS proxy on local port 1080, listening on 192.168.1.20, connected")},
        {"reverse socks",
         Direction::reverseSocks,
         std::nullopt,
         9000,
         {},
         {},
         QStringLiteral("SOCKS \u2190 9000"),
         QStringLiteral("reverse proxy"),
         QStringLiteral("SOCKS proxy on remote port 9000, connected")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Entry e = complete(QStringLiteral("gateway.example.com"), c.direction);
        e.localPort = c.local;
        e.remotePort = c.remote;
        e.targetHost = c.target;
        e.listen = c.listen;
        // Shows that an entry lacking the port its kind does not use still counts as complete, as
        // with SOCKS and no remote port.
        ASSERT_TRUE(e.isComplete());
        // Checks the entry's own wording first, so a wrong ports text is reported here and not as
        // a fault of the row.
        ASSERT_EQ(e.portsLine(), c.ports);
        AppModel& m = make({e});
        {
            // The list lives in an inner block so that it is destroyed before the model it refers
            // to is reset at the end of the pass.
            EntryList list(m, clock);
            list.resize(EntryList::fixedWidth, 300);
            list.show();
            setState(e.id, TunnelState::connected());
            QApplication::processEvents();
            EntryRowView* row = list.rows().at(0);
            const QString rest =
                QStringLiteral(" \u00b7 ") + c.kind + QStringLiteral(" \u00b7 connected");
            EXPECT_EQ(row->subtitleLabel()->text(), QChar(0x2066) + c.ports + QChar(0x2069) + rest);
            // The spoken form is a sentence with words in place of arrows and isolates, so it is
            // compared with its own text and not derived from the subtitle.
            EXPECT_EQ(QAccessible::queryAccessibleInterface(row)->text(QAccessible::Description),
                      c.spoken);

            // However narrow, the ports give way and the state keeps its place at the end.
            ElidedLabel* subtitle = row->subtitleLabel();
            const QFontMetrics metrics = subtitle->fontMetrics();
            // Two widths, one at each end of the range: a single pixel short of the full subtitle,
            // where the smallest cut must do, and 30 pixels more than the fixed part, where little
            // of the ports is left.
            for (int room : {metrics.horizontalAdvance(row->row().subtitle()) - 1,
                             metrics.horizontalAdvance(rest) + 30}) {
                // Resizes the label itself, without a layout pass, so that the room is exactly the
                // width under test.
                subtitle->resize(room, subtitle->height());
                const QString shown = subtitle->shownText();
                EXPECT_TRUE(shown.endsWith(rest)) << room << ": " << shown.toStdString();
                EXPECT_TRUE(shown.contains(QChar(0x2026))) << room << ": " << shown.toStdString();
                EXPECT_LE(metrics.horizontalAdvance(shown), room) << shown.toStdString();
            }
            // With no room for any of the ports, the state alone.
            subtitle->resize(metrics.horizontalAdvance(rest) + 2, subtitle->height());
            EXPECT_EQ(subtitle->shownText(), rest);
        }
        // Drops this case's model, now that no list refers to it, before the next pass makes
        // another.
        model.reset();
    }
}

// A record from a newer version is listed by its name and says that it
// needs a newer Corvane, in place of ports it cannot read.
TEST_F(EntryListTest, anEntryFromANewerVersionSaysItNeedsOne)
{
    Entry newer;
    newer.id = QUuid::createUuid();
    newer.name = QStringLiteral("Mesh");
    newer.server = QStringLiteral("mesh.example.com");
    // The stored record as JSON, with a direction this program does not know. The name and server
    // are also set as ordinary fields, and the title is taken from the name.
    newer.foreign = QJsonObject{{QStringLiteral("id"), newer.id.toString(QUuid::WithoutBraces)},
                                {QStringLiteral("name"), newer.name},
                                {QStringLiteral("server"), newer.server},
                                {QStringLiteral("direction"), QStringLiteral("meshRelay")}};
    AppModel& m = make({newer});
    // Makes sure the entry the model holds still counts as foreign; otherwise the texts below
    // would be checked on an ordinary row.
    ASSERT_TRUE(m.entries().first().isForeign());
    EntryList list(m, clock);
    list.show();
    EntryRowView* row = list.rows().at(0);
    EXPECT_EQ(row->titleLabel()->text(), QStringLiteral("Mesh"));
    EXPECT_EQ(row->subtitleLabel()->text(), QStringLiteral("needs a newer version of Corvane"));
    EXPECT_EQ(row->row().dot(), Theme::state(StateColour::grey));
    QAccessibleInterface* item = QAccessible::queryAccessibleInterface(row);
    EXPECT_EQ(item->text(QAccessible::Name), QStringLiteral("Mesh"));
    EXPECT_EQ(item->text(QAccessible::Description),
              QStringLiteral("needs a newer version of Corvane"));
}

// The mark sums up the whole model in one colour. It is built once and read after each change of
// state, so it must follow the model without being told.
TEST_F(EntryListTest, theTitleMarkShowsTheCombinedColour)
{
    const Entry a = complete(QStringLiteral("a.example.com"));
    const Entry b = complete(QStringLiteral("b.example.com"));
    AppModel& m = make({a, b});
    TitleMark mark(m);
    EXPECT_EQ(mark.size(), QSize(16, 16));
    EXPECT_EQ(mark.colour(), m.colour());
    setState(a.id, TunnelState::connected());
    setState(b.id, TunnelState::connected());
    EXPECT_EQ(mark.colour(), StateColour::green);
    // One entry is still connected and the other has failed. Red wins over green, so a failure is
    // not hidden by a tunnel that works.
    setState(b.id, TunnelState::failed(Phrase::said(QStringLiteral("no"))));
    EXPECT_EQ(mark.colour(), m.colour());
    EXPECT_EQ(mark.colour(), StateColour::red);
}

} // namespace

// ---- keyboard and screen readers ----

namespace {

// Adds a list that is shown, active and focused, which key presses need. The list is a member so
// that it lives on after the helper returns a reference to it.
class EntryListKeysTest : public EntryListTest {
protected:
    // `count` entries in a shown and active list that has the focus.
    EntryList& focusedList(int count)
    {
        QList<Entry> entries;
        for (int i = 0; i < count; ++i)
            entries.append(complete(QStringLiteral("host%1.example.com").arg(i)));
        make(entries);
        list = std::make_unique<EntryList>(*model, clock);
        list->resize(EntryList::fixedWidth, 300);
        list->show();
        // Qt reports a focus widget only in the active window, so without this step the tests that
        // ask QApplication for it would get null.
        list->activateWindow();
        // An EXPECT and not an ASSERT, because a fatal assertion returns without a value and this
        // function returns a reference.
        EXPECT_TRUE(QTest::qWaitForWindowActive(list.get()));
        // The focus goes to the view that holds the rows. The rows do not take it themselves.
        list->rowsView()->setFocus(Qt::TabFocusReason);
        return *list;
    }
    void TearDown() override
    {
        // The list was built on the model, so it goes first, before the base fixture cleans up.
        list.reset();
        EntryListTest::TearDown();
    }
    std::unique_ptr<EntryList> list;
};

// Drives the selection from the keyboard out of a given start. Every case checks the model, the
// list's index, the focus ring and the scroll position together, so none of them can drift from
// the others.
TEST_F(EntryListKeysTest, keysMoveTheSelection)
{
    EntryList& l = focusedList(12);
    const int last = 11;
    QApplication::processEvents();
    // Works out how many rows a page key should move, counting a row as its height plus 4 and
    // moving at least one. For example, a viewport of 250 pixels with rows of 46 gives 250 / 50 =
    // 5.
    const int page =
        std::max(1, l.rowsView()->viewport()->height() / (l.rows().first()->height() + 4));
    ASSERT_LT(page, 6) << "the page keys must move by less than the whole list";
    // Movement stops at the ends and does not wrap: Up from 0 stays at 0, and Page Down from the
    // last but one lands on the last. With nothing selected, Up starts from the bottom, while
    // Down, Space and Return take the first entry.
    const struct {
        int from; // -1: nothing selected
        Qt::Key key;
        int to;
    } cases[] = {
        {0, Qt::Key_Down, 1},        {1, Qt::Key_Up, 0},
        {0, Qt::Key_Up, 0},          {last, Qt::Key_Down, last},
        {5, Qt::Key_Home, 0},        {2, Qt::Key_End, last},
        {0, Qt::Key_PageDown, page}, {last, Qt::Key_PageUp, last - page},
        {1, Qt::Key_PageUp, 0},      {last - 1, Qt::Key_PageDown, last},
        {-1, Qt::Key_Down, 0},       {-1, Qt::Key_Up, last},
        {-1, Qt::Key_Space, 0},      {3, Qt::Key_Space, 3},
        {-1, Qt::Key_Return, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.from << " key " << c.key);
        model->setSelection(c.from < 0 ? std::nullopt
                                       : std::optional<QUuid>(model->entries().at(c.from).id));
        // Sent to whatever holds the focus and not to the view by name, so a key that moved the
        // focus away would make the next case fail too.
        QTest::keyClick(QApplication::focusWidget(), c.key);
        ASSERT_TRUE(model->selection().has_value());
        EXPECT_EQ(model->selection(), model->entries().at(c.to).id);
        EXPECT_EQ(l.selectedIndex(), c.to);
        EXPECT_TRUE(l.rowsView()->hasFocus()) << "the keys keep the focus in the list";
        EXPECT_TRUE(l.rows().at(c.to)->focusShown());
        // The selected row is scrolled into view.
        const QRect shown = l.rowsView()->viewport()->rect();
        // The row's rectangle in the viewport's coordinates, so that contains() below asks for the
        // whole row to be visible and not just a part of it.
        const QRect row(l.rows().at(c.to)->mapTo(l.rowsView()->viewport(), QPoint()),
                        l.rows().at(c.to)->size());
        EXPECT_TRUE(shown.contains(row));
    }
}

// With one stop for the whole list, Tab does not have to step through the entries. The arrow keys
// move among them instead.
TEST_F(EntryListKeysTest, theListIsOneTabStopBeforeTheAddButton)
{
    EntryList& l = focusedList(3);
    QTest::keyClick(l.rowsView(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), l.addButton()) << "Tab leaves the list at once";
    QTest::keyClick(l.addButton(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), l.rowsView());
    EXPECT_EQ(l.rowsView()->focusPolicy(), Qt::StrongFocus);
    for (EntryRowView* row : l.rows())
        EXPECT_EQ(row->focusPolicy(), Qt::NoFocus);

    // Focus leaving the list takes the ring off its selected row.
    model->setSelection(model->entries().at(1).id);
    // The ring needs two things, the row being selected and the list having the focus. Moving the
    // focus to the button takes away only the second.
    EXPECT_TRUE(l.rows().at(1)->focusShown());
    l.addButton()->setFocus();
    EXPECT_FALSE(l.rows().at(1)->focusShown());
}

TEST_F(EntryListKeysTest, ctrlNAddsAnEntryAsTheButtonDoes)
{
    EntryList& l = focusedList(1);
    QTest::keyClick(l.rowsView(), Qt::Key_N, Qt::ControlModifier);
    ASSERT_EQ(model->entries().size(), 2);
    EXPECT_EQ(model->selection(), model->entries().at(1).id) << "the new entry is selected";
    l.addButton()->setFocus();
    // Space presses a focused button, so the second entry is added through the button by keyboard
    // and the count goes from 2 to 3.
    QTest::keyClick(l.addButton(), Qt::Key_Space);
    EXPECT_EQ(model->entries().size(), 3);
}

// Goes through the ways to answer the question. The three refusals come first and leave both
// entries in place; the one that deletes comes last and brings the count from 2 to 1.
TEST_F(EntryListKeysTest, theDeleteKeyAsksBeforeDeleting)
{
    const struct {
        const char* name;
        std::function<void(QMessageBox&)> answer;
        bool deleted;
    } cases[] = {
        {"Cancel", [](QMessageBox& q) { q.button(QMessageBox::No)->click(); }, false},
        {"Escape", [](QMessageBox& q) { QTest::keyClick(&q, Qt::Key_Escape); }, false},
        {"Return on the default", [](QMessageBox& q) { QTest::keyClick(&q, Qt::Key_Return); },
         false},
        {"Delete", [](QMessageBox& q) { q.button(QMessageBox::Yes)->click(); }, true},
    };
    EntryList& l = focusedList(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QUuid first = model->entries().first().id;
        const qsizetype before = model->entries().size();
        model->setSelection(first);
        // The key press has to return while the question is still open. A question that ran its
        // own blocking loop would hang the test here.
        QTest::keyClick(l.rowsView(), Qt::Key_Delete);
        QMessageBox* question = l.deleteQuestion();
        ASSERT_NE(question, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(question));
        EXPECT_EQ(model->entries().size(), before) << "nothing goes before the answer";
        EXPECT_EQ(question->text(),
                  QStringLiteral("Delete the entry %1?").arg(model->entries().first().server));
        EXPECT_EQ(question->button(QMessageBox::Yes)->text(), QStringLiteral("Delete"));
        EXPECT_EQ(question->button(QMessageBox::No)->text(), QStringLiteral("Cancel"));
        c.answer(*question);
        // The question closes through the event loop, so the test waits for the list to let go of
        // it before it counts the entries.
        EXPECT_TRUE(waitFor([&] { return l.deleteQuestion() == nullptr; }, 5000));
        EXPECT_EQ(model->entries().size(), c.deleted ? before - 1 : before);
        EXPECT_EQ(model->entry(first).has_value(), !c.deleted);
        // The list's window takes the focus back with the list in it.
        EXPECT_EQ(l.window()->focusWidget(), l.rowsView());
    }
}

// The key sentence only where a key goes with the entry: not for one that
// logs in with the user's setup and holds none.
TEST_F(EntryListKeysTest, theDeleteQuestionSpeaksOfAKeyOnlyWhenOneGoes)
{
    EntryList& l = focusedList(3);
    const QUuid sshSaved = model->entries().at(1).id;
    const QUuid sshDraft = model->entries().at(2).id;
    // Both entries switch to the ssh login in their drafts, but only the first is saved. Saving
    // empties its private key, while the other keeps the saved key because its draft has not been
    // applied.
    for (const QUuid& id : {sshSaved, sshDraft}) {
        Draft d = model->draft(id);
        d.login = Login::ssh;
        model->setDraft(id, d);
    }
    ASSERT_TRUE(model->save(sshSaved));
    ASSERT_TRUE(model->entry(sshSaved)->privateKey.isEmpty());
    const QString keyGoes =
        QStringLiteral("Its key goes with it - a server that trusts the key will need a new one.");
    // The question goes by the saved entry and not by the draft: the third case has a draft that
    // no longer uses a key, yet a key would still be lost.
    const struct {
        const char* name;
        QUuid id;
        QString told;
    } cases[] = {
        {"its own key", model->entries().at(0).id, keyGoes},
        {"an ssh login, saved without a key", sshSaved, QString()},
        {"an ssh login in the draft, its saved key still there", sshDraft, keyGoes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model->setSelection(c.id);
        l.rowsView()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(l.rowsView(), Qt::Key_Delete);
        QMessageBox* question = l.deleteQuestion();
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(question->informativeText(), c.told);
        // Refuses in every case, so all three entries are still there for the next case and for
        // the count at the end.
        question->button(QMessageBox::No)->click();
        ASSERT_TRUE(waitFor([&] { return l.deleteQuestion() == nullptr; }, 5000));
    }
    EXPECT_EQ(model->entries().size(), 3);
}

// Reads the list as a screen reader would, through the accessibility interfaces and not the
// widgets, and checks that parent and child links agree in both directions.
TEST_F(EntryListTest, rowsAreListItemsThatReadServerPortsAndState)
{
    Entry a = complete(QStringLiteral("a.example.com"));
    a.localPort = 15432;
    a.remotePort = 5432;
    Entry fresh;
    fresh.id = QUuid::createUuid();
    AppModel& m = make({a, fresh});
    // Selected before the list is built, so the first row has to pick up the selection when it is
    // made and not from a later change.
    m.setSelection(a.id);
    EntryList list(m, clock);
    list.show();

    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(list.rowsView());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->role(), QAccessible::List);
    EXPECT_EQ(box->text(QAccessible::Name), QStringLiteral("Entries"));
    // The view also has a viewport. Were that exposed as a child, a screen reader would meet it
    // before the entries.
    ASSERT_EQ(box->childCount(), 2) << "the rows and nothing else";

    QAccessibleInterface* row = box->child(0);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->role(), QAccessible::ListItem);
    EXPECT_EQ(row->object(), list.rows().at(0));
    EXPECT_EQ(row->text(QAccessible::Name), QStringLiteral("a.example.com"));
    EXPECT_EQ(row->text(QAccessible::Description),
              QStringLiteral("Local port 15432, remote port 5432, forward, off"));
    EXPECT_TRUE(row->state().selected);
    EXPECT_TRUE(row->state().selectable);
    EXPECT_EQ(row->childCount(), 0) << "the dot and the labels are not read on their own";
    EXPECT_EQ(row->parent(), box);
    EXPECT_EQ(box->indexOfChild(row), 0);

    QAccessibleInterface* second = box->child(1);
    // An entry with only an id still reads as a full sentence, with "not set" in place of the
    // missing ports.
    EXPECT_EQ(second->text(QAccessible::Name), QStringLiteral("New entry"));
    EXPECT_EQ(second->text(QAccessible::Description),
              QStringLiteral("Local port not set, remote port not set, forward, off"));
    EXPECT_FALSE(second->state().selected);

    setState(a.id, TunnelState::connected());
    // The same interface, fetched before the state changed, must give the new text: descriptions
    // are worked out when asked for.
    EXPECT_EQ(row->text(QAccessible::Description),
              QStringLiteral("Local port 15432, remote port 5432, forward, connected"));

    ASSERT_TRUE(Language::use(QStringLiteral("German")));
    list.render();
    EXPECT_EQ(box->text(QAccessible::Name), Language::say(QStringLiteral("Entries")));
    // Needed beside the check above, which would also pass if the text had no translation and came
    // back in English.
    EXPECT_NE(box->text(QAccessible::Name), QStringLiteral("Entries"));
    EXPECT_TRUE(row->text(QAccessible::Description).contains(QStringLiteral("15432")));
    // Undoes the language choice, which belongs to the whole program and would otherwise carry
    // over into later tests.
    Language::use(std::nullopt);
}

} // namespace
