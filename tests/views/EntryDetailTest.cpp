// The detail pane on real widgets: typing into the draft, the save button's
// looks and shortcut, the actions by state, delete with its arming, the
// notice, the ports row as it runs onto more lines, and the activity line.
#include "views/EntryDetail.h"

#include "views/ActivitySection.h"
#include "views/Banner.h"
#include "views/Button.h"
#include "views/DirectionChooser.h"
#include "views/FieldLabel.h"
#include "views/FlowLayout.h"
#include "views/InputField.h"
#include "views/KeySection.h"
#include "views/LoginSourceSection.h"
#include "views/SSHSetupFixture.h"
#include "views/SegmentedChoice.h"
#include "views/SelectableLine.h"
#include "views/Theme.h"
#include "views/ViewTest.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

using Field = Draft::Field;
// The typing test walks this whole list after each entry, so a field that was not touched is
// checked as well as the one that was. A new Draft::Field has to be added here, in nameOf and in
// textOf, or that loop passes it by.
const Field allFields[] = {Field::name,      Field::server,     Field::sshPort,    Field::user,
                           Field::localPort, Field::remotePort, Field::targetHost, Field::listen};

// Used for failure messages alone. The switch has no default, so a compiler that checks enum
// switches can point at a case left out; listen leaves the switch and is answered by the last
// return. A field without a case would be reported as "listen".
const char* nameOf(Field field)
{
    switch (field) {
    case Field::name:
        return "name";
    case Field::server:
        return "server";
    case Field::sshPort:
        return "sshPort";
    case Field::user:
        return "user";
    case Field::localPort:
        return "localPort";
    case Field::remotePort:
        return "remotePort";
    case Field::targetHost:
        return "targetHost";
    case Field::listen:
        break;
    }
    return "listen";
}

// Returns a reference into the draft it is given, so the same helper sets an expected value
// (textOf(expected, c.field) = c.text) and reads a saved one. The reference lasts no longer than
// that draft. A field without a case would land in listen and change the wrong member.
QString& textOf(Draft& draft, Field field)
{
    switch (field) {
    case Field::name:
        return draft.name;
    case Field::server:
        return draft.server;
    case Field::sshPort:
        return draft.sshPort;
    case Field::user:
        return draft.user;
    case Field::localPort:
        return draft.localPort;
    case Field::remotePort:
        return draft.remotePort;
    case Field::targetHost:
        return draft.targetHost;
    case Field::listen:
        break;
    }
    return draft.listen;
}

// Built like the overload for fields: reverseSocks leaves the switch and is answered by the last
// return, so a kind without a case would be reported as "reverseSocks".
const char* nameOf(Direction direction)
{
    switch (direction) {
    case Direction::forward:
        return "forward";
    case Direction::reverse:
        return "reverse";
    case Direction::socks:
        return "socks";
    case Direction::reverseSocks:
        break;
    }
    return "reverseSocks";
}

// The text of one segment's own rules in a segmented control's style sheet.
QString rulesOf(const QString& style, const QString& name)
{
    // The space and brace belong to the search text: without them "reverse" would also match the
    // start of "reverseSocks", and the wrong segment's rules could come back.
    const QString start = QStringLiteral("QPushButton#") + name + QStringLiteral(" {");
    const qsizetype at = style.indexOf(start);
    // An unknown name gives an empty string. A contains() expected to be true then fails, but one
    // expected to be false passes, so the latter says little unless the selector is known to be in
    // the sheet.
    if (at < 0)
        return {};
    const qsizetype from = at + start.size();
    // Cuts from just after the opening brace up to the next closing one. For "QPushButton#forward
    // {a}" the selector is 21 characters long, so the cut starts at 21 and, with the closing brace
    // at 22, takes one character, "a".
    return style.mid(from, style.indexOf(QLatin1Char('}'), from) - from);
}

// Each test first fills the model with stored() or make(), then calls open() to get a pane over
// one entry. Input goes in through real mouse and key events on the pane; results are read from
// the model and from the widgets, so both directions of the binding are covered.
class EntryDetailTest : public ViewTest {
protected:
    // The pane was built on *model, so it is destroyed before the base class takes down what the
    // tests share. The other order could leave a living pane with a reference to a model that is
    // gone.
    void TearDown() override
    {
        pane.reset();
        ViewTest::TearDown();
    }

    // A model holding one complete entry, shown in an active pane.
    QUuid stored()
    {
        // Fills the model and hands back the id; the pane itself comes from the open(id) that the
        // tests call next.
        const Entry e = complete();
        make({e});
        return e.id;
    }

    // Calling it again replaces the pane: the new one is built first, then the old one is
    // destroyed by the assignment. Widget pointers fetched before the call belong to the old pane
    // and must be fetched again.
    EntryDetail& open(const QUuid& id, QSize size = QSize(720, 760))
    {
        pane = std::make_unique<EntryDetail>(*model, id);
        pane->resize(size);
        pane->show();
        pane->activateWindow();
        // Focus and shortcuts work in an active window, so the tests that type or press Ctrl+S
        // depend on this wait. It is an EXPECT, so a window that does not become active is
        // reported and the test goes on.
        EXPECT_TRUE(QTest::qWaitForWindowActive(pane.get()));
        return *pane;
    }

    // Replaces the field's text by typing, key by key.
    void type(Field field, const QString& text)
    {
        // Goes to the line edit directly, without a click. With all text selected, the first key
        // replaces the old text and the rest follow it; every key is its own event, so the draft
        // passes through each partial text on the way.
        QLineEdit* edit = pane->field(field)->lineEdit();
        edit->setFocus();
        edit->selectAll();
        // keyClicks with an empty string would send no key at all and leave the old text standing.
        // One Backspace on the selection clears the field instead.
        if (text.isEmpty())
            QTest::keyClick(edit, Qt::Key_Backspace);
        else
            QTest::keyClicks(edit, text);
    }

    // Sent to the pane and not to a field, so the save shortcut has to answer for the pane as a
    // whole.
    void pressSaveKeys() { QTest::keyClick(pane.get(), Qt::Key_S, Qt::ControlModifier); }

    // The action buttons on show, left to right.
    QStringList shownActions() const
    {
        QList<Button*> shown;
        // isVisibleTo asks whether the button is hidden on the way up to the pane, which does not
        // depend on the pane's own window being on screen.
        for (Button* b : {pane->connectButton(), pane->disconnectButton(), pane->deleteButton()}) {
            if (b->isVisibleTo(pane.get()))
                shown.append(b);
        }
        // Sorted by position and not by the order in the list above, so a button laid out in the
        // wrong place shows up as a wrong order of texts.
        std::sort(shown.begin(), shown.end(), [](Button* a, Button* b) { return a->x() < b->x(); });
        QStringList texts;
        for (Button* b : shown)
            texts << b->text();
        return texts;
    }

    // Null until open() is called, and the owner of the pane after that. The helpers above use it
    // without a check, so open() has to come first.
    std::unique_ptr<EntryDetail> pane;
};

// ---- fields ----

TEST_F(EntryDetailTest, fieldsShowTheDraftWithLabelsAndPrompts)
{
    const QUuid id = stored();
    open(id);
    // The expected texts are taken from the model's draft and not written out, so this checks that
    // the pane shows what the model holds, whatever the sample entry contains.
    const Draft draft = model->draft(id);
    const struct {
        Field field;
        QString label;
        QString text;
        QString prompt;
    } cases[] = {
        {Field::name, QStringLiteral("NAME"), draft.name, QStringLiteral("Optional")},
        {Field::server, QStringLiteral("SERVER"), draft.server, QString()},
        {Field::sshPort, QStringLiteral("SSH PORT"), draft.sshPort, QStringLiteral("22")},
        {Field::user, QStringLiteral("USER"), draft.user, QStringLiteral("username")},
        {Field::localPort, QStringLiteral("LOCAL PORT"), draft.localPort, QStringLiteral("8080")},
        {Field::remotePort, QStringLiteral("REMOTE PORT"), draft.remotePort,
         QStringLiteral("8080")},
        {Field::targetHost, QStringLiteral("TARGET HOST, AS THE SERVER SEES IT"), draft.targetHost,
         QStringLiteral("localhost")},
        {Field::listen, QStringLiteral("ADDRESS"), draft.listen, QStringLiteral("192.0.2.10")},
    };
    for (const auto& c : cases) {
        InputField* input = pane->field(c.field);
        EXPECT_EQ(input->label()->text(), c.label) << nameOf(c.field);
        EXPECT_EQ(input->text(), c.text) << nameOf(c.field);
        EXPECT_FALSE(input->isBad()) << nameOf(c.field) << ": a saved entry has no problems";
        // The server's row leaves the prompt empty because its full text is not fixed here; it is
        // checked after the loop by its ending alone.
        if (!c.prompt.isEmpty()) {
            EXPECT_EQ(input->lineEdit()->placeholderText(), c.prompt) << nameOf(c.field);
        }
    }
    EXPECT_TRUE(pane->field(Field::server)
                    ->lineEdit()
                    ->placeholderText()
                    .endsWith(QStringLiteral(".example.com")));
    // Filling the widgets from the draft must not come back as an edit. If setting a field's text
    // wrote to the model as typing does, a difference would show up here as a dirty entry.
    EXPECT_FALSE(model->isDirty(id));
}

