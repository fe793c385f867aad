// The detail pane on real widgets: typing into the draft, the save button's
// looks and shortcut, the actions by state, delete with its arming, the
// notice, the two arrangements of the ports row, and the activity line.
#include "views/EntryDetail.h"

#include "views/ActivitySection.h"
#include "views/Banner.h"
#include "views/Button.h"
#include "views/DirectionChooser.h"
#include "views/FieldLabel.h"
#include "views/InputField.h"
#include "views/Theme.h"
#include "views/ViewTest.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

using Field = Draft::Field;
const Field allFields[] = {Field::server, Field::sshPort, Field::user, Field::localPort,
                           Field::remotePort};

const char* nameOf(Field field)
{
    switch (field) {
    case Field::server:
        return "server";
    case Field::sshPort:
        return "sshPort";
    case Field::user:
        return "user";
    case Field::localPort:
        return "localPort";
    case Field::remotePort:
        break;
    }
    return "remotePort";
}

QString& textOf(Draft& draft, Field field)
{
    switch (field) {
    case Field::server:
        return draft.server;
    case Field::sshPort:
        return draft.sshPort;
    case Field::user:
        return draft.user;
    case Field::localPort:
        return draft.localPort;
    case Field::remotePort:
        break;
    }
    return draft.remotePort;
}

class EntryDetailTest : public ViewTest {
protected:
    void TearDown() override
    {
        pane.reset();
        ViewTest::TearDown();
    }

    // A model holding one complete entry, shown in an active pane.
    QUuid stored()
    {
        const Entry e = complete();
        make({e});
        return e.id;
    }

    EntryDetail& open(const QUuid& id, QSize size = QSize(720, 760))
    {
        pane = std::make_unique<EntryDetail>(*model, id);
        pane->resize(size);
        pane->show();
        pane->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(pane.get()));
        return *pane;
    }

    // Replaces the field's text by typing, key by key.
    void type(Field field, const QString& text)
    {
        QLineEdit* edit = pane->field(field)->lineEdit();
        edit->setFocus();
        edit->selectAll();
        if (text.isEmpty())
            QTest::keyClick(edit, Qt::Key_Backspace);
        else
            QTest::keyClicks(edit, text);
    }

    void pressSaveKeys() { QTest::keyClick(pane.get(), Qt::Key_S, Qt::ControlModifier); }

    // The action buttons on show, left to right.
    QStringList shownActions() const
    {
        QList<Button*> shown;
        for (Button* b : {pane->connectButton(), pane->disconnectButton(), pane->deleteButton()}) {
            if (b->isVisibleTo(pane.get()))
                shown.append(b);
        }
        std::sort(shown.begin(), shown.end(), [](Button* a, Button* b) { return a->x() < b->x(); });
        QStringList texts;
        for (Button* b : shown)
            texts << b->text();
        return texts;
    }

    std::unique_ptr<EntryDetail> pane;
};

// ---- fields ----

TEST_F(EntryDetailTest, fieldsShowTheDraftWithLabelsAndPrompts)
{
    const QUuid id = stored();
    open(id);
    const Draft draft = model->draft(id);
    const struct {
        Field field;
        QString label;
        QString text;
        QString prompt;
    } cases[] = {
        {Field::server, QStringLiteral("SERVER"), draft.server, QString()},
        {Field::sshPort, QStringLiteral("SSH PORT"), draft.sshPort, QStringLiteral("22")},
        {Field::user, QStringLiteral("USER"), draft.user, QStringLiteral("username")},
        {Field::localPort, QStringLiteral("LOCAL PORT"), draft.localPort, QStringLiteral("8080")},
        {Field::remotePort, QStringLiteral("REMOTE PORT"), draft.remotePort,
         QStringLiteral("8080")},
    };
    for (const auto& c : cases) {
        InputField* input = pane->field(c.field);
        EXPECT_EQ(input->label()->text(), c.label) << nameOf(c.field);
        EXPECT_EQ(input->text(), c.text) << nameOf(c.field);
        EXPECT_FALSE(input->isBad()) << nameOf(c.field) << ": a saved entry has no problems";
        if (!c.prompt.isEmpty()) {
            EXPECT_EQ(input->lineEdit()->placeholderText(), c.prompt) << nameOf(c.field);
        }
    }
    EXPECT_TRUE(pane->field(Field::server)
                    ->lineEdit()
                    ->placeholderText()
                    .endsWith(QStringLiteral(".example.com")));
    EXPECT_FALSE(model->isDirty(id));
}

