// The import from the ssh configuration as the user meets it: real check
// boxes and buttons on the offscreen platform over a model with a real store,
// the configuration resolved by the real ssh -G.
#include "windows/ImportDialog.h"

#include "views/ViewTest.h"

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// Holds one dialog at a time over the model that ViewTest makes. A test writes the configuration
// first, then calls make for the model and open for the dialog, because reading starts as soon as
// the dialog is constructed. The checks go through the dialog's own boxes, lines and buttons, and
// what Add did is read back from the model and its store.
class ImportDialogTest : public ViewTest {
protected:
    void TearDown() override
    {
        // The dialog works on the model, so it has to be gone before the base class takes down its
        // part of the fixture.
        dialog.reset();
        ViewTest::TearDown();
    }

    // The file the model's tunnels run ssh with, which the dialog reads.
    void writeConfig(const QString& text)
    {
        QFile file(home.root() + QStringLiteral("/ssh_config"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
        file.close();
        // Readable and writable by the owner alone, whatever the umask of the machine gave the new
        // file.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    // Opens the dialog over the model and waits until ssh has answered.
    ImportDialog& open(AppModel& m)
    {
        // A dialog left from an earlier open is destroyed by this assignment, so references to it
        // end here.
        dialog = std::make_unique<ImportDialog>(m);
        // The answer comes through the event loop, never inside the constructor.
        EXPECT_TRUE(dialog->isReading());
        EXPECT_EQ(dialog->summary()->text(),
                  Language::say(QStringLiteral("Reading your SSH configuration\u2026")));
        EXPECT_FALSE(dialog->addButton()->isEnabled());
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        // ssh runs as a process of its own, so the limit is a generous minute; the wait ends as
        // soon as the dialog has its answer.
        EXPECT_TRUE(waitFor([&] { return !dialog->isReading(); }, 60000));
        return *dialog;
    }

    // What is not passed keeps the default of Entry, and the id is new on each call. An entry
    // meant to match a forwarding therefore needs the server, direction and ports that the
    // configuration gives.
    static Entry sshEntry(const QString& name, const QString& server, Direction direction,
                          int localPort, std::optional<int> remotePort = {})
    {
        Entry e;
        e.id = QUuid::createUuid();
        e.name = name;
        e.server = server;
        e.login = Login::ssh;
        e.direction = direction;
        e.localPort = localPort;
        e.remotePort = remotePort;
        return e;
    }

    // A click where a user aims: on the box itself, not the empty end of its row.
    static void clickBox(QCheckBox* box)
    {
        // A check box takes clicks on its indicator and label, while the widget itself may be
        // stretched across the row. In a box 20 pixels high the click lands at (8, 10), near the
        // left end.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    }

    static QStringList texts(const QList<QCheckBox*>& boxes)
    {
        QStringList out;
        for (const QCheckBox* box : boxes)
            out.append(box->text());
        return out;
    }

    // web's three forwardings, one of db's already an entry, and a socket.
    void writeUsualConfig()
    {
        writeConfig(QStringLiteral("Host web\n"
                                   "    LocalForward 8080 localhost:80\n"
                                   "    DynamicForward 1080\n"
                                   "    RemoteForward 9000\n"
                                   "    LocalForward 2222 /tmp/corvane-dialog-test.sock\n"
                                   "Host db\n"
                                   "    LocalForward 5432 localhost:5432\n"));
    }

    std::unique_ptr<ImportDialog> dialog;
};

TEST_F(ImportDialogTest, listsEachForwardingTicksTheNewOnesAndShowsWhatIsLeftOut)
{
    writeUsualConfig();
    // The same forwarding as db's LocalForward under another name. The match does not depend on
    // the name, and the box shows the name of the entry that is there, "database", not the "db" a
    // new proposal would get.
    const Entry there =
        sshEntry(QStringLiteral("database"), QStringLiteral("db"), Direction::forward, 5432, 5432);
    ImportDialog& d = open(make({there}));

    const QList<QCheckBox*> boxes = d.boxes();
    // ssh -G lists DynamicForward, then LocalForward, then RemoteForward.
    EXPECT_EQ(texts(boxes), (QStringList{QStringLiteral("web"), QStringLiteral("web 2"),
                                         QStringLiteral("web 3"), QStringLiteral("database")}));
    // Fatal, since the lines below index up to box 3.
    ASSERT_EQ(boxes.size(), 4);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(boxes.at(i)->isChecked()) << i;
        EXPECT_TRUE(boxes.at(i)->isEnabled()) << i;
    }
    // Already an entry: neither ticked nor tickable, by mouse or by key.
    QCheckBox* present = boxes.at(3);
    EXPECT_FALSE(present->isChecked());
    EXPECT_FALSE(present->isEnabled());
    clickBox(present);
    EXPECT_FALSE(present->isChecked());

    // The details are read with each box: kind, ports and where it stands.
    QAccessibleInterface* second = QAccessible::queryAccessibleInterface(boxes.at(1));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->text(QAccessible::Name), QStringLiteral("web 2"));
    const QString details = second->text(QAccessible::Description);
    EXPECT_TRUE(details.contains(QStringLiteral("Forward"))) << details.toStdString();
    EXPECT_TRUE(details.contains(QStringLiteral("8080 \u2192 80"))) << details.toStdString();
    EXPECT_TRUE(details.contains(QStringLiteral("/ssh_config:1"))) << details.toStdString();
    const QString presentDetails =
        QAccessible::queryAccessibleInterface(present)->text(QAccessible::Description);
    EXPECT_TRUE(presentDetails.contains(QStringLiteral("already an entry")))
        << presentDetails.toStdString();

    // Of web's four forwardings just the one to the socket path ends up here; db's, though not
    // offered again, keeps its box.
    ASSERT_EQ(d.leftOutLines().size(), 1);
    const QString leftOut = d.leftOutLines().first()->text();
    EXPECT_TRUE(leftOut.contains(QStringLiteral("LocalForward 2222 /tmp/corvane-dialog-test.sock")))
        << leftOut.toStdString();
    EXPECT_TRUE(leftOut.contains(QStringLiteral("Corvane cannot forward a Unix socket.")))
        << leftOut.toStdString();
    EXPECT_TRUE(d.leftOutLines().first()->isVisible());
    EXPECT_TRUE(d.summary()->text().contains(QStringLiteral("ssh_config")))
        << d.summary()->text().toStdString();
    EXPECT_TRUE(d.addButton()->isEnabled());
    screenshot(d, QStringLiteral("import-dialog"));
}

TEST_F(ImportDialogTest, addStoresExactlyTheTickedOnesAsSshLoginEntries)
{
    writeUsualConfig();
    const Entry there =
        sshEntry(QStringLiteral("database"), QStringLiteral("db"), Direction::forward, 5432, 5432);
    AppModel& m = make({there});
    ImportDialog& d = open(m);
    // A copy taken before Add, so the expected entries do not depend on what the dialog does with
    // its plan while closing.
    const ImportPlan plan = d.plan();
    ASSERT_EQ(d.boxes().size(), 4);

    // Untick the middle one with the mouse.
    clickBox(d.boxes().at(1));
    EXPECT_FALSE(d.boxes().at(1)->isChecked());
    QTest::mouseClick(d.addButton(), Qt::LeftButton);

    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_FALSE(d.isVisible());
    const QList<Entry>& entries = m.entries();
    // The one that was there plus two: four boxes less the disabled one and the unticked one.
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries.at(0), there);
    // Each pair is the index in the model's entries and the index of the proposal it came from.
    // Entry 0 was there before, proposal 0 became entry 1, proposal 1 was unticked and proposal 2
    // became entry 2.
    for (const auto& [index, proposal] : {std::pair{1, 0}, std::pair{2, 2}}) {
        Entry expected = plan.proposals.at(proposal).entry;
        const Entry& added = entries.at(index);
        EXPECT_FALSE(added.id.isNull());
        // The id is taken over from the stored entry, after the check that it is not null, so that
        // the comparison below covers all the other fields.
        expected.id = added.id;
        EXPECT_EQ(added, expected) << index;
        // Importing adds the tunnels without connecting them.
        EXPECT_EQ(m.state(added.id), TunnelState::off());
    }
    // Proposal 0 is the DynamicForward and proposal 2 the RemoteForward without a target, which
    // also proves that the LocalForward between them was skipped.
    EXPECT_EQ(entries.at(1).direction, Direction::socks);
    EXPECT_EQ(entries.at(2).direction, Direction::reverseSocks);
    EXPECT_EQ(m.selection(), entries.at(1).id);
    // Saved, not drafts: the store holds them.
    EXPECT_TRUE(m.drafts().isEmpty());
    EXPECT_EQ(m.store()->load(QStringLiteral("entries"), QList<Entry>()), entries);
}

TEST_F(ImportDialogTest, theKeyboardTicksAndAddsAndEscapeAddsNothing)
{
    writeUsualConfig();
    AppModel& m = make();
    {
        // The block ends the life of this reference before the second open below destroys the
        // dialog it points to.
        ImportDialog& d = open(m);
        ASSERT_EQ(d.boxes().size(), 4);
        // Nothing is there yet: all four are offered, and the first has the focus.
        EXPECT_TRUE(d.boxes().at(3)->isChecked());
        EXPECT_TRUE(d.boxes().at(0)->hasFocus());
        QTest::keyClick(d.boxes().at(0), Qt::Key_Space);
        EXPECT_FALSE(d.boxes().at(0)->isChecked());
        QTest::keyClick(d.boxes().at(0), Qt::Key_Tab);
        EXPECT_TRUE(d.boxes().at(1)->hasFocus());
        // Box 0 was unticked above and these three are still ticked, so one Space on each leaves
        // nothing ticked.
        for (QCheckBox* box : {d.boxes().at(1), d.boxes().at(2), d.boxes().at(3)}) {
            box->setFocus();
            QTest::keyClick(box, Qt::Key_Space);
        }
        EXPECT_FALSE(d.addButton()->isEnabled()) << "nothing ticked";
        // Ticks db's box again, so exactly one entry is to be added.
        QTest::keyClick(d.boxes().at(3), Qt::Key_Space);
        EXPECT_TRUE(d.addButton()->isEnabled());
        // Return on a check box does not toggle it but accepts the dialog; otherwise db would be
        // missing below.
        QTest::keyClick(d.boxes().at(3), Qt::Key_Return);
        EXPECT_EQ(d.result(), QDialog::Accepted);
    }
    ASSERT_EQ(m.entries().size(), 1);
    EXPECT_EQ(m.entries().first().server, QStringLiteral("db"));
    EXPECT_EQ(m.entries().first().name, QStringLiteral("db"));

    // Everything is there now; Escape closes without a change.
    ImportDialog& again = open(m);
    ASSERT_EQ(again.boxes().size(), 4);
    // The fourth box is db's, which the first dialog has just stored, so it is now shown as
    // present and cannot be ticked.
    EXPECT_FALSE(again.boxes().at(3)->isEnabled());
    QTest::keyClick(&again, Qt::Key_Escape);
    EXPECT_EQ(again.result(), QDialog::Rejected);
    EXPECT_EQ(m.entries().size(), 1);
}

TEST_F(ImportDialogTest, aConfigurationWithoutForwardsSaysSo)
{
    // An empty config means that no file is written at all. That case has to stay first: the file
    // written for a later case remains in the home directory for the rest of the test.
    const struct {
        const char* what;
        QString config;
    } cases[] = {
        {"missing", QString()},
        {"hosts without forwards", QStringLiteral("Host web\n    User deploy\nHost *\n"
                                                  "    ServerAliveInterval 30\n")},
    };
    for (const auto& c : cases) {
        if (!c.config.isEmpty())
            writeConfig(c.config);
        AppModel& m = make();
        ImportDialog& d = open(m);
        EXPECT_EQ(d.summary()->text(),
                  QStringLiteral("No forwards were found in your SSH configuration."))
            << c.what;
        EXPECT_TRUE(d.boxes().isEmpty()) << c.what;
        EXPECT_TRUE(d.leftOutLines().isEmpty()) << c.what;
        EXPECT_FALSE(d.addButton()->isEnabled()) << c.what;
        // The button is disabled, so the click must neither close the dialog nor add anything.
        QTest::mouseClick(d.addButton(), Qt::LeftButton);
        EXPECT_TRUE(d.isVisible()) << c.what;
        QTest::mouseClick(d.cancelButton(), Qt::LeftButton);
        EXPECT_FALSE(d.isVisible()) << c.what;
        EXPECT_TRUE(m.entries().isEmpty()) << c.what;
        // Dialog before model, as in TearDown, so that the next case starts with a new pair.
        dialog.reset();
        model.reset();
    }
}

TEST_F(ImportDialogTest, theDialogSpeaksTheInterfaceLanguage)
{
    writeUsualConfig();
    AppModel& m = make();
    // After the model, which applies the stored language.
    ASSERT_TRUE(Language::use(QStringLiteral("German")));
    ImportDialog& d = open(m);
    EXPECT_EQ(d.cancelButton()->text(), Language::say(QStringLiteral("Cancel")));
    EXPECT_EQ(d.addButton()->text(), QStringLiteral("Hinzufügen"));
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Aus der SSH-Konfiguration importieren"));
    ASSERT_EQ(d.leftOutLines().size(), 1);
    EXPECT_FALSE(d.leftOutLines().first()->text().contains(
        QStringLiteral("Corvane cannot forward a Unix socket.")));
    // Back to English while open: every text follows.
    Language::use(std::nullopt);
    // The button and the lines are asked for again instead of being kept from before, so the check
    // holds whether the dialog changes its labels or replaces them.
    EXPECT_EQ(d.addButton()->text(), QStringLiteral("Add"));
    EXPECT_TRUE(d.leftOutLines().first()->text().contains(
        QStringLiteral("Corvane cannot forward a Unix socket.")));
}

} // namespace