TEST_F(EntryDetailTest, typingWritesTheDraftAndMarksExactlyTheProblems)
{
    const QUuid id = stored();
    open(id);
    // The starting point for each case: the expected draft is a copy of it with one field changed,
    // and it is put back at the end of the loop.
    Draft saved = model->draft(id);
    // The set names all fields expected to be marked, not just the typed one, so an empty set
    // means the whole draft is in order. " 8080 " counts as a valid port although the spaces stay
    // in the draft, and an empty remote port is allowed.
    const struct {
        Field field;
        QString text;
        QSet<Field> bad;
    } cases[] = {
        {Field::server, QStringLiteral("two words"), {Field::server}},
        {Field::server, QStringLiteral("-oProxyCommand"), {Field::server}},
        {Field::sshPort, QStringLiteral("99999"), {Field::sshPort}},
        {Field::sshPort, QStringLiteral("2222"), {}},
        {Field::user, QStringLiteral("-l"), {Field::user}},
        {Field::localPort, QStringLiteral("0"), {Field::localPort}},
        {Field::localPort, QStringLiteral(" 8080 "), {}},
        {Field::remotePort, QStringLiteral("80a"), {Field::remotePort}},
        {Field::remotePort, QString(), {}},
        {Field::name, QStringLiteral("Orders DB"), {}},
        {Field::targetHost, QStringLiteral("db internal"), {Field::targetHost}},
        {Field::targetHost, QStringLiteral("[fd00::5]"), {}},
        {Field::listen, QStringLiteral("10.0.0.300"), {Field::listen}},
        {Field::listen, QStringLiteral("10.0.0.3"), {}},
    };
    // The address field is on show once "One address" is chosen.
    QTest::mouseClick(pane->listenSegment(EntryDetail::Listen::address), Qt::LeftButton);
    // The cases share one pane and one entry. Each must leave the saved draft behind, or its text
    // would add a problem to the next one's set.
    for (const auto& c : cases) {
        type(c.field, c.text);
        QLineEdit* edit = pane->field(c.field)->lineEdit();
        // Each keystroke went into the model; the field kept its cursor.
        Draft expected = saved;
        // One field differs from the saved draft and the whole draft is compared, so a keystroke
        // that also altered another field would fail the check.
        textOf(expected, c.field) = c.text;
        EXPECT_EQ(model->draft(id), expected) << nameOf(c.field) << " " << c.text.toStdString();
        EXPECT_EQ(edit->cursorPosition(), c.text.size()) << nameOf(c.field);
        EXPECT_TRUE(edit->hasFocus()) << nameOf(c.field);
        // Settles first what the draft itself counts as a problem. With that asserted, a failure
        // in the loop below lies in how the pane shows the problems and not in the rules; a
        // mismatch here ends the test.
        ASSERT_EQ(model->draft(id).problems(), c.bad);
        for (Field f : allFields) {
            EXPECT_EQ(pane->field(f)->isBad(), c.bad.contains(f))
                << nameOf(f) << " after typing " << c.text.toStdString();
            // The mark is visible as well as logical: a field in the set has a red outline, and
            // one outside it the ordinary line colour.
            EXPECT_EQ(pane->field(f)->outline(), c.bad.contains(f) ? Theme::red() : Theme::line());
        }
        // Back to the saved text, so that the next case starts clean.
        model->setDraft(id, saved);
        // The draft was changed from outside the field this time, so this checks the way from the
        // model back into the widget.
        EXPECT_EQ(edit->text(), textOf(saved, c.field));
    }
}

TEST_F(EntryDetailTest, fieldWidthsAndTheStretchingServer)
{
    const QUuid id = stored();
    open(id, QSize(720, 760));
    // Name and server are not in the table. The server is the field that stretches, and it is
    // measured on its own further down.
    const struct {
        Field field;
        int width;
    } fixed[] = {{Field::sshPort, 80},    {Field::user, 150},       {Field::localPort, 80},
                 {Field::remotePort, 80}, {Field::targetHost, 200}, {Field::listen, 150}};
    for (const auto& c : fixed)
        EXPECT_EQ(pane->field(c.field)->lineEdit()->width(), c.width) << nameOf(c.field);

    InputField* server = pane->field(Field::server);
    InputField* sshPort = pane->field(Field::sshPort);
    // QRect::right() is the last column inside the rectangle, left + width - 1, so the first free
    // column is right() + 1. Twelve more give the x of the next field.
    EXPECT_EQ(server->geometry().right() + 1 + 12, sshPort->x()) << "spacing 12";
    const int before = server->lineEdit()->width();
    pane->resize(920, 760);
    // A resize may leave layout work queued; the events are run so that the widths read next are
    // the new ones.
    QCoreApplication::processEvents();
    // The pane grew from 720 to 920, and the whole difference of 200 must go to this one field
    // while the fixed ones keep their widths.
    EXPECT_EQ(server->lineEdit()->width(), before + 200) << "the server field takes the room";
    for (const auto& c : fixed)
        EXPECT_EQ(pane->field(c.field)->lineEdit()->width(), c.width) << nameOf(c.field);
}

TEST_F(EntryDetailTest, directionChooserWritesTheDraft)
{
    const QUuid id = stored();
    open(id);
    QAbstractButton* forward = pane->directionSegment(Direction::forward);
    QAbstractButton* reverse = pane->directionSegment(Direction::reverse);
    QAbstractButton* socks = pane->directionSegment(Direction::socks);
    QAbstractButton* reverseSocks = pane->directionSegment(Direction::reverseSocks);
    EXPECT_EQ(pane->directionChooser()->label()->text(), QStringLiteral("DIRECTION"));
    EXPECT_EQ(forward->text(), QStringLiteral("Forward"));
    EXPECT_EQ(reverse->text(), QStringLiteral("Reverse"));
    EXPECT_EQ(socks->text(), QStringLiteral("SOCKS"));
    EXPECT_EQ(reverseSocks->text(), QStringLiteral("Reverse SOCKS"));
    // One row, each segment against the next, each as wide as its text needs.
    const QList<QAbstractButton*> row{forward, reverse, socks, reverseSocks};
    // Starts at 1 because each segment is compared with the one before it. No gap is added to
    // right() + 1 here: the segments touch.
    for (qsizetype i = 1; i < row.size(); ++i) {
        EXPECT_EQ(row.at(i)->x(), row.at(i - 1)->geometry().right() + 1) << i;
        EXPECT_EQ(row.at(i)->y(), forward->y()) << i;
    }
    // The widths come from each segment's own size hint and not from an equal share of the row,
    // which is why "Reverse SOCKS" ends up wider than "SOCKS".
    for (QAbstractButton* segment : row)
        EXPECT_EQ(segment->width(), segment->sizeHint().width()) << segment->text().toStdString();
    EXPECT_GT(reverseSocks->width(), socks->width());
    EXPECT_TRUE(forward->isChecked());
    EXPECT_GE(pane->directionChooser()->width(), 170);
    // Each says what it makes, with ssh's own option.
    EXPECT_TRUE(socks->toolTip().endsWith(QStringLiteral("(ssh -D)")))
        << socks->toolTip().toStdString();

    // Forward is left out because it is the saved direction: clicking it would change nothing, and
    // the isDirty check inside the loop would not hold for it.
    for (Direction d : {Direction::reverse, Direction::socks, Direction::reverseSocks}) {
        SCOPED_TRACE(nameOf(d));
        QTest::mouseClick(pane->directionSegment(d), Qt::LeftButton);
        EXPECT_EQ(model->draft(id).direction, d);
        EXPECT_TRUE(model->isDirty(id));
        // Walks all directions, so both halves are covered: the clicked segment is checked and the
        // others have let go.
        for (Direction other : allDirections())
            EXPECT_EQ(pane->directionSegment(other)->isChecked(), other == d) << nameOf(other);
    }

    // The draft drives the control, not the other way round.
    Draft back = model->draft(id);
    // After the loop the draft stands at reverse SOCKS. Setting its direction back makes it equal
    // to the saved entry again, so isDirty has to turn false: it compares with what is saved and
    // does not remember that edits took place.
    back.direction = Direction::forward;
    model->setDraft(id, back);
    EXPECT_TRUE(forward->isChecked());
    EXPECT_FALSE(reverseSocks->isChecked());
    EXPECT_FALSE(model->isDirty(id));
}

// ---- what each kind shows ----

TEST_F(EntryDetailTest, eachKindShowsOnlyTheFieldsItUses)
{
    const QUuid id = stored();
    open(id);
    // A proxy kind uses the port at its listening end alone: SOCKS the local one, reverse SOCKS
    // the remote one, and neither has a target. Forward and reverse use both ports, but the
    // wording changes, since the listening end and the end that looks up the target swap places.
    const struct {
        Direction direction;
        bool local, remote, target;
        QString targetLabel;
        QString listenLabel;
    } cases[] = {
        {Direction::forward, true, true, true, QStringLiteral("Target host, as the server sees it"),
         QStringLiteral("Listens on this computer")},
        {Direction::reverse, true, true, true,
         QStringLiteral("Target host, as this computer sees it"),
         QStringLiteral("Listens on the server")},
        {Direction::socks, true, false, false, QString(),
         QStringLiteral("Listens on this computer")},
        {Direction::reverseSocks, false, true, false, QString(),
         QStringLiteral("Listens on the server")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(nameOf(c.direction));
        QTest::mouseClick(pane->directionSegment(c.direction), Qt::LeftButton);
        // Without the direction in the draft, the visibility checks below would be judging the
        // previous kind's fields, so a miss ends the test.
        ASSERT_EQ(model->draft(id).direction, c.direction);
        const auto shown = [&](Field f) { return pane->field(f)->isVisibleTo(pane.get()); };
        EXPECT_EQ(shown(Field::localPort), c.local);
        EXPECT_EQ(shown(Field::remotePort), c.remote);
        EXPECT_EQ(shown(Field::targetHost), c.target);
        // For the two proxy kinds the target field is hidden and the table holds no label for it,
        // so its texts are left unchecked.
        if (c.target) {
            // source() is the label as it was written; text() on the same label gives capitals, as
            // the first test reads it. Comparing the source keeps these cases free of that
            // styling.
            EXPECT_EQ(pane->field(Field::targetHost)->label()->source(), c.targetLabel);
            EXPECT_EQ(pane->field(Field::targetHost)->lineEdit()->accessibleName(), c.targetLabel);
            EXPECT_EQ(pane->field(Field::targetHost)->lineEdit()->placeholderText(),
                      QStringLiteral("localhost"));
        }
        // Every kind has a name, a server and a place it listens.
        for (Field f : {Field::name, Field::server, Field::sshPort, Field::user})
            EXPECT_TRUE(shown(f)) << nameOf(f);
        EXPECT_TRUE(pane->listenChoice()->isVisibleTo(pane.get()));
        EXPECT_EQ(pane->listenChoice()->label()->source(), c.listenLabel);
        EXPECT_FALSE(shown(Field::listen)) << "no address field until one is chosen";
        // What the fields hold is kept across kinds: the draft's ports stay.
        EXPECT_EQ(model->draft(id).localPort, QStringLiteral("5432"));
        EXPECT_EQ(model->draft(id).remotePort, QStringLiteral("5432"));
    }
}

// "All addresses" says who can use the port; an address other than the
// server's loopback says what the server must allow; "One address" opens a
// field for it and keeps what was typed while another choice is tried.
TEST_F(EntryDetailTest, theListenChoiceAndWhatItSays)
{
    const QUuid id = stored();
    open(id);
    const QString anyone =
        QStringLiteral("Anyone who can reach this port over the network can use the tunnel.");
    // Goes through a click on the segment, so the path from widget to draft is part of each step.
    // The steps below build on one another: the address typed in one is looked for in a later one.
    const auto choose = [&](EntryDetail::Listen l) {
        QTest::mouseClick(pane->listenSegment(l), Qt::LeftButton);
    };
    QLabel* warning = pane->listenWarning();
    QLabel* gateway = pane->gatewayNote();
    InputField* address = pane->field(Field::listen);
    const auto shown = [&](QWidget* w) { return w->isVisibleTo(pane.get()); };

    // The sample entry starts on loopback, which the draft writes as an empty listen text. That is
    // the quiet state, with neither the warning nor the note.
    EXPECT_TRUE(pane->listenSegment(EntryDetail::Listen::loopback)->isChecked());
    EXPECT_FALSE(shown(warning));
    EXPECT_FALSE(shown(gateway));

    choose(EntryDetail::Listen::all);
    // The choice is stored as the word "all" in the same text member that would otherwise hold an
    // address.
    EXPECT_EQ(model->draft(id).listen, QStringLiteral("all"));
    EXPECT_TRUE(shown(warning));
    EXPECT_EQ(warning->text(), anyone);
    EXPECT_EQ(warning->palette().color(QPalette::WindowText), Theme::state(StateColour::amber));
    // Beside the choice: right under the row it is in.
    EXPECT_EQ(warning->mapTo(pane.get(), QPoint()).y(),
              pane->portsRow()->mapTo(pane.get(), QPoint()).y() + pane->portsRow()->height() + 16);
    EXPECT_FALSE(shown(gateway)) << "this computer needs no GatewayPorts";
    EXPECT_FALSE(shown(address));
    // A screen reader hears it with the choice.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(pane->listenChoice()->segments())
                  ->text(QAccessible::Description),
              anyone);

    choose(EntryDetail::Listen::address);
    EXPECT_TRUE(shown(address));
    EXPECT_FALSE(shown(warning));
    // An empty text in the draft is also how loopback is written. The draft alone therefore cannot
    // tell the two choices apart, and the pane has to keep "One address" chosen by itself, which
    // the next check looks at.
    EXPECT_EQ(model->draft(id).listen, QString()) << "nothing typed yet";
    EXPECT_TRUE(pane->listenSegment(EntryDetail::Listen::address)->isChecked());
    type(Field::listen, QStringLiteral("192.168.1.20"));
    EXPECT_EQ(model->draft(id).listen, QStringLiteral("192.168.1.20"));
    choose(EntryDetail::Listen::loopback);
    // The draft loses the address as soon as loopback is chosen, so what comes back two steps
    // later has to be remembered outside the draft.
    EXPECT_EQ(model->draft(id).listen, QString());
    EXPECT_FALSE(shown(address));
    choose(EntryDetail::Listen::address);
    EXPECT_EQ(model->draft(id).listen, QStringLiteral("192.168.1.20")) << "brought back";

    // At the server, anything but its loopback needs GatewayPorts.
    QTest::mouseClick(pane->directionSegment(Direction::reverse), Qt::LeftButton);
    EXPECT_TRUE(shown(gateway));
    EXPECT_TRUE(gateway->text().contains(QStringLiteral("GatewayPorts clientspecified")));
    choose(EntryDetail::Listen::all);
    EXPECT_TRUE(shown(gateway));
    EXPECT_TRUE(shown(warning));
    choose(EntryDetail::Listen::loopback);
    EXPECT_FALSE(shown(gateway));
    EXPECT_FALSE(shown(warning));
    // The description was set when the warning appeared, so it has to be cleared with it, or a
    // screen reader would go on announcing a warning that is no longer shown.
    EXPECT_TRUE(pane->listenChoice()->segments()->accessibleDescription().isEmpty());

    // Saved, the choice is read back from the entry.
    choose(EntryDetail::Listen::all);
    QTest::mouseClick(pane->saveButton(), Qt::LeftButton);
    // Asserted before the pane is replaced: if the save had not gone through, the new pane would
    // have nothing but the draft to show and the checks after it would prove little.
    ASSERT_EQ(model->entry(id)->listen, QStringLiteral("all"));
    open(id);
    EXPECT_TRUE(pane->listenSegment(EntryDetail::Listen::all)->isChecked());
    EXPECT_TRUE(pane->listenWarning()->isVisibleTo(pane.get()));
}

