// The model without a server: loading and saving, drafts, the selection
// rules, notices, start-up and the summaries. Runners are real but have no
// agent, so a start ends in a pending retry at once; the reports of other
// states go through the callbacks the model installed on them.
#include "app/AppModel.h"

#include "language/Language.h"
#include "platform/Diagnostics.h"
#include "platform/XdgAutostart.h"
#include "ssh/SSHKey.h"
#include "support/FakePlatform.h"
#include "support/IsolatedHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <functional>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;
using Case = TunnelState::Case;
using Bulk = AppModel::Bulk;

namespace {

// Checks what each operation of the model leaves in memory, on disk, in the notice and in the
// change signals. A case seeds the store, builds the model with make, acts on it and reads the
// disk back through a second Store with the same key. As the runners have no agent, report brings
// a tunnel into a given state by calling the callback the model listens on. A further call of make
// replaces the model, so references and runner pointers from the earlier one end there. The login
// item is a fake that shares its record with the case, unless a case passes the real one.
Entry makeEntry(const QString& server, bool complete = true)
{
    Entry e;
    e.id = QUuid::createUuid();
    e.server = server;
    e.direction = Direction::forward;
    // An incomplete entry lacks both ports and the key, which is what keeps it from connecting.
    if (complete) {
        // The same ports serve all entries, as no ssh is started that would bind them.
        e.localPort = 40000;
        e.remotePort = 80;
        e.privateKey = SSHKey::generate(QStringLiteral("model@test")).pem;
    }
    return e;
}

// A host key whose base64 decodes, so that a fingerprint can be computed from it.
HostKey someHostKey()
{
    return HostKey{
        QStringLiteral("ssh-ed25519"),
        QStringLiteral("AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl")};
}

// Holds what has to outlast a single model: the store key, the clock, the login record and the
// list of bulk changes. A case can therefore build several models over the same stored data.
class AppModelTest : public HomeTest {
protected:
    void SetUp() override
    {
        clock = TunnelClock::system();
        // The longest first wait: no retry fires while a case runs.
        clock.jitter = [] { return 1.1; };
    }

    // Ends the model while the whole fixture still exists. Its change handler writes to `bulks`,
    // which is declared after the model and would otherwise be destroyed before it.
    void TearDown() override { model.reset(); }

    QString storeFolder() const { return home.dataHome() + QStringLiteral("/Corvane"); }

    // Writes both files, the settings even when they are defaults, and replaces what an earlier
    // call stored. It has to run before make, since the model loads during construction.
    void seed(const QList<Entry>& entries, const Settings& settings = {})
    {
        Store store(storeFolder(), key);
        store.save(QStringLiteral("entries"), entries);
        store.save(QStringLiteral("settings"), settings);
    }

    // Reads through a Store of its own, so the answer is what reached the disk; the empty list is
    // the value for a file that is not there.
    QList<Entry> storedEntries()
    {
        Store store(storeFolder(), key);
        return store.load(QStringLiteral("entries"), QList<Entry>());
    }

    // Reads from disk like storedEntries; default settings stand in for a missing file.
    Settings storedSettings()
    {
        Store store(storeFolder(), key);
        return store.load(QStringLiteral("settings"), Settings());
    }

    // Services without an agent: runners can be made, and a start goes to a
    // pending retry without touching any program.
    TunnelServices services() const
    {
        // The agent is left unset, which is what turns a start into a pending retry.
        TunnelServices s;
        s.knownHosts.file = home.root() + QStringLiteral("/known_hosts");
        s.sshConfig = home.root() + QStringLiteral("/ssh_config");
        return s;
    }

    // Each part can be left out: without a store the model gets a null pointer, without services
    // an empty optional. If no login item is passed, a fake writing to `login` is used.
    AppModel& make(bool withStore = true, bool withServices = true,
                   std::unique_ptr<LoginItem> loginItem = nullptr)
    {
        // The new model is complete before the assignment destroys the previous one, so for a
        // moment both exist over the same folder.
        model = std::make_unique<AppModel>(
            withStore ? std::make_unique<Store>(storeFolder(), key) : nullptr,
            withServices ? std::optional<TunnelServices>(services()) : std::nullopt,
            loginItem ? std::move(loginItem) : std::make_unique<FakeLoginItem>(login), clock);
        // Read before the handler is connected, so that the first recorded value is a real change
        // and not the starting state.
        lastBulk = model->bulk();
        QObject::connect(model.get(), &AppModel::changed, model.get(), [this] {
            // The signal comes for all kinds of changes; comparing with the last value keeps just
            // those of the operation.
            if (lastBulk != model->bulk())
                bulks.append(model->bulk());
            lastBulk = model->bulk();
        });
        return *model;
    }

    // Starts the entry's runner and has it report `state` as if ssh got there.
    void report(const QUuid& id, const TunnelState& state)
    {
        // Connecting is what creates a runner, so the entry has to be complete and the model needs
        // its services.
        if (!model->runner(id))
            model->connectTunnel(id);
        TunnelRunner* r = model->runner(id);
        // Leaves this helper only; the calling case goes on after the recorded failure.
        ASSERT_NE(r, nullptr);
        // Takes the same way into the model as a report from a live tunnel, so states, counts and
        // captions follow as usual.
        r->onChange(state);
    }

    QString log() const { return home.log(); }

