// The delegate with stand-ins for the operating system's parts: start-up in
// its order, the alerts, the wake and network handlers and the quit sequence.
// The peer cases run real tunnels against a real sshd.
#include "app/AppDelegate.h"

#include "app/AppInfo.h"
#include "engine/StoredRecords.h"
#include "language/Language.h"
#include "platform/Diagnostics.h"
#include "ssh/SSHKey.h"
#include "support/EchoServer.h"
#include "support/FakePlatform.h"
#include "support/IsolatedHome.h"
#include "support/NotificationServer.h"
#include "support/SshServer.h"
#include "support/Waiting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;
using Case = TunnelState::Case;
using Launch = AppDelegate::Launch;

namespace {

// Lets a test play the system's request to end the program. install() records that the delegate
// began to watch and reports success, and deliver() emits the signal from the test's own call.
// Tests read shuttingDown() straight after deliver(), so the delegate's answer to the signal has
// to come without a turn of the event loop.
class FakeTermination : public TerminationSignal {
public:
    bool installed = false;
    bool install() override { return installed = true; }
    void deliver() { Q_EMIT received(); }
};

class AppDelegateTest : public HomeTest {
protected:
    // A delegate that got as far as a model is still running here, so it is taken through its
    // ordinary quit first. Starts that ended early have no model, and a test that already quit has
    // shuttingDown() set; both skip the wait, since asking them again need not bring another
    // terminate().
    void TearDown() override
    {
        if (delegate && delegate->model() && !delegate->shuttingDown()) {
            delegate->requestQuit();
            EXPECT_TRUE(waitFor([&] { return terminated > 0; }, 10000));
        }
        delegate.reset();
    }

    QString storeFolder() const { return home.dataHome() + QStringLiteral("/Corvane"); }

    AppDelegate& make()
    {
        AppDelegate::System system;
        auto i = std::make_unique<FakeSingleInstance>();
        auto w = std::make_unique<FakeWake>();
        auto n = std::make_unique<FakeNetwork>();
        auto t = std::make_unique<FakeTermination>();
        // The pointers are taken before the moves below, which leave the unique_ptrs empty.
        instance = i.get();
        wake = w.get();
        network = n.get();
        termination = t.get();
        n->now = satisfiedAtStart;
        system.instance = std::move(i);
        system.wake = std::move(w);
        system.network = std::move(n);
        system.termination = std::move(t);
        // Takes the keyring's place. It captures the fixture and reads keyFailure, keyMade and
        // duringKey only when start-up calls it, so these may still be set after make(). duringKey
        // runs before the failure is thrown, which lets a test act while start-up is still held up
        // here.
        system.storeKey = [this] {
            ++keyLoads;
            // Records whether the termination signal was already being watched when the key was
            // asked for. A real keyring can wait on the user, and a session may end in that time.
            watchedBeforeKey = termination->installed;
            if (duringKey)
                duringKey();
            if (keyFailure)
                throw StoreKey::Failure(
                    -25293,
                    QStringLiteral("The user name or passphrase you entered is not correct."));
            return StoreKey::Loaded{key, keyMade};
        };
        system.storeFolder = storeFolder();
        system.temporaryFolder = home.runtimeDir();
        system.knownHostsFile = storeFolder() + QStringLiteral("/known_hosts");
        system.loginItem = [] { return LoginItem::system(); };
        system.clock = TunnelClock::system();
        // Without a server the field keeps its default, so only tests that set notificationServer
        // before make() have their notifications read back.
        if (notificationServer)
            system.notifications =
                std::make_unique<DesktopNotifications>(notificationServer->bus());

        // Each callback appends a word to `calls`, so that one comparison of the list checks which
        // callbacks ran, in which order and that no others did.
        AppDelegate::Shell shell;
        shell.build = [this](AppDelegate& d) {
            calls.append(QStringLiteral("build"));
            // Both flags are taken inside the callback because they describe the moment of
            // building: the model and agent must exist by then, and the log must not yet say that
            // the program started.
            builtWithModel = d.model() != nullptr && d.agent() != nullptr;
            loggedStartedBeforeBuild = log().contains(QStringLiteral(" started "));
        };
        shell.showWindow = [this] { calls.append(QStringLiteral("show")); };
        shell.startUpdates = [this] { calls.append(QStringLiteral("updates")); };
        shell.languageChanged = [this] { calls.append(QStringLiteral("language")); };
        // The alert is recorded before duringAlert runs, and start-up gets control back only when
        // this returns. Whatever duringAlert does therefore happens while the alert is up.
        shell.alert = [this](const AppDelegate::Alert& alert) {
            calls.append(QStringLiteral("alert"));
            alerts.append(alert);
            if (duringAlert)
                duringAlert();
        };
        delegate = std::make_unique<AppDelegate>(std::move(system), std::move(shell));
        // terminate() is only counted, since really ending the program would end the test run. A
        // count, not a flag, lets tests tell one emission from two.
        QObject::connect(delegate.get(), &AppDelegate::terminate, delegate.get(),
                         [this] { ++terminated; });
        return *delegate;
    }