// Two entries are needed, since the clash is with another entry's saved name. The pane is opened
// on the one without a name of its own in the test, and the name is typed there.
TEST_F(EntryDetailTest, aNameAnotherEntryHasIsMarkedAndCannotBeSaved)
{
    Entry orders = complete(QStringLiteral("db.example.com"));
    orders.name = QStringLiteral("Orders DB");
    const Entry other = complete(QStringLiteral("cache.example.com"));
    make({orders, other});
    open(other.id);
    EXPECT_FALSE(pane->nameProblem()->isVisibleTo(pane.get()));

    // The comparison ignores case and outer spaces, so "  ORDERS DB " clashes with "Orders DB",
    // while a mere beginning such as "Orders" does not.
    const struct {
        QString typed;
        bool taken;
    } cases[] = {
        {QStringLiteral("orders db"), true},
        {QStringLiteral("  ORDERS DB "), true},
        {QStringLiteral("Orders"), false},
        {QStringLiteral("Cache"), false},
    };
    // The draft is not put back between cases; each typed name replaces the last. The order
    // matters at the end, because the name of the final case, "Cache", is the one saved after the
    // loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        type(Field::name, c.typed);
        EXPECT_EQ(pane->field(Field::name)->isBad(), c.taken);
        EXPECT_EQ(pane->nameProblem()->isVisibleTo(pane.get()), c.taken);
        EXPECT_EQ(pane->saveButton()->isEnabled(), !c.taken);
        if (c.taken) {
            // The message quotes the name as typed, in its own case but without the outer spaces:
            // "  ORDERS DB " is reported as ORDERS DB.
            EXPECT_EQ(
                pane->nameProblem()->text(),
                QStringLiteral("Another entry already has the name %1.").arg(c.typed.trimmed()));
            EXPECT_EQ(pane->nameProblem()->palette().color(QPalette::WindowText), Theme::red());
            EXPECT_EQ(QAccessible::queryAccessibleInterface(pane->field(Field::name)->lineEdit())
                          ->text(QAccessible::Description),
                      pane->nameProblem()->text());
            // With the name taken, the shortcut has to do nothing. The entry is still dirty
            // afterwards, so the typed name is neither saved nor thrown away.
            pressSaveKeys();
            EXPECT_TRUE(model->isDirty(other.id)) << "not saved";
        }
    }
    pressSaveKeys();
    EXPECT_EQ(model->entry(other.id)->name, QStringLiteral("Cache"));
    // Its own name in other case is no clash with itself.
    open(orders.id);
    // A check that compared the draft with every saved name, its own included, would mark this
    // one, and the case of a name could then not be changed.
    type(Field::name, QStringLiteral("ORDERS DB"));
    EXPECT_FALSE(pane->field(Field::name)->isBad());
    EXPECT_TRUE(pane->saveButton()->isEnabled());
}

// A record from a newer version is shown, never changed: it says so, its
// fields are read-only, and nothing saves, connects or pastes over it.
TEST_F(EntryDetailTest, anEntryFromANewerVersionIsReadOnly)
{
    Entry newer;
    newer.id = QUuid::createUuid();
    newer.name = QStringLiteral("Mesh");
    newer.server = QStringLiteral("mesh.example.com");
    newer.user = QStringLiteral("ops");
    // The record as a JSON object with a direction this version does not know. The name, server
    // and user are repeated in it so that they match the members set above.
    newer.foreign = QJsonObject{{QStringLiteral("id"), newer.id.toString(QUuid::WithoutBraces)},
                                {QStringLiteral("name"), newer.name},
                                {QStringLiteral("server"), newer.server},
                                {QStringLiteral("user"), newer.user},
                                {QStringLiteral("direction"), QStringLiteral("meshRelay")}};
    make({newer, complete()});
    // The whole test rests on the entry coming back as foreign; if it were read as an ordinary
    // one, the read-only checks below would fail for an unrelated reason.
    ASSERT_TRUE(model->entry(newer.id)->isForeign()) << "read back as from a newer version";
    open(newer.id);

    EXPECT_TRUE(pane->foreignNote()->isVisibleTo(pane.get()));
    EXPECT_EQ(pane->foreignNote()->text(),
              QStringLiteral("A newer version of Corvane made this entry. This version can neither "
                             "run nor change it."));
    EXPECT_EQ(pane->field(Field::name)->text(), QStringLiteral("Mesh"));
    EXPECT_EQ(pane->field(Field::server)->text(), QStringLiteral("mesh.example.com"));
    for (Field f : {Field::name, Field::server, Field::sshPort, Field::user}) {
        EXPECT_TRUE(pane->field(f)->lineEdit()->isReadOnly()) << nameOf(f);
        // focusPolicy() is a set of flags, so the Tab bit is picked out and not compared with the
        // whole value.
        EXPECT_TRUE(pane->field(f)->lineEdit()->focusPolicy() & Qt::TabFocus)
            << nameOf(f) << ": still read and selected from the keyboard";
    }
    // Its kind is unknown here: nothing of the kinds this version knows.
    EXPECT_FALSE(pane->portsRow()->isVisibleTo(pane.get()));
    EXPECT_FALSE(pane->keySection()->isVisibleTo(pane.get()));
    EXPECT_FALSE(pane->connectButton()->isVisibleTo(pane.get()));
    EXPECT_FALSE(pane->saveButton()->isEnabled());
    EXPECT_TRUE(pane->deleteButton()->isEnabled()) << "it can still be thrown away";

    // The key goes to the line edit itself, so this is the read-only state at work and not merely
    // the flag. The dirty check then shows that nothing reached the draft.
    QTest::keyClicks(pane->field(Field::server)->lineEdit(), QStringLiteral("x"));
    EXPECT_FALSE(model->isDirty(newer.id));
    pressSaveKeys();
    // Compares the entire entry, including the foreign record, so a save that rewrote or dropped
    // what this version does not understand would be noticed.
    EXPECT_EQ(*model->entry(newer.id), newer);
    screenshot(*pane, QStringLiteral("entry-detail-newer-version"));
}

// ---- save ----

TEST_F(EntryDetailTest, saveLooksFollowTheDraft)
{
    const QUuid id = stored();
    open(id);
    Button* save = pane->saveButton();
    // Takes the button and the shortcut together: both must be enabled or disabled at the same
    // moment, or Ctrl+S could save what the button refuses.
    const auto expectLook = [&](const char* name, Button::Look look, bool enabled) {
        EXPECT_EQ(save->text(), QStringLiteral("Save")) << name;
        EXPECT_EQ(save->look(), look) << name;
        EXPECT_EQ(save->isEnabled(), enabled) << name;
        EXPECT_EQ(pane->saveShortcut()->isEnabled(), enabled) << name;
    };
    expectLook("clean", Button::Look::outline, false);
    type(Field::user, QStringLiteral("ops"));
    expectLook("dirty and valid", Button::Look::primary, true);
    type(Field::sshPort, QStringLiteral("ssh"));
    // Look and enabled state answer different questions. The primary look says there are changes;
    // being enabled also needs a draft without problems. Here the first holds and the second does
    // not.
    expectLook("dirty with a problem", Button::Look::primary, false);
    // The saved entry has an empty ssh port and the user "deploy", so these two lines restore it
    // by typing. The button turns quiet again because the draft equals the entry, although four
    // edits were made.
    type(Field::sshPort, QString());
    type(Field::user, QStringLiteral("deploy"));
    expectLook("typed back to the saved entry", Button::Look::outline, false);
}