TEST_F(EntryDetailTest, typingWritesTheDraftAndMarksExactlyTheProblems)
{
    const QUuid id = stored();
    open(id);
    Draft saved = model->draft(id);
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
    };
    for (const auto& c : cases) {
        type(c.field, c.text);
        QLineEdit* edit = pane->field(c.field)->lineEdit();
        // Each keystroke went into the model; the field kept its cursor.
        Draft expected = saved;
        textOf(expected, c.field) = c.text;
        EXPECT_EQ(model->draft(id), expected) << nameOf(c.field) << " " << c.text.toStdString();
        EXPECT_EQ(edit->cursorPosition(), c.text.size()) << nameOf(c.field);
        EXPECT_TRUE(edit->hasFocus()) << nameOf(c.field);
        ASSERT_EQ(model->draft(id).problems(), c.bad);
        for (Field f : allFields) {
            EXPECT_EQ(pane->field(f)->isBad(), c.bad.contains(f))
                << nameOf(f) << " after typing " << c.text.toStdString();
            EXPECT_EQ(pane->field(f)->outline(), c.bad.contains(f) ? Theme::red() : Theme::line());
        }
        // Back to the saved text, so that the next case starts clean.
        model->setDraft(id, saved);
        EXPECT_EQ(edit->text(), textOf(saved, c.field));
    }
}

TEST_F(EntryDetailTest, fieldWidthsAndTheStretchingServer)
{
    const QUuid id = stored();
    open(id, QSize(720, 760));
    const struct {
        Field field;
        int width;
    } fixed[] = {{Field::sshPort, 80},
                 {Field::user, 150},
                 {Field::localPort, 110},
                 {Field::remotePort, 110}};
    for (const auto& c : fixed)
        EXPECT_EQ(pane->field(c.field)->lineEdit()->width(), c.width) << nameOf(c.field);

    InputField* server = pane->field(Field::server);
    InputField* sshPort = pane->field(Field::sshPort);
    EXPECT_EQ(server->geometry().right() + 1 + 12, sshPort->x()) << "spacing 12";
    const int before = server->lineEdit()->width();
    pane->resize(920, 760);
    QCoreApplication::processEvents();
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
    EXPECT_EQ(pane->directionChooser()->label()->text(), QStringLiteral("DIRECTION"));
    EXPECT_EQ(forward->text(), QStringLiteral("Forward"));
    EXPECT_EQ(reverse->text(), QStringLiteral("Reverse"));
    EXPECT_LT(forward->x(), reverse->x());
    EXPECT_TRUE(forward->isChecked());
    EXPECT_GE(pane->directionChooser()->width(), 170);

    QTest::mouseClick(reverse, Qt::LeftButton);
    EXPECT_EQ(model->draft(id).direction, Direction::reverse);
    EXPECT_TRUE(model->isDirty(id));
    EXPECT_TRUE(reverse->isChecked());
    EXPECT_FALSE(forward->isChecked());

    // The draft drives the control, not the other way round.
    Draft back = model->draft(id);
    back.direction = Direction::forward;
    model->setDraft(id, back);
    EXPECT_TRUE(forward->isChecked());
    EXPECT_FALSE(model->isDirty(id));
}

// ---- save ----

TEST_F(EntryDetailTest, saveLooksFollowTheDraft)
{
    const QUuid id = stored();
    open(id);
    Button* save = pane->saveButton();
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
    expectLook("dirty with a problem", Button::Look::primary, false);
    type(Field::sshPort, QString());
    type(Field::user, QStringLiteral("deploy"));
    expectLook("typed back to the saved entry", Button::Look::outline, false);
}