    QString log() const { return home.log(); }

    // Writes what an earlier run would have left behind, sealed with the same key that the
    // storeKey callback hands out; with another key the delegate could not read it. Call it before
    // startUp(). The Store is local, so it is gone before the delegate opens the folder.
    void storeEntries(const QList<Entry>& entries, bool autoEnable)
    {
        Store store(storeFolder(), key);
        store.save(QStringLiteral("entries"), entries);
        Settings settings;
        settings.autoEnable = autoEnable;
        store.save(QStringLiteral("settings"), settings);
    }

    // A forward to port 80 of `server` with a fresh key: complete, never run.
    static Entry completeEntry(const QString& server, quint16 localPort)
    {
        Entry e;
        e.id = QUuid::createUuid();
        e.server = server;
        e.direction = Direction::forward;
        e.localPort = localPort;
        e.remotePort = 80;
        e.privateKey = SSHKey::generate(QStringLiteral("delegate@test")).pem;
        return e;
    }

    // Runs the quit to its end; answers whether terminate() came.
    bool quit()
    {
        delegate->requestQuit();
        return waitFor([&] { return terminated > 0; }, 15000);
    }

    // Random for each test and shared by storeEntries(), the storeKey callback and the tests that
    // reopen the store to look inside.
    SymmetricKey key = SymmetricKey::random();
    // Passed on as the second value of StoreKey::Loaded: true means that the key was made just
    // now, which start-up logs.
    bool keyMade = false;
    bool keyFailure = false;
    bool satisfiedAtStart = true;
    int keyLoads = 0;
    bool watchedBeforeKey = false;
    // Runs inside the alert, while start-up waits on it.
    std::function<void()> duringAlert;
    // Runs while start-up waits on the keyring.
    std::function<void()> duringKey;
    QStringList calls;
    QList<AppDelegate::Alert> alerts;
    bool builtWithModel = false;
    // Starts at the failing value, as builtWithModel does, so a build callback that never ran
    // cannot pass for a good one.
    bool loggedStartedBeforeBuild = true;
    int terminated = 0;