TEST_F(EntryDetailTest, ctrlSSavesOnlyWhileSaveIsEnabled)
{
    const QUuid id = stored();
    open(id);
    // A copy of the entry and not a reference, so the later comparisons have something that a save
    // could not have changed as well.
    const Entry before = *model->entry(id);

    pressSaveKeys();
    EXPECT_EQ(*model->entry(id), before) << "nothing to save";
    // No notice tells a shortcut that did nothing apart from a save that was tried and failed.
    EXPECT_FALSE(model->notice().has_value());

    // One good edit and one bad one: 70000 is above the highest port, 65535. The valid user must
    // not be saved on its own while the port is wrong.
    type(Field::user, QStringLiteral("ops"));
    type(Field::localPort, QStringLiteral("70000"));
    pressSaveKeys();
    EXPECT_EQ(*model->entry(id), before) << "disabled by the problem";
    EXPECT_FALSE(model->notice().has_value()) << "save was not even tried";
    EXPECT_TRUE(model->isDirty(id));

    type(Field::localPort, QStringLiteral("6543"));
    pressSaveKeys();
    EXPECT_FALSE(model->isDirty(id));
    EXPECT_EQ(model->entry(id)->user, QStringLiteral("ops"));
    // The draft holds the port as text and the entry as a number, so this also covers the
    // conversion made on saving.
    EXPECT_EQ(model->entry(id)->localPort, 6543);
    EXPECT_EQ(pane->saveButton()->look(), Button::Look::outline);
    EXPECT_FALSE(pane->saveButton()->isEnabled());

    // And the button itself.
    type(Field::user, QStringLiteral("admin"));
    QTest::mouseClick(pane->saveButton(), Qt::LeftButton);
    EXPECT_EQ(model->entry(id)->user, QStringLiteral("admin"));
    EXPECT_FALSE(model->isDirty(id));
}

TEST_F(EntryDetailTest, aFailedSaveShowsTheNoticeUntilTheNextEdit)
{
    const QUuid id = stored();
    open(id);
    EXPECT_FALSE(pane->notice()->isVisibleTo(pane.get()));

    // The store's folder becomes a plain file: every save fails.
    const QString folder = home.dataHome() + QStringLiteral("/Corvane");
    // The folder must be gone before a file can take its name. With a plain file there, nothing
    // can be written below that path, and the failure does not depend on file permissions.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const auto failSave = [&] {
        // Appending to the current user makes the draft differ from the entry each time, so Save
        // is enabled on the second call too. The text grows by one x per call.
        type(Field::user, model->draft(id).user + QStringLiteral("x"));
        QTest::mouseClick(pane->saveButton(), Qt::LeftButton);
        // An ASSERT inside a lambda leaves the lambda and not the test. It protects the
        // notice()->text() below from reading an empty optional, and the test goes on after a
        // failure.
        ASSERT_TRUE(model->notice().has_value());
        EXPECT_TRUE(pane->notice()->isVisibleTo(pane.get()));
        // The wording comes from the model; the pane has to show it unchanged. The next line fixes
        // just its beginning.
        EXPECT_EQ(pane->notice()->text(), model->notice()->text());
        EXPECT_TRUE(pane->notice()->text().startsWith(QStringLiteral("Corvane could not save")));
        EXPECT_EQ(pane->notice()->palette().color(QPalette::WindowText), Theme::red());
        EXPECT_EQ(pane->notice()->font().pixelSize(), Theme::small().pixelSize());
        EXPECT_TRUE(pane->notice()->wordWrap());
        // Below the activity line.
        EXPECT_GT(pane->notice()->y(), pane->activitySection()->y());
    };

    failSave();
    // The save failed because of the store and not because of the server, yet editing this
    // unrelated field clears the notice: any edit makes the message out of date.
    type(Field::server, QStringLiteral("other.example.com"));
    EXPECT_FALSE(model->notice().has_value());
    EXPECT_FALSE(pane->notice()->isVisibleTo(pane.get()));

    // The draft is still unsaved from the first round, so the second failure starts from a dirty
    // entry and brings the notice back for the direction to clear.
    failSave();
    screenshot(*pane, QStringLiteral("entry-detail-notice"));
    QTest::mouseClick(pane->directionSegment(Direction::reverse), Qt::LeftButton);
    EXPECT_FALSE(model->notice().has_value()) << "the direction is an edit too";
    EXPECT_FALSE(pane->notice()->isVisibleTo(pane.get()));
}

// ---- actions ----

TEST_F(EntryDetailTest, actionsByState)
{
    const QUuid id = stored();
    open(id);
    // A minute ahead, so that the moment given to the reconnecting state does not arrive while the
    // cases run.
    const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(60);
    // Delete is not listed since it is expected in all states; the loop adds it at the end, which
    // also says that it stands last. Failed is the one state with two tunnel buttons, to try again
    // or to give up.
    const struct {
        const char* name;
        TunnelState state;
        QStringList shown;
    } cases[] = {
        {"connecting", TunnelState::connecting(), {QStringLiteral("Disconnect")}},
        {"connected", TunnelState::connected(), {QStringLiteral("Disconnect")}},
        {"reconnecting",
         TunnelState::reconnecting(2, later, Phrase::said(QStringLiteral("x"))),
         {QStringLiteral("Disconnect")}},
        {"failed",
         TunnelState::failed(Phrase::said(QStringLiteral("x"))),
         {QStringLiteral("Connect again"), QStringLiteral("Disconnect")}},
        {"off", TunnelState::off(), {QStringLiteral("Connect")}},
    };
    for (const auto& c : cases) {
        setState(id, c.state);
        QCoreApplication::processEvents();
        EXPECT_EQ(shownActions(), c.shown + QStringList{QStringLiteral("Delete")}) << c.name;
        // Takes in the hidden buttons too, so a look or a disabled state left over from one case
        // would be found before the button appears in the next.
        for (Button* b : {pane->connectButton(), pane->disconnectButton(), pane->deleteButton()}) {
            EXPECT_EQ(b->look(), Button::Look::outline) << c.name;
            EXPECT_TRUE(b->isEnabled()) << c.name;
        }
        EXPECT_GT(pane->saveButton()->x(), pane->deleteButton()->geometry().right()) << c.name;
    }
}

TEST_F(EntryDetailTest, actionButtonsDriveTheTunnel)
{
    const QUuid id = stored();
    open(id);
    ASSERT_TRUE(model->state(id).is(TunnelState::Case::off));

    QTest::mouseClick(pane->connectButton(), Qt::LeftButton);
    // Checks for "not off" and no more, because what state the runner has reached by now depends
    // on the ssh process and on timing.
    EXPECT_FALSE(model->state(id).is(TunnelState::Case::off)) << "Connect starts the runner";
    ASSERT_NE(model->runner(id), nullptr);
    EXPECT_TRUE(model->runner(id)->wanted());

    // Puts the tunnel into the wanted state by hand, so the test needs no server that answers.
    setState(id, TunnelState::connected());
    QTest::mouseClick(pane->disconnectButton(), Qt::LeftButton);
    EXPECT_TRUE(model->state(id).is(TunnelState::Case::off));
    // The runner still exists after Disconnect; what changes is that it is no longer wanted.
    // Checking the state alone would miss a runner that meant to connect again.
    EXPECT_FALSE(model->runner(id)->wanted());

    setState(id, TunnelState::failed(Phrase::said(QStringLiteral("refused"))));
    QTest::mouseClick(pane->connectButton(), Qt::LeftButton);
    // Retrying has to leave the failed state at once, before any new attempt has had a result.
    EXPECT_FALSE(model->state(id).is(TunnelState::Case::failed)) << "Connect again";
    EXPECT_TRUE(model->runner(id)->wanted());

    setState(id, TunnelState::failed(Phrase::said(QStringLiteral("refused"))));
    // From the failed state Disconnect has no connection to end; it clears the failure and leaves
    // the tunnel off and not wanted.
    QTest::mouseClick(pane->disconnectButton(), Qt::LeftButton);
    EXPECT_TRUE(model->state(id).is(TunnelState::Case::off));
    EXPECT_FALSE(model->runner(id)->wanted());
}

TEST_F(EntryDetailTest, deleteArmsForFourSecondsEachTime)
{
    const QUuid id = stored();
    open(id);
    const QString warning =
        QStringLiteral("Its key goes with it - a server that trusts the key will need a new one.");
    EXPECT_EQ(pane->deleteButton()->text(), QStringLiteral("Delete"));
    EXPECT_FALSE(pane->deleteWarning()->isVisibleTo(pane.get()));

    QElapsedTimer since;
    QTest::mouseClick(pane->deleteButton(), Qt::LeftButton);
    // Started after the click, so it measures slightly less than the pane's own wait. That, and
    // the rounding of timers, is why the lower limit below has 5 ms taken off.
    since.start();
    EXPECT_TRUE(pane->isDeleteArmed());
    EXPECT_EQ(pane->deleteButton()->text(), QStringLiteral("Press again to delete"));
    EXPECT_TRUE(pane->deleteWarning()->isVisibleTo(pane.get()));
    EXPECT_EQ(pane->deleteWarning()->text(), warning);
    EXPECT_EQ(pane->deleteWarning()->palette().color(QPalette::WindowText), Theme::red());
    EXPECT_GT(pane->deleteWarning()->y(), pane->deleteButton()->y());
    screenshot(*pane, QStringLiteral("entry-detail-delete-armed"));

    QTest::qWait(3000);
    EXPECT_TRUE(pane->isDeleteArmed()) << "still within the four seconds";
    // Waits up to ten seconds for an event due at about four, which leaves room for a slow
    // machine. The lower limit on the next line is what catches a wait that ends too early.
    ASSERT_TRUE(waitFor([&] { return !pane->isDeleteArmed(); }, 10000));
    EXPECT_GE(since.elapsed(), EntryDetail::deleteArmedMs - 5);
    EXPECT_EQ(pane->deleteButton()->text(), QStringLiteral("Delete"));
    EXPECT_FALSE(pane->deleteWarning()->isVisibleTo(pane.get()));
    EXPECT_TRUE(model->entry(id).has_value()) << "nothing was deleted";

    // A later arming starts its own wait, and a second press within it deletes.
    QTest::mouseClick(pane->deleteButton(), Qt::LeftButton);
    EXPECT_TRUE(pane->isDeleteArmed());
    // This press comes while the second arming is fresh, although far more than four seconds have
    // passed since the first one. Its own wait counts, and the entry goes.
    QTest::mouseClick(pane->deleteButton(), Qt::LeftButton);
    EXPECT_FALSE(model->entry(id).has_value());
    EXPECT_TRUE(model->entries().isEmpty());
}

TEST_F(EntryDetailTest, aNewPaneStartsDisarmed)
{
    const Entry first = complete(QStringLiteral("one.example.com"));
    const Entry second = complete(QStringLiteral("two.example.com"));
    make({first, second});
    open(first.id);
    QTest::mouseClick(pane->deleteButton(), Qt::LeftButton);
    // The first pane must really be armed when it is replaced, or the checks on the second one
    // would pass without showing anything.
    ASSERT_TRUE(pane->isDeleteArmed());

    open(second.id);
    EXPECT_FALSE(pane->isDeleteArmed());
    EXPECT_EQ(pane->deleteButton()->text(), QStringLiteral("Delete"));
    // If the arming had been carried over, this single press would delete the second entry. Both
    // entries are looked up afterwards.
    QTest::mouseClick(pane->deleteButton(), Qt::LeftButton);
    EXPECT_TRUE(model->entry(second.id).has_value()) << "one press only arms";
    EXPECT_TRUE(model->entry(first.id).has_value());
}