TEST_F(EntryDetailTest, ctrlSSavesOnlyWhileSaveIsEnabled)
{
    const QUuid id = stored();
    open(id);
    const Entry before = *model->entry(id);

    pressSaveKeys();
    EXPECT_EQ(*model->entry(id), before) << "nothing to save";
    EXPECT_FALSE(model->notice().has_value());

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
    ASSERT_TRUE(QDir(folder).removeRecursively());
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const auto failSave = [&] {
        type(Field::user, model->draft(id).user + QStringLiteral("x"));
        QTest::mouseClick(pane->saveButton(), Qt::LeftButton);
        ASSERT_TRUE(model->notice().has_value());
        EXPECT_TRUE(pane->notice()->isVisibleTo(pane.get()));
        EXPECT_EQ(pane->notice()->text(), model->notice()->text());
        EXPECT_TRUE(pane->notice()->text().startsWith(QStringLiteral("Corvane could not save")));
        EXPECT_EQ(pane->notice()->palette().color(QPalette::WindowText), Theme::red());
        EXPECT_EQ(pane->notice()->font().pixelSize(), Theme::small().pixelSize());
        EXPECT_TRUE(pane->notice()->wordWrap());
        // Below the activity line.
        EXPECT_GT(pane->notice()->y(), pane->activitySection()->y());
    };

    failSave();
    type(Field::server, QStringLiteral("other.example.com"));
    EXPECT_FALSE(model->notice().has_value());
    EXPECT_FALSE(pane->notice()->isVisibleTo(pane.get()));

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
    const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(60);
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
    EXPECT_FALSE(model->state(id).is(TunnelState::Case::off)) << "Connect starts the runner";
    ASSERT_NE(model->runner(id), nullptr);
    EXPECT_TRUE(model->runner(id)->wanted());

    setState(id, TunnelState::connected());
    QTest::mouseClick(pane->disconnectButton(), Qt::LeftButton);
    EXPECT_TRUE(model->state(id).is(TunnelState::Case::off));
    EXPECT_FALSE(model->runner(id)->wanted());

    setState(id, TunnelState::failed(Phrase::said(QStringLiteral("refused"))));
    QTest::mouseClick(pane->connectButton(), Qt::LeftButton);
    EXPECT_FALSE(model->state(id).is(TunnelState::Case::failed)) << "Connect again";
    EXPECT_TRUE(model->runner(id)->wanted());

    setState(id, TunnelState::failed(Phrase::said(QStringLiteral("refused"))));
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
    ASSERT_TRUE(waitFor([&] { return !pane->isDeleteArmed(); }, 10000));
    EXPECT_GE(since.elapsed(), EntryDetail::deleteArmedMs - 5);
    EXPECT_EQ(pane->deleteButton()->text(), QStringLiteral("Delete"));
    EXPECT_FALSE(pane->deleteWarning()->isVisibleTo(pane.get()));
    EXPECT_TRUE(model->entry(id).has_value()) << "nothing was deleted";

    // A later arming starts its own wait, and a second press within it deletes.
    QTest::mouseClick(pane->deleteButton(), Qt::LeftButton);
    EXPECT_TRUE(pane->isDeleteArmed());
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
    ASSERT_TRUE(pane->isDeleteArmed());

    open(second.id);
    EXPECT_FALSE(pane->isDeleteArmed());
    EXPECT_EQ(pane->deleteButton()->text(), QStringLiteral("Delete"));
    QTest::mouseClick(pane->deleteButton(), Qt::LeftButton);
    EXPECT_TRUE(model->entry(second.id).has_value()) << "one press only arms";
    EXPECT_TRUE(model->entry(first.id).has_value());
}

// ---- layout ----