    // With it, the delegate's notifications go to this server.
    NotificationServer* notificationServer = nullptr;
    // These four are null until make() and belong to the delegate afterwards.
    FakeSingleInstance* instance = nullptr;
    FakeWake* wake = nullptr;
    FakeNetwork* network = nullptr;
    FakeTermination* termination = nullptr;
    std::unique_ptr<AppDelegate> delegate;
};

// ---- start-up ----

TEST_F(AppDelegateTest, aFirstRunMakesOneEntryWithAFreshKeyAndAsksForTheWindow)
{
    keyMade = true;
    ASSERT_EQ(make().startUp(), Launch::running);

    ASSERT_EQ(delegate->model()->entries().size(), 1);
    const Entry& e = delegate->model()->entries().first();
    EXPECT_NO_THROW(SSHKey::parse(e.privateKey));
    EXPECT_FALSE(e.isComplete());
    // The new entry is incomplete, so the window is asked for. It comes after the build and before
    // the updates start.
    EXPECT_EQ(calls, QStringList({QStringLiteral("build"), QStringLiteral("show"),
                                  QStringLiteral("updates")}));
    EXPECT_TRUE(builtWithModel);
    EXPECT_FALSE(loggedStartedBeforeBuild);
    EXPECT_TRUE(alerts.isEmpty());

    const QString text = log();
    // indexOf() gives -1 for a missing line, so the check for 0 or more proves that the key line
    // is there, and the greater-than below then proves both that the start line exists and that it
    // comes second.
    const qsizetype made = text.indexOf(QStringLiteral(" made the store's key\n"));
    const qsizetype started =
        text.indexOf(QStringLiteral(" started ") + AppInfo::version() + QLatin1Char('\n'));
    EXPECT_GE(made, 0) << text.toStdString();
    EXPECT_GT(started, made) << text.toStdString();
    // The system's parts are wired up and watching.
    EXPECT_TRUE(network->started);
    EXPECT_TRUE(termination->installed);
    // The new entry is kept, not only shown.
    Store store(storeFolder(), key);
    // Read through a second Store with an empty list as the fallback, so a size of 1 can only come
    // from what was written to disk.
    EXPECT_EQ(store.load(QStringLiteral("entries"), QList<Entry>()).size(), 1);
}

TEST_F(AppDelegateTest, aKeyThatWasAlreadyThereIsNotLoggedAsMade)
{
    ASSERT_EQ(make().startUp(), Launch::running);
    EXPECT_FALSE(log().contains(QStringLiteral("made the store's key")));
    EXPECT_TRUE(
        log().contains(QStringLiteral(" started ") + AppInfo::version() + QLatin1Char('\n')));
}

TEST_F(AppDelegateTest, withCompleteEntriesTheWindowStaysHidden)
{
    // A complete entry gives the user nothing to fill in, so no "show" is expected below. With
    // autoEnable false, start-up must neither make a runner nor write the autostart file.
    storeEntries({completeEntry(QStringLiteral("127.0.0.1"), 40001)}, false);

    ASSERT_EQ(make().startUp(), Launch::running);
    EXPECT_EQ(calls, QStringList({QStringLiteral("build"), QStringLiteral("updates")}));
    EXPECT_TRUE(delegate->model()->runners().empty()) << "connected without automatic connecting";
    EXPECT_FALSE(
        QFileInfo::exists(home.configHome() + QStringLiteral("/autostart/corvane.desktop")));
}

// A desktop notification about a tunnel, clicked, brings the window up on
// that tunnel's entry.
TEST_F(AppDelegateTest, notificationClickedShowsTheWindowOnItsEntry)
{
    NotificationServer server;
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    notificationServer = &server;
    QList<Entry> entries;
    // Two entries are needed: the first is selected and the second one's tunnel fails, so the
    // selection can reach the second only through the click.
    for (const char* host : {"a.example", "b.example"})
        entries.append(completeEntry(QLatin1String(host), freePort()));
    storeEntries(entries, false);
    ASSERT_EQ(make().startUp(), Launch::running);
    AppModel& model = *delegate->model();
    model.setSelection(entries.at(0).id);
    model.connectTunnel(entries.at(1).id);
    // The failure is handed to the runner's callback directly, so the test need not wait for ssh
    // to fail against a host that does not exist. connectTunnel() comes first because it makes the
    // runner.
    model.runner(entries.at(1).id)
        ->onChange(TunnelState::failed(Phrase::said(QStringLiteral("no"))));
    ASSERT_TRUE(waitFor([&] { return server.notifies().size() == 1; }, 10000));
    calls.clear();
    // The click is sent again on each poll until "show" is recorded, because one that arrives too
    // early has no effect. Repeats do no harm, as only the final selection is checked.
    ASSERT_TRUE(waitFor(
        [&] {
            // The click counts once the notification's id has come back.
            return server.invoke(NotificationServer::idOf(server.notifies(), 0)) &&
                   calls.contains(QStringLiteral("show"));
        },
        10000));
    EXPECT_EQ(model.selection(), entries.at(1).id);
}

TEST_F(AppDelegateTest, underATestHostNothingIsMadeAndQuittingIsGrantedAtOnce)
{
    // Must be set before startUp() and is removed right after it, since the environment belongs to
    // the whole test process and would make later tests inert too.
    qputenv("CORVANE_TEST_HOST", "/dev/null");
    const Launch launch = make().startUp();
    qunsetenv("CORVANE_TEST_HOST");

    EXPECT_EQ(launch, Launch::inert);
    EXPECT_EQ(keyLoads, 0);
    EXPECT_EQ(delegate->model(), nullptr);
    EXPECT_EQ(delegate->agent(), nullptr);
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_FALSE(network->started);
    EXPECT_FALSE(termination->installed);
    // With nothing started there is nothing to wait for, so the answer is `now` and not `later`.
    EXPECT_EQ(delegate->beginQuit(), AppDelegate::Termination::now);
}

TEST_F(AppDelegateTest, aSecondCopyLeavesBeforeTouchingTheStore)
{
    make();
    instance->answer = SingleInstance::Claim::another;
    EXPECT_EQ(delegate->startUp(), Launch::another);
    EXPECT_EQ(keyLoads, 0);
    EXPECT_EQ(delegate->model(), nullptr);
    EXPECT_EQ(delegate->agent(), nullptr);
    // The folder's absence is the strongest sign that the store was left alone: a second copy must
    // not touch files that the first one has open.
    EXPECT_FALSE(QDir(storeFolder()).exists());
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(AppDelegateTest, aStoreKeyFailureShowsItsOwnSentenceAndQuits)
{
    keyFailure = true;
    ASSERT_EQ(make().startUp(), Launch::failed);

    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].message, QStringLiteral("Corvane cannot open what it keeps"));
    // The expected text is built from an equal Failure, so the test holds the alert to the
    // failure's own wording without repeating that wording. The check for an empty text below
    // keeps two empty strings from passing as equal.
    EXPECT_EQ(alerts[0].informative,
              StoreKey::Failure(
                  -25293, QStringLiteral("The user name or passphrase you entered is not correct."))
                  .phrase()
                  .text());
    EXPECT_FALSE(alerts[0].informative.isEmpty());
    EXPECT_EQ(alerts[0].button, QStringLiteral("Quit"));
    EXPECT_EQ(calls, QStringList({QStringLiteral("alert")}));
    EXPECT_EQ(delegate->model(), nullptr);
    EXPECT_EQ(delegate->agent(), nullptr);
    EXPECT_EQ(terminated, 0) << "terminate() must come from the event loop";
    // waitFor() lets the event loop run, which is when the postponed terminate() arrives. Exactly
    // one is expected.
    EXPECT_TRUE(waitFor([&] { return terminated == 1; }, 5000));
    EXPECT_FALSE(log().contains(QStringLiteral(" started ")));
}