// ---- layout ----

// The direction, the ports, the target and the listen choice run on in
// reading order; a new line starts only where the next part does not fit.
// The direction, the ports, the target and the listen choice run on in
// reading order; a new line starts only where the next part does not fit.
TEST_F(EntryDetailTest, thePortsRowStartsANewLineOnlyWhereTheNextPartDoesNotFit)
{
    const QUuid id = stored();
    open(id, QSize(720, 760));
    FlowLayout* flow = pane->portsLayout();
    QWidget* row = pane->portsRow();
    // Listed in reading order; the checks below compare each part with the one before it, so the
    // order here is the order being tested.
    QList<QWidget*> parts = {pane->directionChooser(), pane->field(Field::localPort),
                             pane->field(Field::remotePort), pane->field(Field::targetHost),
                             pane->listenChoice()};
    // Holds the measured geometry against the line numbers the layout reports. It captures by
    // reference, so it sees the list of parts as it stands at the time of each call.
    const auto expectFlow = [&](const char* name) {
        SCOPED_TRACE(name);
        EXPECT_EQ(parts.first()->pos(), QPoint(0, 0));
        int lineTop = 0;
        int lineBottom = parts.first()->geometry().bottom();
        for (qsizetype i = 0; i < parts.size(); ++i) {
            QWidget* part = parts.at(i);
            // The row gives each part its preferred size, raised to its minimum where that is
            // larger. Parts are neither stretched to fill a line nor squeezed to stay on one.
            EXPECT_EQ(part->size(), part->sizeHint().expandedTo(part->minimumSize())) << i;
            EXPECT_LE(part->geometry().right(), row->width() - 1) << i << " sticks out";
            if (i == 0)
                continue;
            QWidget* before = parts.at(i - 1);
            // Where the part would begin if it followed on the same line: the first free column
            // after the previous one, plus the gap of 12.
            const int after = before->geometry().right() + 1 + 12;
            if (flow->lineOf(part) == flow->lineOf(before)) {
                EXPECT_EQ(part->x(), after) << i;
                EXPECT_EQ(part->y(), lineTop) << i;
            } else {
                EXPECT_EQ(flow->lineOf(part), flow->lineOf(before) + 1) << i;
                // The reason for a new line: had the part stayed, it would have ended past the
                // row. Say the row is 600 wide, after is 500 and the part 120: 620 is more than
                // 600, so it moves down.
                EXPECT_GT(after + part->width(), row->width()) << i << ": it would have fitted";
                EXPECT_EQ(part->x(), 0) << i;
                // Measured from the lowest bottom so far and not from the previous part's, so a
                // tall part earlier in the line still keeps the next line clear by 16.
                EXPECT_EQ(part->y(), lineBottom + 1 + 16) << i;
                lineTop = part->y();
            }
            // The maximum is not reset when a line begins. That does no harm, since the new line's
            // parts lie below everything before them and take the maximum over.
            lineBottom = std::max(lineBottom, part->geometry().bottom());
        }
        // The content is no wider than the viewport, so the pane needs no sideways scrolling at
        // this width.
        EXPECT_LE(pane->scrollArea()->widget()->width(), pane->scrollArea()->viewport()->width());
        // The key section has to move down as the row gains lines, or the two would overlap.
        EXPECT_LT(row->geometry().bottom(), pane->keySection()->y());
    };
    expectFlow("a usual pane");

    // Just wide enough for one line, then one point less.
    int oneLine = -12;
    // Each part adds its width and a gap, and the -12 at the start takes back the one gap too
    // many: five parts have four gaps between them, so 5 * 12 - 12 = 48.
    for (QWidget* part : parts)
        oneLine += part->width() + 12;
    // What the pane needs around the row. It is taken from the current size and added to the
    // wanted row width, on the footing that it stays the same when the pane is resized.
    const int chrome = pane->width() - row->width();
    pane->resize(oneLine + chrome, 760);
    QCoreApplication::processEvents();
    EXPECT_EQ(flow->lineCount(), 1);
    expectFlow("exactly fitting");
    // One less than the exact fit moves just the last part, the listen choice, to the second line.
    // Together with the case before, this pins the limit to the exact point.
    pane->resize(oneLine + chrome - 1, 760);
    QCoreApplication::processEvents();
    EXPECT_EQ(flow->lineCount(), 2);
    EXPECT_EQ(flow->lineOf(pane->listenChoice()), 1);
    expectFlow("one point short");

    // As narrow as the pane gets, in the window at its smallest (720 less
    // the list and its rule).
    pane->resize(459, 760);
    QCoreApplication::processEvents();
    EXPECT_GE(flow->lineCount(), 3);
    expectFlow("narrowest pane");
    screenshot(*pane, QStringLiteral("entry-detail-narrow"));

    // A part the kind does not use leaves no gap.
    QTest::mouseClick(pane->directionSegment(Direction::socks), Qt::LeftButton);
    QCoreApplication::processEvents();
    // The layout reports -1 for a part that is on no line because it is hidden.
    EXPECT_EQ(flow->lineOf(pane->field(Field::remotePort)), -1);
    EXPECT_EQ(flow->lineOf(pane->field(Field::targetHost)), -1);
    // The lambda captured this list by reference, so the hidden parts drop out of its checks: the
    // local port must now be followed directly by the listen choice.
    parts = {pane->directionChooser(), pane->field(Field::localPort), pane->listenChoice()};
    expectFlow("a SOCKS proxy here");
}

TEST_F(EntryDetailTest, bannerLeadsThePaneAndTakesNoRoomWhenQuiet)
{
    const QUuid id = stored();
    open(id, QSize(720, 820));
    InputField* first = pane->field(Field::name);
    EXPECT_TRUE(pane->banner()->isHidden());
    // A hidden banner must take its spacing with it. If the gap of 16 stayed, the name would sit
    // at 36 and not at 20.
    EXPECT_EQ(first->y(), 20) << "the padding only";

    setState(id, TunnelState::reconnecting(
                     2, QDateTime::currentDateTimeUtc().addSecs(75),
                     Phrase::said(QStringLiteral("ssh: connect to host db.example.com port 22: "
                                                 "Connection refused"))));
    // Showing the banner changes the layout; the events are run so that the positions read below
    // are the new ones.
    QCoreApplication::processEvents();
    EXPECT_FALSE(pane->banner()->isHidden());
    EXPECT_EQ(pane->banner()->y(), 20);
    EXPECT_EQ(first->y(), pane->banner()->geometry().bottom() + 1 + 16);
    // The pane's padding of 20 on both sides makes the 40.
    EXPECT_EQ(pane->banner()->width(), first->parentWidget()->width() - 40)
        << "the box spans the pane";
    screenshot(*pane, QStringLiteral("entry-detail-reconnecting"));

    // A freshly generated key supplies a well-formed public blob, so the offered host key in the
    // failed state is one that can be read and shown.
    const QByteArray blob = SSHKey::generate(QStringLiteral("server")).publicBlob;
    setState(id, TunnelState::failed(Phrase::said(QStringLiteral("changed")),
                                     HostKeyChange{QStringLiteral("SHA256:b2xkIGtleQ"),
                                                   {QStringLiteral("ssh-ed25519"),
                                                    QString::fromLatin1(blob.toBase64())}}));
    QCoreApplication::processEvents();
    EXPECT_TRUE(pane->banner()->showsKeys());
    screenshot(*pane, QStringLiteral("entry-detail-host-key"));

    setState(id, TunnelState::connected());
    QCoreApplication::processEvents();
    // Back to the starting position: the banner gives its room back once the tunnel is connected,
    // not just before it was first shown.
    EXPECT_EQ(first->y(), 20);
}

TEST_F(EntryDetailTest, followsTheInterfaceLanguage)
{
    const QUuid id = stored();
    open(id);
    // The language changes while the pane is open, and nothing here asks the pane to redraw, so it
    // has to notice the change by itself.
    ASSERT_TRUE(Language::use(QStringLiteral("German")));
    EXPECT_EQ(pane->saveButton()->text(), Language::say(QStringLiteral("Save")));
    EXPECT_EQ(pane->deleteButton()->text(), Language::say(QStringLiteral("Delete")));
    EXPECT_EQ(pane->directionSegment(Direction::reverse)->text(),
              Language::say(QStringLiteral("Reverse")));
    // Comparing with Language::say alone would also pass if there were no translation and the
    // English text came back. This check rules that out.
    EXPECT_NE(pane->saveButton()->text(), QStringLiteral("Save"));
    // The kinds, the target and the listen choice are in German too.
    EXPECT_EQ(pane->directionSegment(Direction::reverseSocks)->text(),
              QStringLiteral("SOCKS rückwärts"));
    EXPECT_EQ(pane->field(Field::targetHost)->label()->source(),
              QStringLiteral("Zielhost, wie der Server ihn sieht"));
    EXPECT_EQ(pane->listenChoice()->label()->source(),
              QStringLiteral("Lauscht auf diesem Rechner"));
    EXPECT_EQ(pane->listenSegment(EntryDetail::Listen::all)->text(),
              QStringLiteral("Alle Adressen"));
    // And the login choice.
    EXPECT_EQ(pane->loginChoice()->label()->source(), Language::say(QStringLiteral("Login")));
    // The same guard as for Save: the translated label must differ from the English one.
    EXPECT_NE(pane->loginChoice()->label()->source(), QStringLiteral("Login"));
    EXPECT_EQ(pane->loginSegment(Login::ssh)->text(),
              Language::say(QStringLiteral("My SSH setup")));
    EXPECT_NE(pane->loginSegment(Login::ssh)->text(), QStringLiteral("My SSH setup"));
}

// ---- activity ----

class ActivitySectionTest : public ViewTest {};