TEST_F(EntryDetailTest, portsRowIsNarrowOnlyWhenTheWideRowDoesNotFit)
{
    const QUuid id = stored();
    open(id, QSize(720, 760));
    InputField* local = pane->field(Field::localPort);
    InputField* remote = pane->field(Field::remotePort);
    DirectionChooser* chooser = pane->directionChooser();
    const auto expectWide = [&](const char* name) {
        EXPECT_FALSE(pane->usesNarrowPorts()) << name;
        EXPECT_EQ(chooser->y(), local->y()) << name;
        EXPECT_EQ(remote->y(), local->y()) << name;
        EXPECT_EQ(chooser->x(), local->geometry().right() + 1 + 12) << name;
        EXPECT_EQ(remote->x(), chooser->geometry().right() + 1 + 12) << name;
    };
    const auto expectNarrow = [&](const char* name) {
        EXPECT_TRUE(pane->usesNarrowPorts()) << name;
        EXPECT_EQ(remote->y(), local->y()) << name;
        EXPECT_EQ(remote->x(), local->geometry().right() + 1 + 12) << name;
        EXPECT_EQ(chooser->x(), local->x()) << name;
        EXPECT_EQ(chooser->y(), local->geometry().bottom() + 1 + 16) << name;
        // Nothing sticks out of the pane.
        EXPECT_LE(pane->scrollArea()->widget()->width(), pane->scrollArea()->viewport()->width())
            << name;
        EXPECT_LT(chooser->geometry().bottom(), pane->activitySection()->y()) << name;
    };
    expectWide("wide pane");

    // Just wide enough, then one point less.
    const int wide = local->width() + 12 + chooser->width() + 12 + remote->width();
    const int chrome = pane->width() - pane->portsRow()->width();
    pane->resize(wide + chrome, 760);
    QCoreApplication::processEvents();
    expectWide("exactly fitting");
    pane->resize(wide + chrome - 1, 760);
    QCoreApplication::processEvents();
    expectNarrow("one point short");

    pane->resize(380, 760);
    QCoreApplication::processEvents();
    expectNarrow("narrow pane");
    screenshot(*pane, QStringLiteral("entry-detail-narrow"));

    pane->resize(720, 760);
    QCoreApplication::processEvents();
    expectWide("wide again");
}

TEST_F(EntryDetailTest, bannerLeadsThePaneAndTakesNoRoomWhenQuiet)
{
    const QUuid id = stored();
    open(id, QSize(720, 820));
    InputField* server = pane->field(Field::server);
    EXPECT_TRUE(pane->banner()->isHidden());
    EXPECT_EQ(server->y(), 20) << "the padding only";

    setState(id, TunnelState::reconnecting(
                     2, QDateTime::currentDateTimeUtc().addSecs(75),
                     Phrase::said(QStringLiteral("ssh: connect to host db.example.com port 22: "
                                                 "Connection refused"))));
    QCoreApplication::processEvents();
    EXPECT_FALSE(pane->banner()->isHidden());
    EXPECT_EQ(pane->banner()->y(), 20);
    EXPECT_EQ(server->y(), pane->banner()->geometry().bottom() + 1 + 16);
    EXPECT_EQ(pane->banner()->width(), server->parentWidget()->width() - 40)
        << "the box spans the pane";
    screenshot(*pane, QStringLiteral("entry-detail-reconnecting"));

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
    EXPECT_EQ(server->y(), 20);
}

TEST_F(EntryDetailTest, followsTheInterfaceLanguage)
{
    const QUuid id = stored();
    open(id);
    ASSERT_TRUE(Language::use(QStringLiteral("German")));
    EXPECT_EQ(pane->saveButton()->text(), Language::say(QStringLiteral("Save")));
    EXPECT_EQ(pane->deleteButton()->text(), Language::say(QStringLiteral("Delete")));
    EXPECT_EQ(pane->directionSegment(Direction::reverse)->text(),
              Language::say(QStringLiteral("Reverse")));
    EXPECT_NE(pane->saveButton()->text(), QStringLiteral("Save"));
}

// ---- activity ----

class ActivitySectionTest : public ViewTest {};