TEST_F(AppDelegateTest, filesSetAsideAreReportedByNameAfterTheWindowAndBeforeUpdates)
{
    // The delegate has not run yet, so the folder for the damaged files has to be made here.
    QDir().mkpath(storeFolder());
    for (const char* name : {"entries.sealed", "settings.sealed"}) {
        QFile f(storeFolder() + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not sealed at all");
    }
    ASSERT_EQ(make().startUp(), Launch::running);

    const QStringList setAside = delegate->model()->store()->setAside();
    ASSERT_EQ(setAside.size(), 2);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].message, QStringLiteral("Some of what Corvane kept could not be read"));
    // The names are expected in the order of setAside(), one to a line with no line break after
    // the last.
    EXPECT_EQ(alerts[0].informative, QStringLiteral("It was set aside, not deleted:\n") +
                                         QFileInfo(setAside[0]).fileName() + QLatin1Char('\n') +
                                         QFileInfo(setAside[1]).fileName());
    EXPECT_FALSE(alerts[0].informative.contains(storeFolder())) << "names only, not paths";
    EXPECT_TRUE(alerts[0].button.isEmpty());
    // Unlike a start with complete entries, this one asks for the window, and the alert follows it
    // so that the user already has the window when the message appears.
    EXPECT_EQ(calls, QStringList({QStringLiteral("build"), QStringLiteral("show"),
                                  QStringLiteral("alert"), QStringLiteral("updates")}));
}