    // One key for all stores of a case; with another the stored files could not be read back.
    SymmetricKey key = SymmetricKey::random();
    TunnelClock clock;
    // Shared with the fake, so a case can read the calls and set the outcome after the model has
    // taken the login item.
    std::shared_ptr<LoginRecord> login = std::make_shared<LoginRecord>();
    std::unique_ptr<AppModel> model;
    // The operation at the last change signal, needed to tell whether the next one altered it.
    std::optional<Bulk> lastBulk;
    // The changes of operation in order; nullopt stands for a caption that went away. Building
    // another model does not empty the list.
    QList<std::optional<Bulk>> bulks;
};

TEST_F(AppModelTest, loadsEntriesAndSettingsAndSelectsTheFirst)
{
    const QList<Entry> entries{makeEntry(QStringLiteral("a.example")),
                               makeEntry(QStringLiteral("b.example"), false)};
    Settings settings;
    settings.language = QStringLiteral("German");
    seed(entries, settings);

    AppModel& m = make();
    EXPECT_EQ(m.entries(), entries);
    EXPECT_EQ(m.settings(), settings);
    EXPECT_EQ(m.selection(), entries.first().id);
    EXPECT_EQ(m.states().size(), 2);
    // A state exists for each loaded entry from the start, although no runner has been made yet.
    EXPECT_EQ(m.states().value(entries.at(1).id), TunnelState::off());
    EXPECT_TRUE(m.drafts().isEmpty());
    EXPECT_TRUE(m.activities().isEmpty());
    EXPECT_FALSE(m.bulk().has_value());
    EXPECT_FALSE(m.notice().has_value());
    EXPECT_TRUE(m.runners().empty());
    // The current language is shared by the whole process; building the model puts the stored
    // choice into effect.
    EXPECT_EQ(Language::currentInfo().name, QStringLiteral("German"));
}

TEST_F(AppModelTest, withoutAStoreNothingIsLoadedOrWritten)
{
    AppModel& m = make(false);
    EXPECT_TRUE(m.entries().isEmpty());
    EXPECT_FALSE(m.selection().has_value());
    m.addEntry();
    EXPECT_EQ(m.entries().size(), 1);
    // Having nowhere to write is no failure, so this succeeds and raises no notice.
    EXPECT_TRUE(m.persistEntries());
    m.persistSettings();
    EXPECT_FALSE(QDir(storeFolder()).exists());
    EXPECT_FALSE(m.notice().has_value());
}

TEST_F(AppModelTest, firstStartAddsOneEntryWithAFreshKeyAndAsksForTheWindow)
{
    // No seed before this: the missing files are what makes it a first start.
    AppModel& m = make();
    EXPECT_TRUE(m.startUp());
    ASSERT_EQ(m.entries().size(), 1);
    const Entry e = m.entries().first();
    EXPECT_FALSE(e.id.isNull());
    EXPECT_TRUE(e.server.isEmpty());
    EXPECT_TRUE(e.user.isEmpty());
    // None of the three ports may hold a value, not even a default one.
    EXPECT_FALSE(e.sshPort || e.localPort || e.remotePort);
    EXPECT_EQ(e.direction, Direction::forward);
    // parse throws on text that is no key, so this line also checks that the new key is well
    // formed.
    const SSHKey parsed = SSHKey::parse(e.privateKey);
    EXPECT_EQ(parsed.algorithm, QStringLiteral("ssh-ed25519"));
    EXPECT_EQ(parsed.comment, SSHKey::newKeyComment());
    EXPECT_EQ(m.selection(), e.id);
    EXPECT_EQ(m.state(e.id), TunnelState::off());
    // The entry is on disk right after the start, before the user has saved anything.
    EXPECT_EQ(storedEntries(), m.entries());
    EXPECT_TRUE(login->calls.isEmpty());
    // With automatic connecting off, a start must not show a connecting caption even briefly.
    EXPECT_TRUE(bulks.isEmpty());

    // Every new entry gets its own key.
    m.addEntry();
    ASSERT_EQ(m.entries().size(), 2);
    EXPECT_NE(m.entries().at(1).privateKey, e.privateKey);
    EXPECT_EQ(m.selection(), m.entries().at(1).id);
}

TEST_F(AppModelTest, autoEnableRegistersTheAutostartEntryAndConnects)
{
    const Entry complete = makeEntry(QStringLiteral("a.example"));
    Settings settings;
    settings.autoEnable = true;
    seed({complete}, settings);
    // The real autostart entry, under the isolated config home.
    AppModel& m = make(true, true, LoginItem::system());

    // False means that no window is needed, as there is a complete entry to connect.
    EXPECT_FALSE(m.startUp());
    const QString file = home.configHome() + QStringLiteral("/autostart/corvane.desktop");
    ASSERT_TRUE(QFile::exists(file));
    // The autostart entry has to name the running program, which here is the test binary itself.
    EXPECT_EQ(XdgAutostart::programOf(readText(file)), QCoreApplication::applicationFilePath());
    // Just the first change is checked: with a retry pending at once, the caption may be gone
    // again by now.
    EXPECT_EQ(bulks.first(), Bulk::connecting);
    TunnelRunner* r = m.runner(complete.id);
    ASSERT_NE(r, nullptr);
    // wanted() says that the tunnel is meant to run, which holds although it cannot connect here.
    EXPECT_TRUE(r->wanted());
    EXPECT_EQ(r->entry(), complete);
    EXPECT_EQ(m.state(complete.id), r->state());
    EXPECT_FALSE(m.state(complete.id).is(Case::off));
}

TEST_F(AppModelTest, startUpAsksForTheWindowWhenNoEntryIsComplete)
{
    Settings settings;
    settings.autoEnable = true;
    // Tells the fake that the login item exists already, so a start has no reason to register it
    // again.
    login->registered = true;
    seed({makeEntry(QStringLiteral("a.example"), false)}, settings);
    AppModel& m = make();
    EXPECT_TRUE(m.startUp());
    EXPECT_TRUE(login->calls.isEmpty()); // already registered
    EXPECT_TRUE(m.runners().empty());
    // Nothing to connect: the caption comes and goes at once.
    EXPECT_EQ(bulks, (QList<std::optional<Bulk>>{Bulk::connecting, std::nullopt}));
}

TEST_F(AppModelTest, draftAndDirtiness)
{
    const Entry e = makeEntry(QStringLiteral("a.example"));
    seed({e});
    AppModel& m = make();
    const QUuid unknown = QUuid::createUuid();

    EXPECT_EQ(m.draft(e.id), Draft(e));
    // An unknown id gets an empty draft and not an error.
    EXPECT_EQ(m.draft(unknown), Draft());
    EXPECT_EQ(m.draft(unknown).direction, Direction::forward);

    Draft same(e);
    Draft edited(e);
    edited.server = QStringLiteral("b.example");
    const struct {
        const char* name;
        QUuid id;
        std::optional<Draft> draft;
        bool dirty;
    } cases[] = {
        {"no draft", e.id, std::nullopt, false},
        {"draft equal to the entry", e.id, same, false},
        {"edited draft", e.id, edited, true},
        {"draft of a missing entry", unknown, edited, false},
    };
    // The cases build on one another: the first needs an entry without a draft, the later ones put
    // theirs in its place. A draft equal to its entry is kept but is not dirty, so dirtiness is a
    // matter of content. A draft without an entry has nothing to differ from and is not dirty
    // either.
    for (const auto& c : cases) {
        if (c.draft)
            m.setDraft(c.id, *c.draft);
        EXPECT_EQ(m.isDirty(c.id), c.dirty) << c.name;
        if (c.draft) {
            EXPECT_EQ(m.draft(c.id), *c.draft) << c.name;
        }
    }
}

TEST_F(AppModelTest, saveReplacesTheEntryWritesItAndDropsTheDraft)
{
    const Entry a = makeEntry(QStringLiteral("a.example"));
    const Entry b = makeEntry(QStringLiteral("b.example"));
    seed({a, b});
    AppModel& m = make();
    // Started first, so that there is a runner which has to learn of the saved entry.
    m.connectTunnel(a.id);
    ASSERT_NE(m.runner(a.id), nullptr);

    Draft d = m.draft(a.id);
    // The blanks around the server are cut on saving, and the port's text becomes the number 2222.
    d.server = QStringLiteral("  c.example ");
    d.sshPort = QStringLiteral("2222");
    m.setDraft(a.id, d);
    ASSERT_TRUE(m.save(a.id));

    Entry expected = a;
    expected.server = QStringLiteral("c.example");
    expected.sshPort = 2222;
    EXPECT_EQ(m.entries(), (QList<Entry>{expected, b}));
    EXPECT_FALSE(m.drafts().contains(a.id));
    EXPECT_EQ(storedEntries(), m.entries());
    EXPECT_EQ(m.runner(a.id)->entry(), expected); // told through saved()
    EXPECT_FALSE(m.notice().has_value());
}

TEST_F(AppModelTest, aNameAnotherEntryHasIsNotSavedAndANewerKindIsNeverSaved)
{
    Entry a = makeEntry(QStringLiteral("a.example"));
    a.name = QStringLiteral("Orders DB");
    const Entry b = makeEntry(QStringLiteral("b.example"));
    Entry newer;
    newer.id = QUuid::createUuid();
    newer.server = QStringLiteral("n.example");
    // The direction "unixSocket" is not one this code can edit, so the entry is carried as its raw
    // JSON and has to go back to disk unchanged.
    newer.foreign = QJsonObject{{QStringLiteral("id"), newer.id.toString(QUuid::WithoutBraces)},
                                {QStringLiteral("direction"), QStringLiteral("unixSocket")},
                                {QStringLiteral("server"), newer.server}};
    seed({a, b, newer});
    AppModel& m = make();
    // The asking entry's own name is left out, and unnamed entries add nothing; the newer one has
    // no name, so one name remains.
    EXPECT_EQ(m.takenNames(b.id), QStringList{QStringLiteral("Orders DB")});

    Draft d = m.draft(b.id);
    // Names are compared without outer blanks and without regard to case, so " orders db" clashes
    // with "Orders DB". The notice shows the name as typed, less the blank.
    d.name = QStringLiteral(" orders db");
    m.setDraft(b.id, d);
    EXPECT_FALSE(m.save(b.id));
    ASSERT_TRUE(m.notice().has_value());
    EXPECT_EQ(m.notice()->text(), QStringLiteral("Another entry already has the name orders db."));
    EXPECT_EQ(storedEntries(), (QList<Entry>{a, b, newer}));

    // Its own name is no clash.
    Draft own = m.draft(a.id);
    own.name = QStringLiteral("ORDERS DB");
    m.setDraft(a.id, own);
    EXPECT_TRUE(m.save(a.id));
    EXPECT_EQ(m.entries().first().name, QStringLiteral("ORDERS DB"));

    Draft changed = m.draft(newer.id);
    changed.server = QStringLiteral("other.example");
    m.setDraft(newer.id, changed);
    // Refused whatever the draft holds, as saving would lose the parts of the entry that are not
    // understood.
    EXPECT_FALSE(m.save(newer.id));
    EXPECT_EQ(storedEntries().last().toJson(), newer.foreign);
}

// What the import adds: saved at once, off, with ids of their own and names
// no other entry has, the first selected.
TEST_F(AppModelTest, addedEntriesAreSavedOffUnderUniqueNames)
{
    Entry a = makeEntry(QStringLiteral("a.example"));
    a.name = QStringLiteral("web");
    seed({a});
    AppModel& m = make();
    // An empty import gives back no ids and leaves the list as it is.
    EXPECT_TRUE(m.addEntries({}).isEmpty());
    EXPECT_EQ(m.entries(), QList<Entry>{a});

    // Has no id yet, like the two copies made from it; addEntries has to give each of them one.
    Entry first;
    first.login = Login::ssh;
    first.server = QStringLiteral("web");
    first.name = QStringLiteral("WEB");
    first.direction = Direction::socks;
    first.localPort = 1080;
    Entry second = first;
    second.localPort = 1081;
    Entry unnamed = first;
    unnamed.name.clear();
    unnamed.localPort = 1082;
    Entry withId = first;
    withId.id = QUuid::createUuid();
    withId.name = QStringLiteral("kept");
    withId.localPort = 1083;

    const QList<QUuid> ids = m.addEntries({first, second, unnamed, withId});
    ASSERT_EQ(ids.size(), 4);
    EXPECT_EQ(ids.at(3), withId.id);
    // A set drops duplicates, so four members mean four different ids.
    EXPECT_EQ(QSet<QUuid>(ids.cbegin(), ids.cend()).size(), 4);
    EXPECT_FALSE(ids.contains(QUuid()));
    ASSERT_EQ(m.entries().size(), 5);
    QStringList names;
    for (const Entry& e : m.entries())
        names.append(e.name);
    // "WEB" meets "web" and becomes "WEB 2"; the next "WEB" finds both taken and becomes "WEB 3".
    // An empty name stays empty, as unnamed entries do not clash.
    EXPECT_EQ(names, (QStringList{QStringLiteral("web"), QStringLiteral("WEB 2"),
                                  QStringLiteral("WEB 3"), QString(), QStringLiteral("kept")}));
    // The new entries follow the existing one in the order given, so id i belongs to entry i + 1.
    for (qsizetype i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(m.entries().at(i + 1).id, ids.at(i));
        EXPECT_EQ(m.state(ids.at(i)), TunnelState::off());
        EXPECT_EQ(m.runner(ids.at(i)), nullptr);
    }
    // The port shows that the second entry kept its own contents while it was renamed.
    EXPECT_EQ(m.entries().at(2).localPort, 1081);
    EXPECT_EQ(m.selection(), ids.first());
    EXPECT_TRUE(m.drafts().isEmpty());
    EXPECT_EQ(storedEntries(), m.entries());
}

TEST_F(AppModelTest, saveThatCannotBeMadeOrWrittenSaysWhy)
{
    const Entry a = makeEntry(QStringLiteral("a.example"));
    seed({a});

    {
        // The inner block ends this reference before make below replaces the model it refers to.
        AppModel& m = make();
        Draft bad = m.draft(a.id);
        bad.localPort = QStringLiteral("eighty");
        m.setDraft(a.id, bad);
        EXPECT_FALSE(m.save(a.id));
        ASSERT_TRUE(m.notice().has_value());
        EXPECT_EQ(m.notice()->text(),
                  QStringLiteral("A field holds something that cannot be saved."));
        EXPECT_EQ(m.entries(), QList<Entry>{a});
        EXPECT_TRUE(m.drafts().contains(a.id));

        // Cleared by hand, so that the next check can show that an unknown id fails without
        // raising a notice.
        m.setNotice(std::nullopt);
        EXPECT_FALSE(m.save(QUuid::createUuid()));
        EXPECT_FALSE(m.notice().has_value());
    }

    // A store folder that cannot be made: the list changes in memory only.
    QDir(storeFolder()).removeRecursively();
    // A plain file under the folder's name makes both reading and creating the store folder
    // impossible.
    QFile blocker(storeFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    AppModel& m = make();
    m.addEntry();
    ASSERT_TRUE(m.notice().has_value());
    EXPECT_TRUE(m.notice()->text().startsWith(QStringLiteral("Corvane could not save: ")))
        << m.notice()->text().toStdString();
    // Nothing could be loaded, so the added entry is the only one in the list.
    const QUuid id = m.entries().first().id;
    Draft d = m.draft(id);
    d.server = QStringLiteral("d.example");
    m.setDraft(id, d);
    // Here false means that the write failed: the entry in the list already has the new server,
    // and the draft stays so that saving can be tried again.
    EXPECT_FALSE(m.save(id));
    EXPECT_EQ(m.entries().first().server, QStringLiteral("d.example"));
    EXPECT_TRUE(m.drafts().contains(id));
    EXPECT_EQ(m.notice()->key(), QStringLiteral("Corvane could not save: {error}"));

    Settings s = m.settings();
    s.autoEnable = true;
    m.setSettings(s);
    // Settings have a wording of their own, so the notice tells which of the two files was not
    // written.
    m.persistSettings();
    EXPECT_TRUE(
        m.notice()->text().startsWith(QStringLiteral("Corvane could not save its settings: ")))
        << m.notice()->text().toStdString();
}

TEST_F(AppModelTest, pastedKeyGoesIntoTheDraftOnly)
{
    const Entry a = makeEntry(QStringLiteral("a.example"));
    seed({a});
    AppModel& m = make();

    const QString garbage = QStringLiteral("hello, not a key");
    Phrase expected = Phrase::said({});
    // The expected notice comes from the parser's own failure. FAIL guards against text that
    // parses after all, which would leave the placeholder as the expectation.
    try {
        SSHKey::parse(garbage);
        FAIL() << "the text parsed";
    } catch (const SSHKey::Failure& failure) {
        expected = failure.phrase();
    }
    m.pasteKey(a.id, garbage);
    EXPECT_EQ(m.notice(), expected);
    EXPECT_EQ(m.notice()->text(), QStringLiteral("That is not an OpenSSH private key."));
    // A failed paste must not leave a draft behind, or the entry would gain one without an edit.
    EXPECT_FALSE(m.drafts().contains(a.id));

    const SSHKey other = SSHKey::generate(QStringLiteral("other@test"));
    // Blank space around the key is common when pasting. The draft still has to hold the key
    // exactly as it was generated, with its final line break.
    m.pasteKey(a.id, QStringLiteral("\n  ") + other.pem.trimmed() + QStringLiteral("  \n\n"));
    EXPECT_FALSE(m.notice().has_value());
    EXPECT_EQ(m.draft(a.id).privateKey, other.pem);
    // The paste starts from the entry's current values and replaces the key alone.
    EXPECT_EQ(m.draft(a.id).server, a.server);
    EXPECT_TRUE(m.isDirty(a.id));
    EXPECT_EQ(m.entries(), QList<Entry>{a});
    EXPECT_EQ(storedEntries(), QList<Entry>{a});
}

TEST_F(AppModelTest, deletingMovesTheSelectionByTheRules)
{
    // The entry that moves into the freed place is selected: deleting 1 of 0, 1, 2 selects the
    // former 2, now at 1. After the last one the new last is taken, and an empty list selects
    // nothing. Deleting another entry keeps the selected one, whose index may shift, as from 2 to
    // 1 when 0 goes.
    const struct {
        const char* name;
        int count;
        int selected; // -1: nothing selected
        int deleted;  // -1: an id that is not in the list
        int expected; // index in the list after deleting, -1: nothing
    } cases[] = {
        {"selected middle of three", 3, 1, 1, 1},      {"selected last of three", 3, 2, 2, 1},
        {"selected first of three", 3, 0, 0, 0},       {"the only entry", 1, 0, 0, -1},
        {"an entry that is not selected", 3, 2, 0, 1}, {"an id not in the list", 2, 1, -1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QList<Entry> entries;
        for (int i = 0; i < c.count; ++i)
            entries.append(makeEntry(QStringLiteral("s%1.example").arg(i)));
        seed(entries);
        AppModel& m = make();
        m.setSelection(entries.at(c.selected).id);
        // For -1 a new random id stands for an entry that is not in the list.
        const QUuid gone = c.deleted >= 0 ? entries.at(c.deleted).id : QUuid::createUuid();
        // Drafts are held by id even without an entry, so the check below covers the unknown id as
        // well.
        m.setDraft(gone, Draft());
        m.connectTunnel(gone);

        m.deleteEntry(gone);
        if (c.deleted >= 0)
            entries.removeAt(c.deleted);
        EXPECT_EQ(m.entries(), entries);
        EXPECT_EQ(storedEntries(), entries);
        EXPECT_EQ(m.selection(),
                  c.expected >= 0 ? std::optional<QUuid>(entries.at(c.expected).id) : std::nullopt);
        EXPECT_FALSE(m.drafts().contains(gone));
        EXPECT_FALSE(m.states().contains(gone));
        EXPECT_FALSE(m.activities().contains(gone));
        EXPECT_EQ(m.runner(gone), nullptr);
    }
}

TEST_F(AppModelTest, deletingAStartedEntryDropsItsRunner)
{
    const Entry a = makeEntry(QStringLiteral("a.example"));
    const Entry b = makeEntry(QStringLiteral("b.example"));
    seed({a, b});
    AppModel& m = make();
    m.connectTunnel(a.id);
    m.connectTunnel(b.id);
    ASSERT_EQ(m.runners().size(), 2u);
    m.deleteEntry(a.id);
    EXPECT_EQ(m.runners().size(), 1u);
    EXPECT_EQ(m.runner(a.id), nullptr);
    // The other tunnel keeps its runner, so deleting touches just the entry named.
    EXPECT_NE(m.runner(b.id), nullptr);
}

TEST_F(AppModelTest, connectChecksSavesAndStarts)
{
    const Entry complete = makeEntry(QStringLiteral("a.example"));
    const Entry incomplete = makeEntry(QStringLiteral("b.example"), false);
    const Entry other = makeEntry(QStringLiteral("c.example"));
    seed({complete, incomplete, other});
    AppModel& m = make();

    m.connectTunnel(incomplete.id);
    ASSERT_TRUE(m.notice().has_value());
    EXPECT_EQ(m.notice()->text(),
              QStringLiteral("It needs a server, both ports and a key before it can connect."));
    EXPECT_EQ(m.runner(incomplete.id), nullptr);
    Draft proxy = m.draft(incomplete.id);
    // A proxy has no remote port, so the notice asks for one port where it asked for both before.
    proxy.direction = Direction::socks;
    m.setDraft(incomplete.id, proxy);
    m.connectTunnel(incomplete.id);
    EXPECT_EQ(m.notice()->text(),
              QStringLiteral("It needs a server, a port and a key before it can connect."));
    EXPECT_EQ(m.runner(incomplete.id), nullptr);

    // A notice is cleared by the next connect; a missing id does nothing else.
    m.connectTunnel(QUuid::createUuid());
    EXPECT_FALSE(m.notice().has_value());
    EXPECT_TRUE(m.runners().empty());

    Draft bad = m.draft(other.id);
    // Not a number, so the draft cannot become an entry. The connect must stop there and not start
    // with the old values.
    bad.remotePort = QStringLiteral("x");
    m.setDraft(other.id, bad);
    m.connectTunnel(other.id);
    EXPECT_EQ(m.notice()->text(), QStringLiteral("A field holds something that cannot be saved."));
    EXPECT_EQ(m.runner(other.id), nullptr);

    Draft good = m.draft(complete.id);
    good.remotePort = QStringLiteral("8080");
    m.setDraft(complete.id, good);
    // One call saves the draft, writes it and starts the runner with the new port, in this order;
    // the checks below follow each step.
    m.connectTunnel(complete.id);
    EXPECT_FALSE(m.notice().has_value());
    EXPECT_FALSE(m.isDirty(complete.id));
    Entry saved = complete;
    saved.remotePort = 8080;
    EXPECT_EQ(m.entry(complete.id), saved);
    EXPECT_EQ(storedEntries().first(), saved);
    // The pointer stays good across the disconnect below, because the runner is kept and used
    // again.
    TunnelRunner* r = m.runner(complete.id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->entry(), saved);
    EXPECT_TRUE(r->wanted());
    EXPECT_EQ(m.state(complete.id), r->state());

    // disconnect stops the runner and keeps it.
    m.disconnectTunnel(complete.id);
    EXPECT_FALSE(r->wanted());
    EXPECT_EQ(m.state(complete.id), TunnelState::off());
    EXPECT_EQ(m.runner(complete.id), r);
}

TEST_F(AppModelTest, withoutServicesNothingStarts)
{
    const Entry a = makeEntry(QStringLiteral("a.example"));
    seed({a});
    AppModel& m = make(true, false);
    m.connectTunnel(a.id);
    // Restart has to be as quiet as a single connect: no runner, no notice and no caption that
    // would wait for nothing.
    m.restart();
    EXPECT_TRUE(m.runners().empty());
    EXPECT_FALSE(m.notice().has_value());
    EXPECT_EQ(m.state(a.id), TunnelState::off());
    EXPECT_FALSE(m.bulk().has_value());
}

TEST_F(AppModelTest, bulkCaptionSettlesAtOnceWhenNothingIsLeftToWaitFor)
{
    const Entry a = makeEntry(QStringLiteral("a.example"));
    const Entry b = makeEntry(QStringLiteral("b.example"));
    seed({a, b});
    AppModel& m = make();

    // Without an agent every start turns into a pending retry at once, and
    // no runner has a child to wait for.
    const struct {
        Bulk kind;
        std::function<void()> run;
        const char* after;
    } cases[] = {
        {Bulk::connecting, [&] { m.connectAll(); }, "Disconnect all"},
        {Bulk::reconnecting, [&] { m.restart(); }, "Disconnect all"},
        {Bulk::disconnecting, [&] { m.disconnectAll(); }, "Connect all"},
    };
    // The order matters: each operation works on what the previous one left, so the last has two
    // wanted runners to stop.
    for (const auto& c : cases) {
        // Emptied so that the comparison sees the changes of this operation alone.
        bulks.clear();
        c.run();
        // Exactly two changes: the caption appears and goes again before the call returns.
        EXPECT_EQ(bulks, (QList<std::optional<Bulk>>{c.kind, std::nullopt}));
        // A pending retry counts as meant to run, so the label offers to disconnect although
        // nothing is connected.
        EXPECT_EQ(m.allLabel(), QString::fromUtf8(c.after));
    }
    EXPECT_EQ(m.runners().size(), 2u);
}

TEST_F(AppModelTest, countsColourAndLabelFollowTheStates)
{
    const TunnelState retrying = TunnelState::reconnecting(1, QDateTime::currentDateTime(),
                                                           Phrase::said(QStringLiteral("x")));
    const TunnelState failed = TunnelState::failed(Phrase::said(QStringLiteral("y")));
    // A failure shows red even beside tunnels still trying, an unfinished one amber, and green
    // needs all meant tunnels connected; those that are off do not count against it. With nothing
    // meant to run the colour is grey. The label depends on whether any tunnel is meant to run,
    // not on how many are connected.
    const struct {
        const char* name;
        QList<std::optional<TunnelState>> states; // absent: never started
        int meant;
        int connected;
        StateColour colour;
        const char* label;
    } cases[] = {
        {"nothing started",
         {std::nullopt, std::nullopt, std::nullopt},
         0,
         0,
         StateColour::grey,
         "Connect all"},
        {"all off",
         {TunnelState::off(), TunnelState::off(), std::nullopt},
         0,
         0,
         StateColour::grey,
         "Connect all"},
        {"every kind counts as meant",
         {TunnelState::connecting(), retrying, failed},
         3,
         0,
         StateColour::red,
         "Disconnect all"},
        {"connected and connecting",
         {TunnelState::connected(), TunnelState::connecting(), std::nullopt},
         2,
         1,
         StateColour::amber,
         "Disconnect all"},
        {"all meant are connected",
         {TunnelState::connected(), TunnelState::off(), TunnelState::connected()},
         2,
         2,
         StateColour::green,
         "Disconnect all"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QList<Entry> entries;
        for (int i = 0; i < 3; ++i)
            entries.append(makeEntry(QStringLiteral("s%1.example").arg(i)));
        seed(entries);
        AppModel& m = make();
        for (int i = 0; i < 3; ++i) {
            // An absent state leaves the entry without a runner, to show that never started and
            // stopped count alike.
            if (c.states.at(i))
                report(entries.at(i).id, *c.states.at(i));
        }
        EXPECT_EQ(m.meantCount(), c.meant);
        EXPECT_EQ(m.connectedCount(), c.connected);
        EXPECT_EQ(m.colour(), c.colour);
        EXPECT_EQ(m.allLabel(), QString::fromUtf8(c.label));
    }
}

// Only connected tunnels count; one whose refusal outlived its connection does not.
TEST_F(AppModelTest, tooltipCountsTunnelsWhoseServiceRefused)
{
    const Entry first = makeEntry(QStringLiteral("one.example"));
    const Entry second = makeEntry(QStringLiteral("two.example"));
    const Entry down = makeEntry(QStringLiteral("down.example"));
    seed({first, second, down});
    AppModel& m = make();
    Activity refused;
    refused.refusal =
        ServiceRefusal{QStringLiteral("localhost"), 5432, QStringLiteral("Connection refused"),
                       QDateTime::currentDateTime(), true};
    // All three begin connected and refused, so that each refusal is in place before one
    // connection goes down.
    for (const Entry& e : {first, second, down}) {
        report(e.id, TunnelState::connected());
        m.runner(e.id)->onActivity(refused);
    }
    // The refusal of this entry stays on record, but its tunnel is no longer connected. It still
    // belongs to the 3 that are meant to run, while the refused count drops to 2.
    report(down.id, TunnelState::connecting());
    EXPECT_EQ(m.tooltip(), QStringLiteral("Corvane - 2/3 connected\n"
                                          "service refused behind 2 tunnels"));
    // An activity without a refusal takes this tunnel out of the count; with one left the line
    // changes to the singular.
    m.runner(second.id)->onActivity(Activity());
    EXPECT_EQ(m.tooltip(), QStringLiteral("Corvane - 2/3 connected\n"
                                          "service refused behind 1 tunnel"));
}

TEST_F(AppModelTest, tooltipHasTheCountLineThenReasonsThenOpenConnections)
{
    const Entry up = makeEntry(QStringLiteral("up.example"));
    const Entry retrying = makeEntry(QStringLiteral("retry.example"));
    const Entry idle = makeEntry(QStringLiteral("idle.example"));
    seed({up, retrying, idle});
    AppModel& m = make();
    // Nothing has been started, so both numbers are 0 in spite of the three entries.
    EXPECT_EQ(m.tooltip(), QStringLiteral("Corvane - 0/0 connected"));

    report(up.id, TunnelState::connected());
    Activity busy;
    busy.open = 2;
    busy.carried = 2;
    m.runner(up.id)->onActivity(busy);
    // The server is a placeholder and not part of the sentence, so the same phrase can be rendered
    // in another language later.
    const Phrase reason =
        Phrase::piece(QStringLiteral("{server} stopped answering."),
                      {{QStringLiteral("server"), Phrase::said(retrying.server)}});
    report(retrying.id, TunnelState::reconnecting(2, QDateTime::currentDateTime(), reason));

    EXPECT_EQ(m.activity(up.id), busy);
    // The reason comes before the open connections although its entry stands later in the list.
    // The idle entry adds neither a line nor a count.
    EXPECT_EQ(m.tooltip(), QStringLiteral("Corvane - 1/2 connected\n"
                                          "retry.example: retry.example stopped answering.\n"
                                          "up.example: 2 open"));

    // Rendered in the interface language.
    m.setLanguage(QStringLiteral("German"));
    const QStringList lines = m.tooltip().split(QLatin1Char('\n'));
    // Stops here if a line is missing, since at() below needs all three.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines.at(1), QStringLiteral("retry.example: ") + reason.text());
    // The wording depends on the number, so the expected line is made with the same count of 2.
    EXPECT_EQ(lines.at(2), Language::sayCounted(QStringLiteral("{server}: {count} open"), 2,
                                                {{QStringLiteral("server"), up.server}}));
}

// Named entries are told by their names in the tooltip's lines; the reason
// still names the server.
TEST_F(AppModelTest, tooltipLinesUseTheEntrysName)
{
    Entry up = makeEntry(QStringLiteral("up.example"));
    up.name = QStringLiteral("Orders DB");
    Entry retrying = makeEntry(QStringLiteral("retry.example"));
    retrying.name = QStringLiteral("Build cache");
    seed({up, retrying});
    AppModel& m = make();
    report(up.id, TunnelState::connected());
    Activity busy;
    busy.open = 3;
    m.runner(up.id)->onActivity(busy);
    report(retrying.id,
           TunnelState::reconnecting(
               1, QDateTime::currentDateTime(),
               Phrase::piece(QStringLiteral("{server} stopped answering."),
                             {{QStringLiteral("server"), Phrase::said(retrying.server)}})));
    // The name replaces the server in front of the colon only; the text after it comes from the
    // reason and is left alone.
    EXPECT_EQ(m.tooltip(), QStringLiteral("Corvane - 1/2 connected\n"
                                          "Build cache: retry.example stopped answering.\n"
                                          "Orders DB: 3 open"));
}

TEST_F(AppModelTest, trustNewKeyActsOnlyOnAChangedKey)
{
    const Entry a = makeEntry(QStringLiteral("a.example"));
    seed({a});
    AppModel& m = make();
    const HostKey presented = someHostKey();
    const HostKeyChange change{QStringLiteral("none"), presented};
    // Reads the same known-hosts file the model's services point to, so it sees what the model
    // writes there.
    const KnownHosts knownHosts = services().knownHosts;

    // Neither state carries a changed key: one is connected, the other failed for another reason.
    // Trusting must then write nothing.
    for (const TunnelState& s :
         {TunnelState::connected(), TunnelState::failed(Phrase::said(QStringLiteral("refused")))}) {
        report(a.id, s);
        m.trustNewKey(a.id);
        EXPECT_FALSE(log().contains(QStringLiteral("the new host key trusted")));
        EXPECT_TRUE(knownHosts.keys(a.server, 22).isEmpty());
    }

    // The third argument marks the failure as a changed key and holds the key to be trusted.
    report(a.id, TunnelState::failed(Phrase::said(QStringLiteral("changed")), change));
    m.trustNewKey(a.id);
    const QString expected = QStringLiteral("a.example \u2014 the new host key trusted: ") +
                             fingerprint(QByteArray::fromBase64(presented.base64.toLatin1()));
    EXPECT_TRUE(log().contains(expected)) << log().toStdString();
    // Checks the expectation itself, so that a fingerprint which came out empty could not pass
    // unnoticed.
    EXPECT_TRUE(expected.contains(QStringLiteral("SHA256:")));
    // The entry names no ssh port, so the key is filed under 22.
    EXPECT_EQ(knownHosts.keys(a.server, 22), QList<HostKey>{presented});
    // Trusting also starts the tunnel again, without a separate connect.
    EXPECT_TRUE(m.runner(a.id)->wanted());

    // An asterisk has no place in base64, so there is no fingerprint to show and the log has a
    // question mark instead.
    const HostKeyChange broken{QStringLiteral("none"), HostKey{QStringLiteral("ssh-ed25519"),
                                                               QStringLiteral("not*base64")}};
    report(a.id, TunnelState::failed(Phrase::said(QStringLiteral("changed")), broken));
    m.trustNewKey(a.id);
    EXPECT_TRUE(log().contains(QStringLiteral("a.example \u2014 the new host key trusted: ?\n")));
}

TEST_F(AppModelTest, setLanguageStoresTheChoiceOnce)
{
    seed({});
    AppModel& m = make();
    m.setLanguage(QStringLiteral("German"));
    EXPECT_EQ(Language::currentInfo().name, QStringLiteral("German"));
    EXPECT_EQ(m.settings().language, QStringLiteral("German"));
    EXPECT_EQ(storedSettings().language, QStringLiteral("German"));

    // Already in use and already stored: nothing is written.
    const QString file = m.store()->fileOf(QStringLiteral("settings"));
    // With the file gone, any write would bring it back and so be noticed.
    ASSERT_TRUE(QFile::remove(file));
    int told = 0;
    // Counts announcements as well, since a change kept in memory alone would leave no trace on
    // disk.
    QObject::connect(&m, &AppModel::aboutToChange, &m, [&] { ++told; });
    m.setLanguage(QStringLiteral("German"));
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(told, 0);

    // In use but not stored: stored now.
    m.setSettings(Settings());
    m.setLanguage(QStringLiteral("German"));
    // The language was in use all along, so this passes only if the stored choice is looked at
    // apart from the current one.
    EXPECT_EQ(storedSettings().language, QStringLiteral("German"));
}

TEST_F(AppModelTest, autoEnableSwitchFollowsTheLoginItemAndConnects)
{
    const Entry a = makeEntry(QStringLiteral("a.example"));
    seed({a});
    AppModel& m = make();
    m.setAutoEnable(true);
    EXPECT_TRUE(m.settings().autoEnable);
    EXPECT_TRUE(storedSettings().autoEnable);
    EXPECT_EQ(login->calls, QStringList{QStringLiteral("register")});
    // Switching on connects at once; it does not wait for the next start.
    EXPECT_NE(m.runner(a.id), nullptr);
    EXPECT_TRUE(bulks.contains(std::optional<Bulk>(Bulk::connecting)));

    m.setAutoEnable(false);
    EXPECT_FALSE(storedSettings().autoEnable);
    // The record grows over the whole case, so the earlier register stays at its head.
    EXPECT_EQ(login->calls,
              (QStringList{QStringLiteral("register"), QStringLiteral("unregister")}));
    EXPECT_TRUE(m.runner(a.id)->wanted()); // switching off connects nothing and stops nothing
}

TEST_F(AppModelTest, loginItemFailuresAreOnlyLogged)
{
    // The session is asked only if its registration differs from the wanted value: set(true) on a
    // registered item makes no call, on an unregistered one it registers.
    const struct {
        bool registered;
        bool on;
        QStringList calls;
    } cases[] = {
        {true, true, {}},
        {false, false, {}},
        {false, true, {QStringLiteral("register")}},
        {true, false, {QStringLiteral("unregister")}},
    };
    for (const auto& c : cases) {
        auto record = std::make_shared<LoginRecord>();
        record->registered = c.registered;
        FakeLoginItem item(record);
        item.set(c.on);
        EXPECT_EQ(record->calls, c.calls);
        EXPECT_EQ(record->registered, c.on);
    }

    // From here on the fake refuses the registration.
    login->fails = true;
    seed({});
    AppModel& m = make();
    m.setAutoEnable(true);
    // The setting stays on although the registration failed, and the failure goes to the log, not
    // into a notice.
    EXPECT_TRUE(m.settings().autoEnable);
    EXPECT_FALSE(m.notice().has_value());
    EXPECT_TRUE(log().contains(QStringLiteral("login item register: the session said no\n")));
}

TEST_F(AppModelTest, observersAreToldBeforeAndAfterEveryRealChange)
{
    const Entry a = makeEntry(QStringLiteral("a.example"));
    const Entry b = makeEntry(QStringLiteral("b.example"));
    seed({a, b});
    AppModel& m = make();
    QList<std::optional<QUuid>> before;
    QList<std::optional<QUuid>> after;
    // The selection is read inside each handler, so the two lists show which value observers see
    // before and after.
    QObject::connect(&m, &AppModel::aboutToChange, &m, [&] { before.append(m.selection()); });
    QObject::connect(&m, &AppModel::changed, &m, [&] { after.append(m.selection()); });

    // Three calls follow but only the first changes anything: the second selects the same entry
    // and the third clears a notice that is not there. Each list must therefore hold one item.
    m.setSelection(b.id);
    m.setSelection(b.id);
    m.setNotice(std::nullopt);
    EXPECT_EQ(before, QList<std::optional<QUuid>>{a.id});
    EXPECT_EQ(after, QList<std::optional<QUuid>>{b.id});
}

TEST_F(AppModelTest, shutDownStopsEveryRunnerAndKeepsThem)
{
    const Entry a = makeEntry(QStringLiteral("a.example"));
    const Entry b = makeEntry(QStringLiteral("b.example"));
    seed({a, b});
    AppModel& m = make();
    m.connectAll();
    ASSERT_EQ(m.runners().size(), 2u);
    m.shutDown();
    // The runners stay after the shutdown, so they can still be asked whether their processes have
    // ended.
    EXPECT_EQ(m.runners().size(), 2u);
    for (const auto& [id, r] : m.runners()) {
        EXPECT_FALSE(r->wanted());
        EXPECT_EQ(m.state(id), TunnelState::off());
    }
    // Pending retries are called off as well, so nothing is meant to run any more.
    EXPECT_EQ(m.meantCount(), 0);
}

} // namespace