TEST_F(ActivitySectionTest, showsTheLineAndRedoesItAtTheTurnOfTheMinute)
{
    const Entry e = complete();
    make({e});
    // Local time, a tenth of a second before midnight: the drop stops being today's.
    const QDateTime evening(QDate(2024, 6, 1), QTime(23, 59, 59, 900));
    auto now = std::make_shared<QDateTime>(evening);
    Activity activity;
    activity.lastUsed = evening.addSecs(-300);
    activity.drops = {evening.addSecs(-30)};
    setActivity(e.id, activity);

    QWidget host;
    auto* section = new ActivitySection(*model, e.id, ViewClock{[now] { return *now; }}, &host);
    host.show();
    EXPECT_EQ(section->label()->text(), QStringLiteral("ACTIVITY"));
    EXPECT_EQ(section->line(), activity.line(evening));
    EXPECT_TRUE(section->minuteTimer().isSingleShot());
    EXPECT_TRUE(section->minuteTimer().isActive());
    EXPECT_EQ(section->minuteTimer().interval(), 100) << "to the next minute, not a minute on";

    const QDateTime midnight = evening.addMSecs(100);
    ASSERT_NE(activity.line(midnight), activity.line(evening));
    *now = midnight;
    ASSERT_TRUE(waitFor([&] { return section->line() == activity.line(midnight); }, 5000))
        << section->line().toStdString();
    EXPECT_TRUE(section->minuteTimer().isActive()) << "armed again";
    EXPECT_EQ(section->minuteTimer().interval(), 60000);
    EXPECT_EQ(section->nextMinute(), midnight.addSecs(60));

    // The model's changes are shown at once.
    Activity busy = activity;
    busy.open = 3;
    setActivity(e.id, busy);
    EXPECT_EQ(section->line(), busy.line(midnight));

    // Off screen the minute is not watched; back on screen the line is current at once.
    const QDateTime nextEvening = evening.addDays(1);
    Activity recent;
    recent.lastUsed = nextEvening.addSecs(-60);
    *now = nextEvening;
    setActivity(e.id, recent);
    host.hide();
    EXPECT_FALSE(section->minuteTimer().isActive());
    const QDateTime later = nextEvening.addSecs(150);
    ASSERT_NE(recent.line(later), section->line());
    *now = later;
    host.show();
    EXPECT_EQ(section->line(), recent.line(later));
    EXPECT_TRUE(section->minuteTimer().isActive());
    EXPECT_EQ(section->nextMinute(), later.addMSecs(30100)) << "the turn of the minute";
}

TEST_F(ActivitySectionTest, anEntryWithoutActivityReadsAsNotUsedYet)
{
    const Entry e = complete();
    make({e});
    QWidget host;
    auto* section = new ActivitySection(*model, e.id, ViewClock{}, &host);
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
    pane->connectButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(pane->connectButton(), Qt::Key_Space);
    ASSERT_FALSE(model->state(id).is(TunnelState::Case::off));
    EXPECT_TRUE(pane->connectButton()->isHidden());
    EXPECT_TRUE(pane->disconnectButton()->hasFocus()) << "not passed on to Delete";

    // A second Space disconnects; it never reaches Delete.
    QTest::keyClick(pane->disconnectButton(), Qt::Key_Space);
    EXPECT_TRUE(model->state(id).is(TunnelState::Case::off));
    EXPECT_TRUE(pane->connectButton()->hasFocus());
    EXPECT_FALSE(pane->isDeleteArmed());
    EXPECT_TRUE(model->entry(id).has_value());

    // Failed shows both: the focus stays where it is.
    QTest::keyClick(pane->connectButton(), Qt::Key_Space);
    setState(id, TunnelState::failed(Phrase::said(QStringLiteral("refused"))));
    EXPECT_TRUE(pane->disconnectButton()->hasFocus());
    EXPECT_EQ(pane->connectButton()->text(), QStringLiteral("Connect again"));
}