TEST_F(AppDelegateTest, showRequestsReopeningAndLanguageChangesReachTheShell)
{
    ASSERT_EQ(make().startUp(), Launch::running);
    // Drops what start-up recorded, leaving only the answers to the three events below.
    calls.clear();

    instance->askToShow();
    EXPECT_FALSE(delegate->reopen());
    ASSERT_TRUE(Language::use(QStringLiteral("German")));
    // The language change may reach the shell through the event loop, so it is waited for. The two
    // requests to show are expected ahead of it in the list.
    EXPECT_TRUE(waitFor([&] { return calls.contains(QStringLiteral("language")); }, 5000));
    EXPECT_EQ(calls, QStringList({QStringLiteral("show"), QStringLiteral("show"),
                                  QStringLiteral("language")}));
}

// Another copy may ask as soon as this one listens, while the keyring still
// holds start-up: nothing it asks is lost, and nothing is answered before
// there is something to answer with.
TEST_F(AppDelegateTest, requestsMadeWhileStartUpWaitsAreAnsweredOnceItIsDone)
{
    Entry e = completeEntry(QStringLiteral("db.example.org"), 40002);
    e.name = QStringLiteral("db");
    storeEntries({e}, false);

    // A QPointer turns null if the request is destroyed, so the check after start-up fails cleanly
    // instead of reading a dead object.
    QPointer<ScriptRequest> request;
    QByteArrayList lines;
    // Runs inside the storeKey callback, with startUp() still on the stack and neither store nor
    // window in existence.
    duringKey = [&] {
        request = instance->askScript({{QStringLiteral("command"), QStringLiteral("list")},
                                       {QStringLiteral("json"), true}});
        QObject::connect(request, &ScriptRequest::line, request,
                         [&](const QByteArray& bytes) { lines.append(bytes); });
        instance->askToShow();
        // Gives queued events their chance to run. Without it the two checks below would pass
        // merely because nothing had been delivered yet, not because the delegate held the
        // requests back.
        QCoreApplication::processEvents();
        EXPECT_TRUE(lines.isEmpty()) << "answered before the store was open";
        EXPECT_TRUE(calls.isEmpty()) << "showed before the window was built";
    };

    ASSERT_EQ(make().startUp(), Launch::running);
    ASSERT_TRUE(request);
    EXPECT_TRUE(waitFor([&] { return request->finished(); }, 5000));
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.first().contains("db.example.org")) << lines.first().constData();
    // The last line carries the exit code. A missing or malformed one reads as -1 and not as 0, so
    // it cannot pass for success.
    EXPECT_EQ(QJsonDocument::fromJson(lines.last()).object().value(QStringLiteral("exit")).toInt(-1),
              0);
    // The stored entry is complete, so start-up itself asks for no window. The single "show" is
    // the held request, answered after everything else.
    EXPECT_EQ(calls, QStringList({QStringLiteral("build"), QStringLiteral("updates"),
                                  QStringLiteral("show")}));
}

// ---- quitting ----

TEST_F(AppDelegateTest, quittingWithNoSshStopsTheAgentAndTerminatesOnce)
{
    ASSERT_EQ(make().startUp(), Launch::running);
    // Read before the quit, since the agent's folder must be gone afterwards and the path is
    // needed to check that.
    const QString folder = delegate->agent()->directory();

    EXPECT_EQ(delegate->beginQuit(), AppDelegate::Termination::later);
    EXPECT_TRUE(delegate->shuttingDown());
    EXPECT_TRUE(waitFor([&] { return terminated == 1; }, 5000));
    EXPECT_TRUE(log().contains(QStringLiteral(" quitting\n")));
    EXPECT_FALSE(QFileInfo::exists(folder));
    // A second request while (or after) quitting is granted at once.
    EXPECT_EQ(delegate->beginQuit(), AppDelegate::Termination::now);
    // The count stays at 1 because the second beginQuit() is granted without going through the
    // quit again.
    EXPECT_EQ(log().count(QStringLiteral(" quitting\n")), 1);
}

TEST_F(AppDelegateTest, theTerminationSignalLeadsToTheOrdinaryQuit)
{
    ASSERT_EQ(make().startUp(), Launch::running);
    termination->deliver();
    EXPECT_TRUE(delegate->shuttingDown());
    EXPECT_TRUE(waitFor([&] { return terminated == 1; }, 5000));
    EXPECT_TRUE(log().contains(QStringLiteral(" quitting\n")));
}