TEST_F(ActivitySectionTest, showsTheLineAndRedoesItAtTheTurnOfTheMinute)
{
    const Entry e = complete();
    make({e});
    // Local time, a tenth of a second before midnight: the drop stops being today's.
    const QDateTime evening(QDate(2024, 6, 1), QTime(23, 59, 59, 900));
    // The section's clock copies the pointer and not the time, so writing to *now moves the clock
    // that the section reads. The timer still runs in real time.
    auto now = std::make_shared<QDateTime>(evening);
    Activity activity;
    activity.lastUsed = evening.addSecs(-300);
    activity.drops = {evening.addSecs(-30)};
    setActivity(e.id, activity);

    QWidget host;
    // The host is its parent and deletes it when the test ends, so the plain pointer needs no
    // delete.
    auto* section = new ActivitySection(*model, e.id, ViewClock{[now] { return *now; }}, &host);
    host.show();
    EXPECT_EQ(section->label()->text(), QStringLiteral("ACTIVITY"));
    EXPECT_EQ(section->line(), activity.line(evening));
    EXPECT_TRUE(section->minuteTimer().isSingleShot());
    EXPECT_TRUE(section->minuteTimer().isActive());
    // 59.900 seconds into the minute leave 60000 - 59900 = 100 ms. A fixed minute-long timer would
    // keep "today" on show for almost a minute after midnight.
    EXPECT_EQ(section->minuteTimer().interval(), 100) << "to the next minute, not a minute on";

    const QDateTime midnight = evening.addMSecs(100);
    // If both lines read the same, the wait below would succeed without the section having done
    // anything.
    ASSERT_NE(activity.line(midnight), activity.line(evening));
    *now = midnight;
    // No call prompts the section here: the real 100 ms timer runs out, and the section then reads
    // the moved clock and works its line out again.
    ASSERT_TRUE(waitFor([&] { return section->line() == activity.line(midnight); }, 5000))
        << section->line().toStdString();
    EXPECT_TRUE(section->minuteTimer().isActive()) << "armed again";
    // Exactly on the minute the wait is a whole minute, not zero. A zero would make the timer fire
    // again at once, over and over.
    EXPECT_EQ(section->minuteTimer().interval(), 60000);
    EXPECT_EQ(section->nextMinute(), midnight.addSecs(60));

    // The model's changes are shown at once.
    Activity busy = activity;
    busy.open = 3;
    setActivity(e.id, busy);
    // Read straight after the change, without waiting for the timer, which has almost a minute
    // left.
    EXPECT_EQ(section->line(), busy.line(midnight));

    // Off screen the minute is not watched; back on screen the line is current at once.
    const QDateTime nextEvening = evening.addDays(1);
    Activity recent;
    recent.lastUsed = nextEvening.addSecs(-60);
    *now = nextEvening;
    // Set while the section is still on screen, so the line it takes into hiding belongs to
    // nextEvening. That old line is the one to be replaced when it is shown again.
    setActivity(e.id, recent);
    host.hide();
    EXPECT_FALSE(section->minuteTimer().isActive());
    const QDateTime later = nextEvening.addSecs(150);
    // Makes sure that time alone changes the line, so that the comparison after show() can tell a
    // refreshed line from a stale one.
    ASSERT_NE(recent.line(later), section->line());
    *now = later;
    host.show();
    EXPECT_EQ(section->line(), recent.line(later));
    EXPECT_TRUE(section->minuteTimer().isActive());
    // Later is 23:59:59.900 plus 150 seconds, that is 00:02:29.900. The next full minute,
    // 00:03:00.000, is 30.1 seconds on, hence 30100 ms.
    EXPECT_EQ(section->nextMinute(), later.addMSecs(30100)) << "the turn of the minute";
}

TEST_F(ActivitySectionTest, anEntryWithoutActivityReadsAsNotUsedYet)
{
    const Entry e = complete();
    make({e});
    QWidget host;
    auto* section = new ActivitySection(*model, e.id, ViewClock{}, &host);
    // Uses the default clock on one side and the current time on the other. The two moments differ
    // slightly, which does not matter for a line with no times in it.
    EXPECT_EQ(section->line(), Activity().line(QDateTime::currentDateTimeUtc()));
    EXPECT_FALSE(section->line().isEmpty());
}

} // namespace

// ---- keyboard, screen readers and right to left ----

namespace {

TEST_F(EntryDetailTest, spaceOnConnectLeavesTheFocusOnTheButtonInItsPlace)
{
    const QUuid id = stored();
    open(id);
    // Space acts on the button that has the focus, so the starting point is set by hand, as if
    // reached with Tab.
    pane->connectButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(pane->connectButton(), Qt::Key_Space);
    ASSERT_FALSE(model->state(id).is(TunnelState::Case::off));
    EXPECT_TRUE(pane->connectButton()->isHidden());
    // Hiding the focused widget makes Qt pass the focus along the Tab chain. Left to that, it
    // could land on Delete, and a repeated Space would arm and then confirm it; the pane has to
    // place it on Disconnect.
    EXPECT_TRUE(pane->disconnectButton()->hasFocus()) << "not passed on to Delete";

    // A second Space disconnects; it never reaches Delete.
    QTest::keyClick(pane->disconnectButton(), Qt::Key_Space);
    EXPECT_TRUE(model->state(id).is(TunnelState::Case::off));
    EXPECT_TRUE(pane->connectButton()->hasFocus());
    EXPECT_FALSE(pane->isDeleteArmed());
    EXPECT_TRUE(model->entry(id).has_value());

    // Failed shows both: the focus stays where it is.
    QTest::keyClick(pane->connectButton(), Qt::Key_Space);
    // Connect comes back into view as "Connect again", but the focused Disconnect button is still
    // there, so there is no reason to move the focus under the user's hands.
    setState(id, TunnelState::failed(Phrase::said(QStringLiteral("refused"))));
    EXPECT_TRUE(pane->disconnectButton()->hasFocus());
    EXPECT_EQ(pane->connectButton()->text(), QStringLiteral("Connect again"));
}

TEST_F(EntryDetailTest, fieldsAndChoicesAreNamedForScreenReaders)
{
    const QUuid id = stored();
    open(id);
    // Opens the address field so that it can be examined with the others. It also makes the third
    // listen segment the checked one, which the loop over the groups counts on.
    QTest::mouseClick(pane->listenSegment(EntryDetail::Listen::address), Qt::LeftButton);
    const struct {
        Field field;
        const char* name;
    } fields[] = {{Field::name, "Name"},
                  {Field::server, "Server"},
                  {Field::sshPort, "SSH port"},
                  {Field::user, "User"},
                  {Field::localPort, "Local port"},
                  {Field::remotePort, "Remote port"},
                  {Field::targetHost, "Target host, as the server sees it"},
                  {Field::listen, "Address"}};
    // nullopt stands for no chosen language, which reads as English here. The pane stays the same
    // for all three, so names have to be renewed and not just set once.
    const std::optional<QString> languages[] = {std::nullopt, QStringLiteral("German"),
                                                QStringLiteral("Arabic")};
    for (const std::optional<QString>& language : languages) {
        SCOPED_TRACE(language.value_or(QStringLiteral("English")).toStdString());
        Language::use(language);
        // Redraws the pane directly after the change of language, before any name is read.
        pane->render();
        for (const auto& f : fields) {
            SCOPED_TRACE(f.name);
            QAccessibleInterface* edit =
                QAccessible::queryAccessibleInterface(pane->field(f.field)->lineEdit());
            ASSERT_NE(edit, nullptr);
            EXPECT_EQ(edit->role(), QAccessible::EditableText);
            // As written in the language, not in the label's capitals.
            EXPECT_EQ(edit->text(QAccessible::Name), Language::say(QString::fromLatin1(f.name)));
            // The buddy ties the visible label to its edit, so the two have to point to each
            // other's field and not to a neighbour's.
            EXPECT_EQ(pane->field(f.field)->label()->buddy(), pane->field(f.field)->lineEdit());
        }
        // The names and texts are the English sources; they are passed through Language::say when
        // compared, so one table serves all three languages.
        const struct {
            SegmentedChoice* choice;
            const char* name;
            QList<QAbstractButton*> segments;
            QStringList texts;
        } groups[] = {
            {pane->directionChooser(),
             "Direction",
             {pane->directionSegment(Direction::forward),
              pane->directionSegment(Direction::reverse), pane->directionSegment(Direction::socks),
              pane->directionSegment(Direction::reverseSocks)},
             {QStringLiteral("Forward"), QStringLiteral("Reverse"), QStringLiteral("SOCKS"),
              QStringLiteral("Reverse SOCKS")}},
            {pane->listenChoice(),
             "Listens on this computer",
             {pane->listenSegment(EntryDetail::Listen::loopback),
              pane->listenSegment(EntryDetail::Listen::all),
              pane->listenSegment(EntryDetail::Listen::address)},
             {QStringLiteral("Loopback"), QStringLiteral("All addresses"),
              QStringLiteral("One address")}},
            {pane->loginChoice(),
             "Login",
             {pane->loginSegment(Login::key), pane->loginSegment(Login::ssh)},
             {QStringLiteral("Key"), QStringLiteral("My SSH setup")}},
        };
        for (const auto& g : groups) {
            SCOPED_TRACE(g.name);
            QAccessibleInterface* group =
                QAccessible::queryAccessibleInterface(g.choice->segments());
            EXPECT_EQ(group->role(), QAccessible::Grouping);
            EXPECT_EQ(group->text(QAccessible::Name), Language::say(QString::fromLatin1(g.name)));
            // The number of children has to match before they are gone through by index, and it
            // also shows that nothing else is announced as part of the group.
            ASSERT_EQ(group->childCount(), g.segments.size());
            for (qsizetype i = 0; i < g.segments.size(); ++i) {
                QAccessibleInterface* radio =
                    QAccessible::queryAccessibleInterface(g.segments.at(i));
                EXPECT_EQ(radio->role(), QAccessible::RadioButton) << i;
                EXPECT_EQ(radio->text(QAccessible::Name), Language::say(g.texts.at(i)));
                EXPECT_TRUE(radio->state().checkable);
                // The listen choice stands on its third segment, index 2, because of the click at
                // the start; the other two groups are on their first.
                EXPECT_EQ(radio->state().checked, i == (g.choice == pane->listenChoice() ? 2 : 0))
                    << i;
                // The group must list its segments in reading order, since that is the order in
                // which a screen reader walks them.
                EXPECT_EQ(group->indexOfChild(radio), i);
            }
        }
    }
    // Back to English before the rest of the test.
    Language::use(std::nullopt);

    // Pressed through the screen reader, a choice writes the draft.
    QAccessibleInterface* reverse =
        QAccessible::queryAccessibleInterface(pane->directionSegment(Direction::reverse));
    // Uses the accessibility action and not a mouse event, so this is a second way into the same
    // code. It must reach the draft, not just change how the segment looks.
    reverse->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(model->draft(id).direction, Direction::reverse);
    EXPECT_TRUE(reverse->state().checked);
    QAccessibleInterface* all =
        QAccessible::queryAccessibleInterface(pane->listenSegment(EntryDetail::Listen::all));
    all->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(model->draft(id).listen, QStringLiteral("all"));
    QAccessibleInterface* ssh =
        QAccessible::queryAccessibleInterface(pane->loginSegment(Login::ssh));
    ssh->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(model->draft(id).login, Login::ssh);
}

// Up and Down step through the choices in order, Left and Right along the
// reading direction; neither goes past the ends.
TEST_F(EntryDetailTest, arrowsMoveThroughTheChoicesInOrder)
{
    const QUuid id = stored();
    open(id);
    // Reads the model and not the buttons, so a key that moved the check mark without writing the
    // draft would fail.
    const auto chosen = [&] { return model->draft(id).direction; };
    // In a right-to-left layout forward stands on the right, so Left leads on to reverse and Right
    // leads back. Up and Down do not depend on the layout. Where from and to are equal, the key
    // was pressed at an end and must not wrap round.
    const struct {
        Qt::LayoutDirection layout;
        Direction from;
        Qt::Key key;
        Direction to;
    } cases[] = {
        {Qt::LeftToRight, Direction::forward, Qt::Key_Right, Direction::reverse},
        {Qt::LeftToRight, Direction::reverse, Qt::Key_Right, Direction::socks},
        {Qt::LeftToRight, Direction::socks, Qt::Key_Left, Direction::reverse},
        {Qt::LeftToRight, Direction::socks, Qt::Key_Down, Direction::reverseSocks},
        {Qt::LeftToRight, Direction::reverseSocks, Qt::Key_Down, Direction::reverseSocks},
        {Qt::LeftToRight, Direction::reverseSocks, Qt::Key_Up, Direction::socks},
        {Qt::LeftToRight, Direction::forward, Qt::Key_Up, Direction::forward},
        {Qt::LeftToRight, Direction::forward, Qt::Key_Left, Direction::forward},
        {Qt::RightToLeft, Direction::forward, Qt::Key_Left, Direction::reverse},
        {Qt::RightToLeft, Direction::reverse, Qt::Key_Right, Direction::forward},
        {Qt::RightToLeft, Direction::socks, Qt::Key_Down, Direction::reverseSocks},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << nameOf(c.from) << " key " << c.key << " rtl "
                                        << (c.layout == Qt::RightToLeft));
        pane->setLayoutDirection(c.layout);
        // Each case sets its own starting direction with a click, so the cases do not depend on
        // what the one before left behind.
        QTest::mouseClick(pane->directionSegment(c.from), Qt::LeftButton);
        ASSERT_EQ(chosen(), c.from);
        QTest::keyClick(pane->directionSegment(c.from), c.key);
        EXPECT_EQ(chosen(), c.to);
        // The focus has to move with the choice, because the next arrow key goes to whichever
        // segment has it. At an end it stays where it was.
        EXPECT_TRUE(pane->directionSegment(c.to)->hasFocus());
    }

