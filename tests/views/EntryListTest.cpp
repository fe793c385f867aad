// The entry list and its rows, and the title bar's mark, on real widgets.
#include "views/ElidedLabel.h"
#include "views/EntryList.h"
#include "views/EntryRow.h"
#include "views/Theme.h"
#include "views/TitleMark.h"
#include "views/ViewTest.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace corvane;
using namespace corvane::test;
using Case = TunnelState::Case;

namespace {

class EntryListTest : public ViewTest {
protected:
    QDateTime now = QDateTime(QDate(2026, 12, 16), QTime(12, 0), Qt::UTC);
    ViewClock clock{[this] { return now; }};
};

TEST_F(EntryListTest, rowsFollowTheModelsEntriesInOrder)
{
    const Entry a = complete(QStringLiteral("a.example.com"));
    const Entry b = complete(QStringLiteral("b.example.com"));
    AppModel& m = make({a, b});
    EntryList list(m, clock);
    ASSERT_EQ(list.rows().size(), 2);
    EXPECT_EQ(list.rows().at(0)->row().entry, a);
    EXPECT_EQ(list.rows().at(1)->row().entry, b);
    EXPECT_EQ(list.width(), 260);

    list.addButton()->click();
    ASSERT_EQ(m.entries().size(), 3);
    ASSERT_EQ(list.rows().size(), 3);
    EXPECT_EQ(list.rows().at(2)->row().entry.id, m.entries().at(2).id);
    EXPECT_TRUE(list.rows().at(2)->row().selected) << "the new entry is selected";
    EXPECT_FALSE(list.rows().at(0)->row().selected);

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
    EntryRowView* second = list.rows().at(1);
    // The empty right-hand part of the row, away from any text.
    QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(second->width() - 3, second->height() - 3));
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

TEST_F(EntryListTest, titleIsTheServerOrAQuietNewEntry)
{
    Entry fresh;
    fresh.id = QUuid::createUuid();
    AppModel& m = make({fresh});
    EntryList list(m, clock);
    EntryRowView* row = list.rows().at(0);
    EXPECT_EQ(row->titleLabel()->text(), QStringLiteral("New entry"));
    EXPECT_EQ(row->titleLabel()->palette().color(QPalette::WindowText), Theme::quiet());

    Draft d = m.draft(fresh.id);
    d.server = QStringLiteral("db.example.com");
    d.localPort = QStringLiteral("5432");
    d.remotePort = QStringLiteral("5432");
    m.setDraft(fresh.id, d);
    EXPECT_EQ(row->titleLabel()->text(), QStringLiteral("New entry")) << "only saved values show";
    m.save(fresh.id);
    EXPECT_EQ(row->titleLabel()->text(), QStringLiteral("db.example.com"));
    EXPECT_EQ(row->titleLabel()->palette().color(QPalette::WindowText), Theme::text());
}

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
    EXPECT_TRUE(row->subtitleLabel()->text().endsWith(TunnelState::off().label()));
    for (const auto& c : cases) {
        setState(e.id, c.state);
        EXPECT_EQ(row->row().dot(), Theme::state(c.dot)) << c.state.label().toStdString();
        EXPECT_EQ(row->subtitleLabel()->text(),
                  QChar(0x2066) + e.portsLine() + QChar(0x2069) + QStringLiteral(" \u00b7 reverse \u00b7 ") +
                      c.state.label());
    }
}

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
    used.lastUsed = now.addSecs(-30);
    setActivity(e.id, used);
    ASSERT_TRUE(row->row().noteIsAge());
    EXPECT_TRUE(row->ticking());
    const QString before = row->noteLabel()->text();
    EXPECT_EQ(before, *used.rowNote(now));
    // The age grows with the clock without any change in the model.
    now = now.addSecs(120);
    EXPECT_TRUE(waitFor([&] { return row->noteLabel()->text() != before; }, 3000));
    EXPECT_EQ(row->noteLabel()->text(), *used.rowNote(now));

    // A hidden window wakes for nothing; shown again, the age is current at once.
    list.hide();
    EXPECT_FALSE(row->ticking());
    now = now.addSecs(600);
    list.show();
    EXPECT_TRUE(row->ticking());
    EXPECT_EQ(row->noteLabel()->text(), *used.rowNote(now));

    Activity open = used;
    open.open = 2;
    setActivity(e.id, open);
    EXPECT_FALSE(row->ticking()) << "a count changes only with the activity";
    EXPECT_EQ(row->noteLabel()->text(), *open.rowNote(now));
}

TEST_F(EntryListTest, aLongServerIsCutButTheNoteIsNot)
{
    Entry e = complete(QStringLiteral("a-very-long-server-name-that-cannot-fit.region.example.com"));
    AppModel& m = make({e});
    EntryList list(m, clock);
    Activity open;
    open.open = 3;
    setActivity(e.id, open);
    list.resize(260, 300);
    list.show();
    QApplication::processEvents();
    EntryRowView* row = list.rows().at(0);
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
    e.localPort = 51963;
    e.remotePort = 58559;
    AppModel& m = make({e});
    EntryList list(m, clock);
    list.resize(EntryList::fixedWidth, 300);
    list.show();
    QApplication::processEvents();
    EntryRowView* row = list.rows().at(0);
    for (const Language::Info& language : Language::languages()) {
        Language::use(language.code);
        for (const TunnelState& state : {TunnelState::connected(), TunnelState::connecting(),
                                         TunnelState::off()}) {
            setState(e.id, state);
            row->render();
            QApplication::processEvents();
            const QString shown = row->subtitleLabel()->shownText();
            EXPECT_TRUE(shown.endsWith(state.label()))
                << language.code.toStdString() << ": " << shown.toStdString();
            EXPECT_LE(row->subtitleLabel()->fontMetrics().horizontalAdvance(shown),
                      row->subtitleLabel()->width())
                << language.code.toStdString() << ": " << shown.toStdString();
        }
    }
    // Narrower than the ports and the rest together: the ports are cut.
    Language::use(QStringLiteral("en"));
    setState(e.id, TunnelState::connecting());
    row->render();
    row->subtitleLabel()->resize(row->subtitleLabel()->fontMetrics().horizontalAdvance(
                                     row->row().subtitleRest()) + 40,
                                 row->subtitleLabel()->height());
    const QString cut = row->subtitleLabel()->shownText();
    EXPECT_TRUE(cut.endsWith(QStringLiteral(" \u00b7 reverse \u00b7 connecting"))) << cut.toStdString();
    EXPECT_TRUE(cut.contains(QChar(0x2026))) << cut.toStdString();
    EXPECT_TRUE(cut.startsWith(QChar(0x2066) + QStringLiteral("51"))) << cut.toStdString();
}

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
    setState(b.id, TunnelState::failed(Phrase::said(QStringLiteral("no"))));
    EXPECT_EQ(mark.colour(), m.colour());
    EXPECT_EQ(mark.colour(), StateColour::red);
}

} // namespace