// A session ending while start-up waits on one of its alerts: the shell hears
// of the quit (to close the alert) and start-up goes no further.
struct AlertQuitCase {
    const char* name;
    bool keyFailure;
    Launch launch;
    // The expected log text without the space before it and the line break after it, which the
    // test adds so that the whole message has to match.
    const char* logged;
    bool logsQuitting;
};

class AppDelegateAlertQuitTest : public AppDelegateTest,
                                 public ::testing::WithParamInterface<AlertQuitCase> {};

TEST_P(AppDelegateAlertQuitTest, theTerminationSignalDuringAStartUpAlertLeadsToTheQuit)
{
    const AlertQuitCase& c = GetParam();
    QDir().mkpath(storeFolder());
    // Written in both cases. When the key fails, start-up ends before the store is opened and the
    // file plays no part, so each case still raises exactly one alert.
    QFile f(storeFolder() + QStringLiteral("/entries.sealed"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not sealed at all");
    f.close();
    keyFailure = c.keyFailure;

    int quitRequests = 0;
    bool quitSeenFromAlert = false;
    make();
    // Connected between make() and startUp(), since the signal is expected while startUp() is
    // still running.
    QObject::connect(delegate.get(), &AppDelegate::quitRequested, delegate.get(),
                     [&] { ++quitRequests; });
    duringAlert = [&] {
        termination->deliver();
        // Evaluated before the alert returns, so quitRequested has to come during deliver()
        // itself. A later one would reach the shell too late to close the alert.
        quitSeenFromAlert = quitRequests == 1;
    };
    ASSERT_EQ(delegate->startUp(), c.launch);

    EXPECT_TRUE(watchedBeforeKey) << "the signal was not watched while the keychain was asked";
    EXPECT_TRUE(quitSeenFromAlert) << "the shell did not hear of the quit while the alert was up";
    EXPECT_EQ(alerts.size(), 1);
    EXPECT_FALSE(calls.contains(QStringLiteral("updates"))) << "start-up went on after the quit";
    EXPECT_TRUE(log().contains(QLatin1Char(' ') + QLatin1String(c.logged) + QLatin1Char('\n')))
        << log().toStdString();
    // At least one is enough here: a failed key ends the program by itself, and the signal asks
    // for the same.
    EXPECT_TRUE(waitFor([&] { return terminated >= 1; }, 5000));
    EXPECT_EQ(log().contains(QStringLiteral(" quitting\n")), c.logsQuitting) << log().toStdString();
    EXPECT_FALSE(network->started);
}

// In the first case start-up was failing anyway, so the launch is `failed` and no quitting line is
// logged. In the second the store was open and the model existed, so the signal starts the
// ordinary quit and startUp() answers `quitting`.
INSTANTIATE_TEST_SUITE_P(
    Alerts, AppDelegateAlertQuitTest,
    ::testing::Values(AlertQuitCase{"storeKeyFailure", true, Launch::failed,
                                    "alert: Corvane cannot open what it keeps", false},
                      AlertQuitCase{"filesSetAside", false, Launch::quitting,
                                    "alert: Some of what Corvane kept could not be read", true}),
    [](const ::testing::TestParamInfo<AlertQuitCase>& info) {
        return std::string(info.param.name);
    });

// ---- with real tunnels ----

class AppDelegatePeerTest : public AppDelegateTest {
protected:
    void SetUp() override
    {
        AppDelegateTest::SetUp();
        // Only constructed here. It is started by startServer(), after the test has made its
        // entries and their keys are known.
        server = std::make_unique<SshServer>(home.root() + QStringLiteral("/sshd"));
    }

    // Makes an entry that forwards a free local port to the echo server and, if authorized, queues
    // its public key for sshd. Call it before startServer(), which hands over the queued keys.
    // sshPort is left to the caller, because the server's port is read only after the start.
    Entry makeEntry(bool authorized = true)
    {
        const SSHKey k = SSHKey::generate(QStringLiteral("delegate@test"));
        if (authorized)
            keys.append(k.authorizedKeysLine(Direction::forward, echo.port()));
        Entry e;
        e.id = QUuid::createUuid();
        e.server = QStringLiteral("127.0.0.1");
        e.user = server->user();
        e.direction = Direction::forward;
        e.localPort = freePort();
        e.remotePort = echo.port();
        e.privateKey = k.pem;
        return e;
    }

    void startServer()
    {
        server->authorize(keys);
        ASSERT_TRUE(server->start()) << server->log().toStdString();
    }

    // at() throws for an entry without a runner, so this is only for tunnels that have been
    // started.
    TunnelRunner& runner(const Entry& e) { return *delegate->model()->runners().at(e.id); }

    bool reaches(const Entry& e, Case c, int ms = 20000)
    {
        return waitFor([&] { return delegate->model()->state(e.id).is(c); }, ms);
    }

    bool anyChild() const
    {
        const auto& runners = delegate->model()->runners();
        return std::any_of(runners.cbegin(), runners.cend(),
                           [](const auto& item) { return item.second->hasChild(); });
    }

    // Three tunnels up under automatic connecting: one reconnecting after two
    // refused attempts, one failed for a key the server does not know, one connected.
    void startThree()
    {
        // Its key is authorized but its port is a free one with no sshd behind it, so the
        // connection is refused before any key matters. That leads to a retry, whereas the unknown
        // key below leads to a lasting failure.
        refused = makeEntry();
        refused.sshPort = freePort();
        unknownKey = makeEntry(false);
        up = makeEntry();
        startServer();
        unknownKey.sshPort = server->port();
        up.sshPort = server->port();
        storeEntries({refused, unknownKey, up}, true);

        ASSERT_EQ(make().startUp(), Launch::running);
        ASSERT_TRUE(reaches(up, Case::connected));
        ASSERT_TRUE(reaches(unknownKey, Case::failed));
        ASSERT_TRUE(reaches(refused, Case::reconnecting));
        // The first refusal leaves the tunnel waiting with a count of 1. Cutting that wait short
        // brings the second refusal at once, and the count of 2 is what later tells a reset from a
        // plain retry.
        ASSERT_TRUE(runner(refused).hurryRetry());
        // Both conditions are needed: the tunnel must have counted the second refusal and be
        // waiting again, or the test's own event would meet it in the middle of an attempt.
        ASSERT_TRUE(waitFor([&] {
            return runner(refused).failures() == 2 &&
                   delegate->model()->state(refused.id).is(Case::reconnecting);
        }));
        // An unchanged process id later proves that the connected tunnel kept its ssh, which the
        // state alone would not show after a quick reconnect.
        upChild = runner(up).childProcessId();
    }

    // Only the reconnecting tunnel started again, from a count of zero.
    void expectOnlyTheReconnectingOneRelaunched()
    {
        // Read directly after the event, without waiting, so the reset and the relaunch have to
        // happen within the handler.
        EXPECT_EQ(runner(refused).failures(), 0);
        EXPECT_TRUE(delegate->model()->state(refused.id).is(Case::connecting));
        EXPECT_TRUE(delegate->model()->state(unknownKey.id).is(Case::failed));
        EXPECT_TRUE(delegate->model()->state(up.id).is(Case::connected));
        EXPECT_EQ(runner(up).childProcessId(), upChild);
        // Refused again: the first step of the waits, not the third.
        EXPECT_TRUE(
            waitFor([&] { return delegate->model()->state(refused.id).is(Case::reconnecting); }));
        // Counted from zero, one more refusal gives 1. Had the relaunch kept the old count, this
        // would be 3.
        EXPECT_EQ(runner(refused).failures(), 1);
    }

    // The counterpart for events that must change nothing: the count is still 2 and the tunnel
    // still waits. Nothing is waited for, so it catches a relaunch made by the handler itself.
    void expectUntouched()
    {
        EXPECT_EQ(runner(refused).failures(), 2);
        EXPECT_TRUE(delegate->model()->state(refused.id).is(Case::reconnecting));
        EXPECT_TRUE(delegate->model()->state(unknownKey.id).is(Case::failed));
        EXPECT_EQ(runner(up).childProcessId(), upChild);
    }

    EchoServer echo;
    std::unique_ptr<SshServer> server;
    QStringList keys;
    Entry refused, unknownKey, up;
    qint64 upChild = 0;
};

TEST_F(AppDelegatePeerTest, automaticConnectingWritesTheAutostartFileAndConnects)
{
    Entry e = makeEntry();
    startServer();
    e.sshPort = server->port();
    storeEntries({e}, true);

    ASSERT_EQ(make().startUp(), Launch::running);
    EXPECT_FALSE(calls.contains(QStringLiteral("show")));
    const QString autostart =
        readText(home.configHome() + QStringLiteral("/autostart/corvane.desktop"));
    EXPECT_TRUE(autostart.contains(QStringLiteral("[Desktop Entry]"))) << autostart.toStdString();
    ASSERT_TRUE(reaches(e, Case::connected)) << log().toStdString();
    // The echo server answers only through the forward, so getting the same bytes back shows that
    // the tunnel carries data and is not merely reported as connected.
    TcpClient client(*e.localPort);
    EXPECT_EQ(client.roundTrip("through"), "through");
}

TEST_F(AppDelegatePeerTest, quittingWaitsForEverySshBeforeStoppingTheAgent)
{
    Entry a = makeEntry();
    Entry b = makeEntry();
    startServer();
    a.sshPort = server->port();
    b.sshPort = server->port();
    storeEntries({a, b}, true);
    ASSERT_EQ(make().startUp(), Launch::running);
    ASSERT_TRUE(reaches(a, Case::connected));
    ASSERT_TRUE(reaches(b, Case::connected));
    const QString folder = delegate->agent()->directory();

    // Both start as true, so they turn false only if terminate() came and found no ssh and no
    // agent folder at that very moment. Checking after the wait instead would miss a wrong order.
    bool childrenAtTerminate = true;
    bool folderAtTerminate = true;
    QObject::connect(delegate.get(), &AppDelegate::terminate, delegate.get(), [&] {
        childrenAtTerminate = anyChild();
        folderAtTerminate = QFileInfo::exists(folder);
    });
    EXPECT_EQ(delegate->beginQuit(), AppDelegate::Termination::later);
    ASSERT_TRUE(anyChild()) << "ssh cannot have gone already";
    // Choosing Quit again while waiting is granted at once.
    EXPECT_EQ(delegate->beginQuit(), AppDelegate::Termination::now);
    // Granting the second request must not cut the first one short: terminate() still waits for
    // the ssh processes to go.
    EXPECT_EQ(terminated, 0);
    ASSERT_TRUE(waitFor([&] { return terminated == 1; }, 10000));
    EXPECT_FALSE(childrenAtTerminate);
    EXPECT_FALSE(folderAtTerminate);
    // Nothing started anew while quitting.
    EXPECT_FALSE(anyChild());
}

TEST_F(AppDelegatePeerTest, wakingRelaunchesOnlyReconnectingTunnels)
{
    startThree();
    wake->wakeUp();
    EXPECT_EQ(log().count(QStringLiteral(" woke\n")), 1);
    expectOnlyTheReconnectingOneRelaunched();
}

TEST_F(AppDelegatePeerTest, theNetworkComingBackRelaunchesOnlyReconnectingTunnels)
{
    startThree();
    // The answer at start was satisfied; another satisfied changes nothing.
    network->report(true);
    expectUntouched();
    // Losing the network only records the loss. It starts nothing and leaves the waiting tunnel's
    // count alone.
    network->report(false);
    expectUntouched();
    network->report(true);
    // Exactly one line after two satisfied reports: the first followed a satisfied start, and only
    // the second followed a loss.
    EXPECT_EQ(log().count(QStringLiteral(" network back\n")), 1);
    expectOnlyTheReconnectingOneRelaunched();
}

TEST_F(AppDelegatePeerTest, aNetworkMissingAtStartCountsAsGoneUntilItComesBack)
{
    satisfiedAtStart = false;
    startThree();
    EXPECT_FALSE(log().contains(QStringLiteral("network back")));
    network->report(true);
    EXPECT_EQ(log().count(QStringLiteral(" network back\n")), 1);
    expectOnlyTheReconnectingOneRelaunched();
    // The network is already back, so a repeated report is no new return and adds no second line.
    network->report(true);
    EXPECT_EQ(log().count(QStringLiteral(" network back\n")), 1);
}

} // namespace