    // The listen choice the same way.
    pane->setLayoutDirection(Qt::LeftToRight);
    QAbstractButton* loopback = pane->listenSegment(EntryDetail::Listen::loopback);
    loopback->setFocus(Qt::TabFocusReason);
    QTest::keyClick(loopback, Qt::Key_Right);
    EXPECT_EQ(model->draft(id).listen, QStringLiteral("all"));
    EXPECT_TRUE(pane->listenSegment(EntryDetail::Listen::all)->hasFocus());
    QTest::keyClick(pane->listenSegment(EntryDetail::Listen::all), Qt::Key_Left);
    // Loopback is stored as an empty text, so the "all" from the step before has to be cleared and
    // not left in the draft.
    EXPECT_EQ(model->draft(id).listen, QString());
    EXPECT_TRUE(loopback->hasFocus());

    // And the login choice, both ways round.
    const struct {
        Qt::LayoutDirection layout;
        Login from;
        Qt::Key key;
        Login to;
    } logins[] = {
        {Qt::LeftToRight, Login::key, Qt::Key_Right, Login::ssh},
        {Qt::LeftToRight, Login::ssh, Qt::Key_Left, Login::key},
        {Qt::LeftToRight, Login::key, Qt::Key_Down, Login::ssh},
        {Qt::LeftToRight, Login::ssh, Qt::Key_Down, Login::ssh},
        {Qt::RightToLeft, Login::key, Qt::Key_Left, Login::ssh},
        {Qt::RightToLeft, Login::ssh, Qt::Key_Right, Login::key},
    };
    for (const auto& c : logins) {
        SCOPED_TRACE(testing::Message()
                     << "key " << c.key << " rtl " << (c.layout == Qt::RightToLeft));
        pane->setLayoutDirection(c.layout);
        QTest::mouseClick(pane->loginSegment(c.from), Qt::LeftButton);
        ASSERT_EQ(model->draft(id).login, c.from);
        QTest::keyClick(pane->loginSegment(c.from), c.key);
        EXPECT_EQ(model->draft(id).login, c.to);
        EXPECT_TRUE(pane->loginSegment(c.to)->hasFocus());
    }
}

TEST_F(EntryDetailTest, rightToLeftMirrorsThePortsRowAndTheDirection)
{
    const QUuid id = stored();
    open(id, QSize(720, 760));
    pane->setLayoutDirection(Qt::RightToLeft);
    QCoreApplication::processEvents();
    QWidget* row = pane->portsRow();
    InputField* local = pane->field(Field::localPort);
    InputField* remote = pane->field(Field::remotePort);
    DirectionChooser* chooser = pane->directionChooser();
    QAbstractButton* forward = pane->directionSegment(Direction::forward);
    QAbstractButton* reverse = pane->directionSegment(Direction::reverse);
    QAbstractButton* socks = pane->directionSegment(Direction::socks);

    // The chooser at the right edge, then the local port, then the remote port.
    ASSERT_EQ(pane->portsLayout()->lineOf(remote), 0);
    EXPECT_EQ(chooser->geometry().right(), row->width() - 1);
    // The mirror image of the usual check: the local port ends 12 before the chooser begins, since
    // the chooser now comes first from the right.
    EXPECT_EQ(local->geometry().right() + 1 + 12, chooser->x());
    EXPECT_EQ(remote->geometry().right() + 1 + 12, local->x());
    EXPECT_GT(forward->x(), reverse->x()) << "forward comes first, on the right";
    EXPECT_GT(reverse->x(), socks->x());
    EXPECT_GT(socks->x(), pane->directionSegment(Direction::reverseSocks)->x());
    // The outer corners are the rounded ones: forward's on the right,
    // reverse SOCKS's on the left; the sides they share are drawn once.
    const QString style = chooser->segments()->styleSheet();
    // The corners are read from the style sheet's text, one segment's rules at a time, and not
    // from a drawn picture.
    const QString first = rulesOf(style, QStringLiteral("forward"));
    const QString last = rulesOf(style, QStringLiteral("reverseSocks"));
    EXPECT_TRUE(first.contains(QStringLiteral("border-top-right-radius"))) << first.toStdString();
    EXPECT_TRUE(first.contains(QStringLiteral("border-bottom-right-radius")));
    // Forward's left side touches reverse. Leaving that border out on one of the two keeps the
    // shared edge from being drawn twice.
    EXPECT_TRUE(first.contains(QStringLiteral("border-left: none")));
    EXPECT_TRUE(last.contains(QStringLiteral("border-top-left-radius"))) << last.toStdString();
    EXPECT_FALSE(last.contains(QStringLiteral("none"))) << "the last one closes the outline";
    // A segment in the middle has neighbours on both sides, so it has no rounded corner in either
    // layout.
    EXPECT_FALSE(rulesOf(style, QStringLiteral("reverse")).contains(QStringLiteral("radius")));
    // The labels above the fields keep to the right as well.
    EXPECT_EQ(local->label()->geometry().right(), local->width() - 1);
    screenshot(*pane, QStringLiteral("entry-detail-rtl"));

    // Narrowest: every line starts at the right edge.
    pane->resize(459, 760);
    QCoreApplication::processEvents();
    // Needs at least two lines, so that a line other than the first is there to be checked; the
    // listen choice is the part looked at for that.
    ASSERT_GE(pane->portsLayout()->lineCount(), 2);
    EXPECT_EQ(chooser->geometry().right(), row->width() - 1);
    EXPECT_EQ(pane->listenChoice()->geometry().right(), row->width() - 1);
    // The login choice, on the name's line, goes to its far (left) end,
    // "Key" first on the right.
    EXPECT_EQ(pane->loginChoice()->mapTo(pane.get(), QPoint()).x(),
              row->mapTo(pane.get(), QPoint()).x());
    // The order inside the choice is mirrored separately from its place in the row, so both are
    // checked.
    EXPECT_GT(pane->loginSegment(Login::key)->x(), pane->loginSegment(Login::ssh)->x());

    // And back: left to right again, corners too.
    pane->resize(720, 760);
    pane->setLayoutDirection(Qt::LeftToRight);
    QCoreApplication::processEvents();
    // Going back on the same pane shows that positions and corners are worked out again at each
    // change of layout and not just when the pane is built.
    EXPECT_EQ(chooser->x(), 0);
    EXPECT_LT(forward->x(), reverse->x());
    EXPECT_TRUE(rulesOf(chooser->segments()->styleSheet(), QStringLiteral("forward"))
                    .contains(QStringLiteral("border-top-left-radius")));
}

} // namespace

// ---- login ----

namespace {

QString isolated(const QString& text)
{
    // U+2068 (first strong isolate) and U+2069 (pop directional isolate) keep a path or host name
    // in its own direction inside text that runs the other way. The pane's texts contain these
    // invisible marks, so the expected ones must too.
    return QChar(0x2068) + text + QChar(0x2069);
}

// The pane over a user's ssh setup that the real ssh -G reads.
class EntryDetailLoginTest : public EntryDetailTest {
protected:
    // Null both while there is no result for the entry and when the result is a failure, so
    // waiting for non-null means waiting for a successful reading. The tests do no more than
    // compare the pointer with null.
    const Route* route(const QUuid& id) const
    {
        const auto found = model->loginSources().constFind(id);
        return found == model->loginSources().cend() ? nullptr : std::get_if<Route>(&*found);
    }
    bool shown(QWidget* widget) const { return widget->isVisibleTo(pane.get()); }
    void choose(Login login) { QTest::mouseClick(pane->loginSegment(login), Qt::LeftButton); }