TEST_F(EntryDetailTest, fieldsAndDirectionAreNamedForScreenReaders)
{
    const QUuid id = stored();
    open(id);
    const struct {
        Field field;
        const char* name;
    } fields[] = {{Field::server, "Server"},
                  {Field::sshPort, "SSH port"},
                  {Field::user, "User"},
                  {Field::localPort, "Local port"},
                  {Field::remotePort, "Remote port"}};
    const std::optional<QString> languages[] = {std::nullopt, QStringLiteral("German"),
                                                QStringLiteral("Arabic")};
    for (const std::optional<QString>& language : languages) {
        SCOPED_TRACE(language.value_or(QStringLiteral("English")).toStdString());
        Language::use(language);
        pane->render();
        for (const auto& f : fields) {
            SCOPED_TRACE(f.name);
            QAccessibleInterface* edit =
                QAccessible::queryAccessibleInterface(pane->field(f.field)->lineEdit());
            ASSERT_NE(edit, nullptr);
            EXPECT_EQ(edit->role(), QAccessible::EditableText);
            // As written in the language, not in the label's capitals.
            EXPECT_EQ(edit->text(QAccessible::Name), Language::say(QString::fromLatin1(f.name)));
            EXPECT_EQ(pane->field(f.field)->label()->buddy(), pane->field(f.field)->lineEdit());
        }
        QAccessibleInterface* group =
            QAccessible::queryAccessibleInterface(pane->directionChooser()->segments());
        EXPECT_EQ(group->role(), QAccessible::Grouping);
        EXPECT_EQ(group->text(QAccessible::Name), Language::say(QStringLiteral("Direction")));
        ASSERT_EQ(group->childCount(), 2);
        const struct {
            Direction direction;
            const char* name;
        } choices[] = {{Direction::forward, "Forward"}, {Direction::reverse, "Reverse"}};
        for (const auto& c : choices) {
            QAccessibleInterface* radio =
                QAccessible::queryAccessibleInterface(pane->directionSegment(c.direction));
            EXPECT_EQ(radio->role(), QAccessible::RadioButton) << c.name;
            EXPECT_EQ(radio->text(QAccessible::Name), Language::say(QString::fromLatin1(c.name)));
            EXPECT_TRUE(radio->state().checkable);
            EXPECT_EQ(radio->state().checked, c.direction == Direction::forward) << c.name;
            EXPECT_EQ(group->indexOfChild(radio), c.direction == Direction::forward ? 0 : 1);
        }
    }
    Language::use(std::nullopt);

    // Pressed through the screen reader, a choice writes the draft.
    QAccessibleInterface* reverse =
        QAccessible::queryAccessibleInterface(pane->directionSegment(Direction::reverse));
    reverse->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(model->draft(id).direction, Direction::reverse);
    EXPECT_TRUE(reverse->state().checked);
}

TEST_F(EntryDetailTest, arrowsMoveBetweenTheTwoDirections)
{
    const QUuid id = stored();
    open(id);
    QAbstractButton* forward = pane->directionSegment(Direction::forward);
    QAbstractButton* reverse = pane->directionSegment(Direction::reverse);
    forward->setFocus(Qt::TabFocusReason);
    QTest::keyClick(forward, Qt::Key_Right);
    EXPECT_TRUE(reverse->hasFocus());
    EXPECT_EQ(model->draft(id).direction, Direction::reverse);
    QTest::keyClick(reverse, Qt::Key_Left);
    EXPECT_TRUE(forward->hasFocus());
    EXPECT_EQ(model->draft(id).direction, Direction::forward);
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

    // Wide: local port at the right edge, then the chooser, then the remote port.
    ASSERT_FALSE(pane->usesNarrowPorts());
    EXPECT_EQ(local->geometry().right(), row->width() - 1);
    EXPECT_EQ(chooser->geometry().right() + 1 + 12, local->x());
    EXPECT_EQ(remote->geometry().right() + 1 + 12, chooser->x());
    EXPECT_GT(forward->x(), reverse->x()) << "forward comes first, on the right";
    // The outer corners are the rounded ones: forward's right, reverse's left.
    const QString style = chooser->segments()->styleSheet();
    EXPECT_TRUE(style.contains(QStringLiteral("QPushButton#forward { border-top-right-radius")));
    EXPECT_TRUE(style.contains(QStringLiteral("QPushButton#reverse { border-top-left-radius")));
    // The labels above the fields keep to the right as well.
    EXPECT_EQ(local->label()->geometry().right(), local->width() - 1);
    screenshot(*pane, QStringLiteral("entry-detail-rtl"));

    // Narrow: the ports side by side from the right, the chooser below at the right.
    pane->resize(380, 760);
    QCoreApplication::processEvents();
    ASSERT_TRUE(pane->usesNarrowPorts());
    EXPECT_EQ(local->geometry().right(), row->width() - 1);
    EXPECT_EQ(remote->geometry().right() + 1 + 12, local->x());
    EXPECT_EQ(chooser->geometry().right(), row->width() - 1);

    // And back: left to right again, corners too.
    pane->resize(720, 760);
    pane->setLayoutDirection(Qt::LeftToRight);
    QCoreApplication::processEvents();
    EXPECT_EQ(local->x(), 0);
    EXPECT_LT(forward->x(), reverse->x());
    EXPECT_TRUE(chooser->segments()->styleSheet().contains(
        QStringLiteral("QPushButton#forward { border-top-left-radius")));
}

} // namespace