    // Uses the home folder of the base fixture, which exists by then because base classes are
    // constructed before a derived class's members.
    SSHSetupFixture setup{home.root() + QStringLiteral("/ssh_config"), home.root()};
};

TEST_F(EntryDetailLoginTest, theChoiceSwapsTheKeyForWhereTheLoginComesFrom)
{
    const QUuid id = stored();
    open(id);
    // A copy from before any edit. It serves at the end to show that switching there and back
    // leaves the draft as it was.
    const Entry saved = *model->entry(id);
    SegmentedChoice* login = pane->loginChoice();
    KeySection* key = pane->keySection();
    LoginSourceSection* source = pane->loginSource();
    const QString fingerprint = key->fingerprint()->fullText();
    // Two empty fingerprints would be equal as well, so the comparison at the end needs this one
    // to hold something.
    ASSERT_FALSE(fingerprint.isEmpty());
    EXPECT_EQ(login->label()->text(), QStringLiteral("LOGIN"));
    EXPECT_EQ(pane->loginSegment(Login::key)->text(), QStringLiteral("Key"));
    EXPECT_EQ(pane->loginSegment(Login::ssh)->text(), QStringLiteral("My SSH setup"));
    EXPECT_TRUE(pane->loginSegment(Login::key)->isChecked());
    EXPECT_TRUE(shown(key));
    EXPECT_FALSE(shown(source));
    // On the name's line, at its end, so the form grows no taller.
    QWidget* nameField = pane->field(Draft::Field::name);
    EXPECT_EQ(login->mapTo(pane.get(), QPoint()).y(), nameField->mapTo(pane.get(), QPoint()).y());
    // Left edge plus width is the choice's right edge, and it has to meet the right edge of the
    // ports row, both in the pane's coordinates.
    EXPECT_EQ(login->mapTo(pane.get(), QPoint()).x() + login->width(),
              pane->portsRow()->mapTo(pane.get(), QPoint()).x() + pane->portsRow()->width());
    // Taken while the key section is on show; the other section must later appear at the same
    // height.
    const int keyTop = key->y();

    choose(Login::ssh);
    EXPECT_EQ(model->draft(id).login, Login::ssh);
    EXPECT_TRUE(pane->loginSegment(Login::ssh)->isChecked());
    EXPECT_FALSE(pane->loginSegment(Login::key)->isChecked());
    EXPECT_TRUE(model->isDirty(id));
    EXPECT_TRUE(pane->saveButton()->isEnabled());
    EXPECT_EQ(pane->saveButton()->look(), Button::Look::primary);
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown(key));
    EXPECT_TRUE(shown(source));
    EXPECT_EQ(source->y(), keyTop) << "in the key section's place";

    // What the real ssh -G made of the fixture's configuration, with the
    // entry's own user.
    ASSERT_TRUE(waitFor([&] { return route(id) != nullptr; }));
    using Row = LoginSourceSection::Row;
    // The user is the entry's own, while the host and port come from the configuration: the
    // entry's server is db.example.com and the row names db.internal.example with port 2200.
    EXPECT_EQ(source->value(Row::connectsTo)->text(),
              isolated(QStringLiteral("deploy")) + QStringLiteral(" at ") +
                  isolated(QStringLiteral("db.internal.example")) + QStringLiteral(", port 2200"));
    // One key to a line, in order. A key file that does not exist is still listed, with a remark
    // after it, so the user can see why it is not used.
    EXPECT_EQ(source->value(Row::keys)->text(), isolated(setup.workKey) + QLatin1Char('\n') +
                                                    isolated(setup.goneKey) +
                                                    QStringLiteral(" - not found"));
    EXPECT_EQ(source->value(Row::certificates)->text(), isolated(setup.extraCertificate) +
                                                            QLatin1Char('\n') +
                                                            isolated(setup.workCertificate));
    EXPECT_EQ(source->value(Row::agent)->text(), isolated(setup.agent));
    EXPECT_TRUE(shown(source->value(Row::jumpHost)));
    // Choosing the ssh login must not clear the key in the draft, or there would be nothing to
    // return to before a save.
    EXPECT_EQ(model->draft(id).privateKey, saved.privateKey) << "the draft keeps its key";
    screenshot(*pane, QStringLiteral("entry-detail-ssh-login"));

    // Back to the key: the same key, and nothing left to save.
    choose(Login::key);
    // Compares the whole draft, so the trip to the other login may not have left a trace in any
    // field.
    EXPECT_EQ(model->draft(id), Draft(saved));
    EXPECT_FALSE(model->isDirty(id));
    EXPECT_FALSE(pane->saveButton()->isEnabled());
    EXPECT_TRUE(shown(key));
    EXPECT_FALSE(shown(source));
    EXPECT_EQ(key->fingerprint()->fullText(), fingerprint);
}

TEST_F(EntryDetailLoginTest, savingAnSshLoginStoresNoKey)
{
    const QUuid id = stored();
    open(id);
    choose(Login::ssh);
    pressSaveKeys();
    ASSERT_EQ(model->entry(id)->login, Login::ssh);
    // Saving is the step that drops the key: until then the draft keeps it, and afterwards the
    // entry has none.
    EXPECT_TRUE(model->entry(id)->privateKey.isEmpty());
    EXPECT_FALSE(model->isDirty(id));
    EXPECT_FALSE(pane->saveButton()->isEnabled());
    // As written to the disk.
    const QList<Entry> onDisk = Store(home.dataHome() + QStringLiteral("/Corvane"), key)
                                    .load(QStringLiteral("entries"), QList<Entry>());
    ASSERT_EQ(onDisk.size(), 1);
    EXPECT_EQ(onDisk.first().login, Login::ssh);
    EXPECT_TRUE(onDisk.first().privateKey.isEmpty());

    // A pane opened on it shows the choice as saved.
    open(id);
    EXPECT_TRUE(pane->loginSegment(Login::ssh)->isChecked());
    EXPECT_TRUE(shown(pane->loginSource()));
    EXPECT_FALSE(shown(pane->keySection()));

    // Back to a key: there is none now, and the section says so.
    choose(Login::key);
    // The login now differs from the saved one, so this counts as an edit, unlike the switch back
    // in the test before, where the entry had been saved with its key.
    EXPECT_TRUE(model->isDirty(id));
    EXPECT_TRUE(shown(pane->keySection()));
    EXPECT_TRUE(shown(pane->keySection()->missing()));
    // With no key there is nothing to copy, so the button is disabled although the section is on
    // show again.
    EXPECT_FALSE(pane->keySection()->copyButton()->isEnabled());
}

// Wherever the key's line or its buttons are offered, an ssh login has none:
// the pane's buttons, the Tab order, the delete warning (unless a saved key
// still goes with the entry).
TEST_F(EntryDetailLoginTest, noKeyLineOrKeyButtonsForAnSshLogin)
{
    Entry savedSsh = complete(QStringLiteral("db.example.com"));
    savedSsh.login = Login::ssh;
    savedSsh.privateKey.clear();
    const Entry keyed = complete(QStringLiteral("env.example.com"));
    make({savedSsh, keyed});
    // keyGoes is about the saved entry and not the draft. In the second case the login is switched
    // but not saved, so deleting still takes the stored key away and the warning has to appear.
    const struct {
        const char* name;
        QUuid id;
        bool switchInDraft;
        bool keyGoes;
    } cases[] = {
        {"saved with an ssh login", savedSsh.id, false, false},
        {"switched in the draft, its saved key still there", keyed.id, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.id);
        if (c.switchInDraft)
            choose(Login::ssh);
        ASSERT_EQ(model->draft(c.id).login, Login::ssh);
        const QStringList keyTexts{QStringLiteral("Paste key"), QStringLiteral("Copy public key")};
        // Goes through all buttons in the pane by their text and not through the known accessors,
        // so a key button offered elsewhere would be found too.
        for (QAbstractButton* b : pane->findChildren<QAbstractButton*>()) {
            if (shown(b)) {
                EXPECT_FALSE(keyTexts.contains(b->text())) << b->text().toStdString();
            }
        }
        // Tab goes from the choice beside the name on to the server, in the
        // order the window chains.
        QWidget* previous = nullptr;
        // Builds the Tab chain from the pane's own list, each widget linked to the one before it.
        // Widgets that Tab does not stop at are left out, so they do not become links in the
        // chain.
        for (QWidget* next : pane->focusOrder()) {
            if (!(next->focusPolicy() & Qt::TabFocus))
                continue;
            if (previous)
                QWidget::setTabOrder(previous, next);
            previous = next;
        }
        pane->loginSegment(Login::ssh)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(pane->loginSegment(Login::ssh), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), pane->field(Draft::Field::server)->lineEdit());

        QTest::mouseClick(pane->deleteButton(), Qt::LeftButton);
        ASSERT_TRUE(pane->isDeleteArmed());
        // One press arms the deletion and no more, so the entry stays. The button is armed in both
        // cases; what differs is whether the warning about the key comes with it.
        EXPECT_EQ(shown(pane->deleteWarning()), c.keyGoes);
    }
}

TEST_F(EntryDetailLoginTest, aScreenReaderHearsWhereTheLoginComesFromWithTheChoice)
{
    const QUuid id = stored();
    open(id);
    QAccessibleInterface* group =
        QAccessible::queryAccessibleInterface(pane->loginChoice()->segments());
    // Looked at before the switch, so the text found later must have come from choosing the ssh
    // login.
    EXPECT_TRUE(group->text(QAccessible::Description).isEmpty()) << "a key login says nothing more";

    QAccessibleInterface* ssh =
        QAccessible::queryAccessibleInterface(pane->loginSegment(Login::ssh));
    ssh->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(model->draft(id).login, Login::ssh);
    ASSERT_TRUE(waitFor([&] { return route(id) != nullptr; }));
    // The description repeats the section's leading sentence, so someone on the choice hears it
    // without going to the section.
    EXPECT_EQ(group->text(QAccessible::Description), pane->loginSource()->lead()->text());
    EXPECT_TRUE(group->text(QAccessible::Description).contains(QStringLiteral("db.example.com")));

    // ssh's refusal is heard there too.
    type(Field::server, QStringLiteral("broken.example.com"));
    // The earlier result may still be there while the new name is typed and read, so it waits for
    // a result of the failure kind and not for just any. contains() comes first because value() on
    // a missing id would return a default.
    ASSERT_TRUE(waitFor([&] {
        return model->loginSources().contains(id) &&
               std::holds_alternative<SSHConfig::Failure>(model->loginSources().value(id));
    }));
    const QString failure =
        std::get<SSHConfig::Failure>(model->loginSources().value(id)).phrase().text();
    // The failure is expected at the end; the description may have a leading text before it, so
    // the whole is not compared.
    EXPECT_TRUE(group->text(QAccessible::Description).endsWith(failure))
        << group->text(QAccessible::Description).toStdString();

    // The rows are static text a screen reader walks, captions first.
    QAccessibleInterface* caption = QAccessible::queryAccessibleInterface(
        pane->loginSource()->caption(LoginSourceSection::Row::keys));
    EXPECT_EQ(caption->role(), QAccessible::StaticText);
}

TEST_F(EntryDetailLoginTest, anEntryFromANewerVersionShowsNoLogin)
{
    Entry newer;
    newer.id = QUuid::createUuid();
    newer.server = QStringLiteral("mesh.example.com");
    // The login "ssh" is one this version knows; the unknown direction alone makes the entry
    // foreign.
    newer.foreign = QJsonObject{{QStringLiteral("id"), newer.id.toString(QUuid::WithoutBraces)},
                                {QStringLiteral("server"), newer.server},
                                {QStringLiteral("login"), QStringLiteral("ssh")},
                                {QStringLiteral("direction"), QStringLiteral("meshRelay")}};
    make({newer});
    ASSERT_TRUE(model->entry(newer.id)->isForeign());
    open(newer.id);
    // Although the login value could be read, no part of it is shown: neither the choice nor
    // either of the two sections it switches between.
    EXPECT_FALSE(shown(pane->loginChoice()));
    EXPECT_FALSE(shown(pane->keySection()));
    EXPECT_FALSE(shown(pane->loginSource()));
}

} // namespace
