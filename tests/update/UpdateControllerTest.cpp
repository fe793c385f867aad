// The update controller and its user driver against a scripted framework: the
// test plays the framework by calling the driver and the cycle-finished
// delegate call, with a real model over a store in a temporary HOME.
#include "update/UpdateController.h"

#include "app/AppInfo.h"
#include "app/AppModel.h"
#include "language/Language.h"
#include "platform/Diagnostics.h"
#include "engine/StoredRecords.h"
#include "support/IsolatedHome.h"
#include "support/Waiting.h"
#include "update/FakeUpdateFramework.h"
#include "update/UpdateUserDriver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace corvane {

// Readable values in failure messages.
void PrintTo(const UpdateState& state, std::ostream* os)
{
    *os << "state(" << int(state.which) << ", " << state.version.toStdString() << ")";
}

// Googletest finds PrintTo by argument-dependent lookup, so these overloads must stay in the
// namespace of the types they print. Moved into the unnamed namespace below, they would no longer
// be found that way and a failed comparison would show raw bytes instead.
void PrintTo(const UpdateRow& row, std::ostream* os)
{
    *os << "row(" << int(row.which) << ", " << row.label().toStdString() << ")";
}

// A look may have no tip, so an absent one prints as empty text after the comma instead of
// throwing on an empty optional.
void PrintTo(const SlotLook& look, std::ostream* os)
{
    *os << "look(" << int(look.which) << ", " << look.tip().value_or(QString()).toStdString()
        << ")";
}

} // namespace corvane

using namespace corvane;
using namespace corvane::test;
using Absence = UpdateChannelAbsence::Case;

namespace {

// One message handed to the environment's report hook. The defaulted equality lets a test compare
// the whole vector of alerts at once, which checks their number, their order and both texts
// together. PrintTo is a friend so that googletest finds it through the type.
struct Alert {
    QString title;
    QString body;
    friend bool operator==(const Alert&, const Alert&) = default;
    friend void PrintTo(const Alert& a, std::ostream* os)
    {
        *os << "[" << a.title.toStdString() << " | " << a.body.toStdString() << "]";
    }
};

// The domain is what makes this a framework error; the code alone does not. The default
// description is filler for tests that do not look at the text.
UpdateError frameworkError(int code, const QString& description = QStringLiteral("framework"))
{
    return {QLatin1String(UpdateError::frameworkDomain), code, description};
}

// An error from a domain other than the framework's. Tests give it codes that mean something in
// the framework's domain, such as 1001, to show that the domain is compared as well as the number.
UpdateError otherError(int code, const QString& description)
{
    return {QStringLiteral("network"), code, description};
}

// A bundle that detectAbsence() accepts once a framework is present: a key that is not blank, a
// lower-case https address that parses, and a program path outside the known build folders. Tests
// spoil one field at a time, so each of the three must stay valid here.
UpdateBundle goodBundle()
{
    return {QStringLiteral("pfmc8p5Bzv1yZkoZ8uKjNmH/8lNTqbIGhHuSYGf1Qxw="),
            QStringLiteral("https://updates.example/corvane/feed.xml"),
            QStringLiteral("/usr/bin/corvane")};
}

QString running()
{
    return AppInfo::version();
}

// One more number on the running version: always newer than it.
QString newerThanRunning()
{
    // With 1.4 running this gives 1.4.1. Deriving it from the running version keeps the tests
    // valid when the application's version is raised.
    return running() + QStringLiteral(".1");
}

// Replies the framework receives.
struct Replies {
    // Replies in the order they came. Empty means that the question is still open, and two entries
    // would mean that it was answered twice, so tests compare the whole vector instead of the last
    // choice.
    std::vector<InstallChoice> choices;
    // The returned function holds a pointer to this object. The Replies must therefore stay alive
    // and in the same place until the reply has been given.
    std::function<void(InstallChoice)> callback()
    {
        return [this](InstallChoice c) { choices.push_back(c); };
    }
};

// Public so that the table cases' steps can drive it.
class UpdateControllerTest : public HomeTest {
public:
    // The controller is built on *model and works through it, so it has to go first. Tests that
    // loop over cases tear down in the same order between rounds.
    void TearDown() override
    {
        controller.reset();
        model.reset();
    }

    // The seeding store, the model's store and the store used for reading back must all open this
    // folder; otherwise a test would compare records that have nothing to do with each other.
    QString storeFolder() const { return home.dataHome() + QStringLiteral("/Corvane"); }

    // Writes what an earlier run would have left behind. Call it before make() or started(), so
    // that the record is on disk before the model and the controller exist.
    void seed(const Settings& settings)
    {
        Store store(storeFolder(), key);
        store.save(QStringLiteral("settings"), settings);
    }

    // Opens a store of its own, so the answer comes from disk and not from what the model holds in
    // memory. Tests compare it with model->settings() to show that a change was really written.
    Settings storedSettings() const
    {
        Store store(storeFolder(), key);
        return store.load(QStringLiteral("settings"), Settings());
    }

    // Builds a model and a controller without starting it, with the outside world replaced: the
    // framework's factory, the bundle, the clock and the alerts. An empty factory stands for a
    // build without a framework. When a test calls this again it must first reset the controller
    // and then the model, because the assignment below destroys the old model while an old
    // controller would still be using it.
    UpdateController& make(UpdateFramework::Factory factory, UpdateBundle bundle = goodBundle())
    {
        model =
            std::make_unique<AppModel>(std::make_unique<Store>(storeFolder(), key), std::nullopt);
        UpdateController::Environment environment;
        environment.framework = std::move(factory);
        environment.bundle = std::move(bundle);
        // Reads the member at every call, so a test moves the controller's time simply by
        // assigning to clock.
        environment.now = [this] { return clock; };
        environment.report = [this](const QString& title, const QString& body) {
            alerts.push_back({title, body});
        };
        controller = std::make_unique<UpdateController>(*model, std::move(environment));
        // Connected before start(), so that the very first change is recorded too. The two lists
        // sample the same slotLook(), once ahead of a change and once behind it, which shows
        // whether the signals really bracket the change. They are not cleared here; a test that
        // loops clears them itself.
        QObject::connect(controller.get(), &UpdateController::aboutToChange, controller.get(),
                         [this] { before.push_back(controller->slotLook()); });
        QObject::connect(controller.get(), &UpdateController::changed, controller.get(),
                         [this] { after.push_back(controller->slotLook()); });
        return *controller;
    }

    // Started with the fake framework; the start-up background check runs.
    UpdateController& started(UpdateBundle bundle = goodBundle())
    {
        // The factory is given the record that is current now. A test that wants a fresh
        // FrameworkRecord, or one set to fail, has to prepare it before this call.
        make(FakeUpdateFramework::factory(framework), std::move(bundle));
        controller->start();
        return *controller;
    }

    // Valid after a start that succeeded. Without an update channel, or after the framework
    // refused to start, the controller has no driver and there is nothing to return a reference
    // to.
    UpdateUserDriver& driver()
    {
        EXPECT_NE(controller->driver(), nullptr);
        return *controller->driver();
    }

    // Runs the event loop until everything already scheduled at zero delay
    // has run: a zero-delay timer queued now fires after those.
    void drain()
    {
        // The controller is the timer's context object, so it must exist when this is called. The
        // assertion leaves only drain() itself; the calling test goes on after a failure.
        bool done = false;
        QTimer::singleShot(0, controller.get(), [&done] { done = true; });
        ASSERT_TRUE(waitFor([&done] { return done; }));
    }

    // Ends the running cycle long after it began, so that it settles at once.
    void finishCycle(const std::optional<UpdateError>& error = std::nullopt,
                     CheckKind kind = CheckKind::updates)
    {
        // The controller judges how long a check has lasted by the injected clock. Ten seconds is
        // more than the minimum time for the checking look, so no real waiting is left over and
        // the zero-delay turn in drain() is enough to settle. The default kind is that of a manual
        // check; tests that end the start-up check pass updatesInBackground.
        clock = clock.addSecs(10);
        controller->updateCycleFinished(kind, error);
        drain();
    }

    // An offer accepted, downloaded and made ready to install.
    void offerAndStage(const QString& version, Replies& ready)
    {
        // Makes the calls in the framework's order: the offer, the start of the download, then
        // readiness. The offer is answered inside updateFound(), so its Replies can be local. The
        // answer to readyToInstall() stays open until the update is installed, dismissed or
        // replaced, which is why the caller supplies and keeps that one.
        Replies found;
        driver().updateFound({version}, {}, found.callback());
        ASSERT_EQ(found.choices, std::vector<InstallChoice>{InstallChoice::install});
        driver().downloadStarted([] {});
        driver().readyToInstall(ready.callback());
    }

    QString log() const { return home.log(); }
    void clearLog() const
    {
        // Pending lines are written out before the file is removed; otherwise a late line from one
        // case could land in the log that the next case counts or searches.
        Diagnostics::flush();
        QFile::remove(home.stateHome() + QStringLiteral("/Logs/Corvane/Corvane.log"));
    }

    // Shared by seed(), storedSettings() and the model's store, which could not read each other's
    // records with different keys. Googletest builds a new fixture for each test, so it lasts for
    // all the rounds of one test and no longer.
    SymmetricKey key = SymmetricKey::random();
    // Shared with the fake framework, so that the test can still read what happened after the
    // controller has dropped its updater, as it does when the framework refuses to start.
    std::shared_ptr<FrameworkRecord> framework = std::make_shared<FrameworkRecord>();
    // Stands still unless a test moves it. The waits themselves run on real timers: a cycle that
    // ends with the clock unmoved looks zero seconds long and gets the full minimum wait.
    QDateTime clock = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    std::vector<Alert> alerts;
    // Filled together with after, one entry per change. As long as nothing changes the look
    // outside the two signals, each entry here equals the entry of after that came just before it.
    std::vector<SlotLook> before;
    std::vector<SlotLook> after;
    // Declared ahead of the controller, so that plain member destruction, which runs backwards,
    // also removes the controller first.
    std::unique_ptr<AppModel> model;
    std::unique_ptr<UpdateController> controller;
};

// The answer to a manual check, and also to a request to install, while a check is running.
const Alert alreadyRunning{QStringLiteral("Checking for updates"),
                           QStringLiteral("A check for updates is already running.")};

// Values --------------------------------------------------------------------

TEST(UpdateValues, absenceReasonsAreTheirOwnSentences)
{
    const std::vector<std::pair<Absence, QString>> cases{
        {Absence::frameworkMissing, QStringLiteral("This build has no updater.")},
        {Absence::noPublicKey, QStringLiteral("This build cannot verify updates.")},
        {Absence::noFeed, QStringLiteral("This build has no update channel.")},
        {Absence::developmentBuild, QStringLiteral("A development build does not update itself.")},
    };
    for (const auto& [which, text] : cases) {
        const Phrase reason = UpdateChannelAbsence{which}.reason();
        EXPECT_TRUE(reason.isPiece());
        EXPECT_TRUE(reason.args().empty());
        EXPECT_EQ(reason.english(), text);
        // The English sentence is its own key, so rewording a reason changes its key too.
        EXPECT_EQ(reason.key(), text);
    }
}

// The tick flag counts only when idle. The table sets it for checking, downloading and staged as
// well, to show that a tick left over from an earlier check cannot hide a spinner or a badge.
TEST(UpdateValues, slotLookFollowsStateAndTick)
{
    // The version is an argument and not part of the sentence: the piece keeps {version} as a
    // placeholder, and with 2.1 filled in the tip reads "Downloading v2.1…".
    const Phrase downloading =
        Phrase::piece(QStringLiteral("Downloading v{version}\u2026"),
                      {{QStringLiteral("version"), Phrase::said(QStringLiteral("2.1"))}});
    const Phrase checking = Phrase::piece(QStringLiteral("Checking for updates\u2026"));
    struct Case {
        UpdateState state;
        bool tick;
        SlotLook look;
        std::optional<QString> tip;
    };
    const std::vector<Case> cases{
        {UpdateState::idle(), false, SlotLook::none(), std::nullopt},
        {UpdateState::idle(), true, SlotLook::tick(), QStringLiteral("Application is up to date")},
        {UpdateState::checking(), false, SlotLook::spinner(checking),
         QStringLiteral("Checking for updates\u2026")},
        {UpdateState::checking(), true, SlotLook::spinner(checking),
         QStringLiteral("Checking for updates\u2026")},
        {UpdateState::downloading(QStringLiteral("2.1")), true, SlotLook::spinner(downloading),
         QStringLiteral("Downloading v2.1\u2026")},
        {UpdateState::staged(QStringLiteral("2.1")), true, SlotLook::badge(QStringLiteral("2.1")),
         QStringLiteral("Update to v2.1")},
    };
    for (const Case& c : cases) {
        const SlotLook look = SlotLook::of(c.state, c.tick);
        EXPECT_EQ(look, c.look);
        EXPECT_EQ(look.tip(), c.tip);
    }
}

// The reasons are tried in the order framework, key, feed, path. The rows with several faults at
// once pin that order: an empty key together with a plain http feed gives noPublicKey, not noFeed.
TEST(UpdateValues, absenceFirstMatchWins)
{
    struct Case {
        const char* name;
        bool framework;
        QString key;
        QString feed;
        QString path;
        std::optional<Absence> expected;
    };
    const UpdateBundle good = goodBundle();
    // Starts from the good bundle and replaces just the fields that are given. Passing none keeps
    // the good value, while QString() is a value in its own right and sets the field to empty;
    // swapping the two would turn a failing row into a passing one.
    const auto with = [&](const char* name, bool frameworkPresent, std::optional<QString> key,
                          std::optional<QString> feed, std::optional<QString> path,
                          std::optional<Absence> expected) {
        return Case{name,
                    frameworkPresent,
                    key.value_or(good.publicKey),
                    feed.value_or(good.feedAddress),
                    path.value_or(good.path),
                    expected};
    };
    const auto none = std::nullopt;
    const std::vector<Case> cases{
        with("all good", true, none, none, none, std::nullopt),
        with("framework missing beats everything", false, QString(), QString(),
             QStringLiteral("/x/build/corvane"), Absence::frameworkMissing),
        with("empty key", true, QString(), none, none, Absence::noPublicKey),
        with("spaces and tabs only", true, QStringLiteral(" \t  \t"), none, none,
             Absence::noPublicKey),
        with("key beats feed", true, QString(), QStringLiteral("http://x"), none,
             Absence::noPublicKey),
        with("padded key is a key", true, QStringLiteral("\t key "), none, none, std::nullopt),
        with("empty feed", true, none, QString(), none, Absence::noFeed),
        with("plain http", true, none, QStringLiteral("http://updates.example/feed.xml"), none,
             Absence::noFeed),
        with("upper-case scheme", true, none, QStringLiteral("HTTPS://updates.example/feed.xml"),
             none, Absence::noFeed),
        with("mixed-case scheme", true, none, QStringLiteral("Https://updates.example/feed.xml"),
             none, Absence::noFeed),
        with("no scheme", true, none, QStringLiteral("updates.example/feed.xml"), none,
             Absence::noFeed),
        with("garbage", true, none, QStringLiteral("::: not an address :::"), none,
             Absence::noFeed),
        with("https that does not parse", true, none, QStringLiteral("https://[updates"), none,
             Absence::noFeed),
        with("feed beats path", true, none, QStringLiteral("ftp://x"),
             QStringLiteral("/src/build/corvane"), Absence::noFeed),
        with("lower-case build folder", true, none, none,
             QStringLiteral("/home/me/corvane/build/src/corvane"), Absence::developmentBuild),
        with("DerivedData", true, none, none,
             QStringLiteral("/Users/me/Library/DerivedData/Corvane/corvane"),
             Absence::developmentBuild),
        with("Build/Products", true, none, none,
             QStringLiteral("/home/me/Build/Products/Debug/corvane"), Absence::developmentBuild),
        with("Build alone", true, none, none, QStringLiteral("/home/me/Build/corvane"),
             std::nullopt),
        with("build without the slashes", true, none, none, QStringLiteral("/opt/build-2/corvane"),
             std::nullopt),
    };
    for (const Case& c : cases) {
        const std::optional<UpdateChannelAbsence> absence =
            UpdateController::detectAbsence(c.framework, {c.key, c.feed, c.path});
        // Reduces the result to its case so that it can be compared with the table; an empty
        // optional on both sides means that the build has an update channel.
        EXPECT_EQ(absence ? std::optional<Absence>(absence->which) : std::nullopt, c.expected)
            << c.name;
    }
}

// Compares against the same macros the build defines, so it holds whatever values the build was
// given. It shows that they arrive unchanged, not that they are usable.
TEST(UpdateValues, bundleCarriesTheBuildsValuesAndTheProgramPath)
{
    const UpdateBundle bundle = UpdateBundle::current();
    EXPECT_EQ(bundle.publicKey, QStringLiteral(CORVANE_UPDATE_PUBLIC_KEY));
    EXPECT_EQ(bundle.feedAddress, QStringLiteral(CORVANE_UPDATE_FEED));
    EXPECT_EQ(bundle.path, QCoreApplication::applicationFilePath());
    // Qt returns an empty path when no application object exists. The comparison above would then
    // pass with two empty strings, so this line makes sure there was something to compare.
    EXPECT_FALSE(bundle.path.isEmpty());
}

// Start-up ------------------------------------------------------------------

struct PreviousAttempt {
    const char* name;
    // The version that was noted just before the framework was told to install it, as if by an
    // earlier run.
    std::optional<QString> attempted;
    // The version already on record as not having installed.
    std::optional<QString> failed;
    // What is stored afterwards.
    std::optional<QString> failedAfter;
    bool alert;
};

// At start an attempted version is compared with the running one. With 1.4 running, an attempt at
// 1.4.1 did not take, so it moves to the failed field and is reported; an attempt at 1.4 or lower
// took and is simply cleared. A text that cannot be compared counts as not taken. A failed version
// is kept until the running version has reached it. In every row the attempt itself is gone
// afterwards, so the next start does not judge it again.
TEST_F(UpdateControllerTest, previousAttemptsAreJudgedAgainstTheRunningVersion)
{
    const QString newer = newerThanRunning();
    // The rows with an older version mean something only if the running version is above 0.0.1.
    // This stops the test at once if the build's version ever makes that untrue.
    ASSERT_EQ(AppInfo::isNewer(running(), QStringLiteral("0.0.1")), std::optional<bool>(true));
    const QString older = QStringLiteral("0.0.1");
    const std::vector<PreviousAttempt> cases{
        {"attempted newer: did not take", newer, std::nullopt, newer, true},
        {"attempted not a version: counts as not taken", QStringLiteral("nightly"), std::nullopt,
         QStringLiteral("nightly"), true},
        {"attempted equal: took", running(), std::nullopt, std::nullopt, false},
        {"attempted older: took", older, std::nullopt, std::nullopt, false},
        {"failed equal to running: cleared", std::nullopt, running(), std::nullopt, false},
        {"failed older than running: cleared", std::nullopt, older, std::nullopt, false},
        {"failed newer: kept", std::nullopt, newer, newer, false},
        {"failed not a version: kept", std::nullopt, QStringLiteral("beta"), QStringLiteral("beta"),
         false},
        {"took, and the old failure is passed", running(), running(), std::nullopt, false},
    };
    for (const PreviousAttempt& c : cases) {
        SCOPED_TRACE(c.name);
        Settings seeded;
        // Has nothing to do with updates. Because whole records are compared below, it shows that
        // start() rewrites its own two fields and leaves other settings as they were.
        seeded.autoEnable = true;
        seeded.updateApplyAttempted = c.attempted;
        seeded.updateApplyFailed = c.failed;
        seed(seeded);
        alerts.clear();
        // No framework is supplied, which shows that earlier attempts are judged even in a build
        // that cannot update. It also means that no check runs which could add alerts of its own.
        make(nullptr).start();

        Settings expected = seeded;
        expected.updateApplyAttempted.reset();
        expected.updateApplyFailed = c.failedAfter;
        EXPECT_EQ(model->settings(), expected);
        EXPECT_EQ(storedSettings(), expected);

        // The alert comes on a later turn, exactly once.
        EXPECT_TRUE(alerts.empty());
        // The first drain lets the alert arrive; the second gives a repeated one the chance to
        // show up, which the comparison of the whole vector would then catch.
        drain();
        drain();
        if (c.alert) {
            const QString v = *c.attempted;
            const std::vector<Alert> expectedAlerts{
                {QStringLiteral("Update did not install"),
                 QStringLiteral("Corvane ") % v %
                     QStringLiteral(" was downloaded and applied, but this is still version ") %
                     running() %
                     QStringLiteral(". That version will not be offered again; the next "
                                    "release will be.")}};
            EXPECT_EQ(alerts, expectedAlerts);
            EXPECT_TRUE(log().contains(
                v % QStringLiteral(" was applied and did not install; still ") % running()));
        } else {
            EXPECT_TRUE(alerts.empty());
            EXPECT_FALSE(log().contains(QStringLiteral("was applied and did not install")));
        }
        // The log goes as well as the objects. A "did not install" line left over from this round
        // would fail the next row that expects none.
        controller.reset();
        model.reset();
        clearLog();
    }
}

// Follows one version from a stored attempt through start-up, offer and staging. start() turns the
// attempt into a failed version, and from then on the controller refuses it at both points where
// the framework could bring it in.
TEST_F(UpdateControllerTest, aVersionThatDidNotTakeIsWithheldWheneverOffered)
{
    const QString newer = newerThanRunning();
    Settings seeded;
    seeded.updateApplyAttempted = newer;
    seed(seeded);
    started();
    drain();
    // This is the start-up message about the failed attempt. The same count is checked again at
    // the end, to show that withholding the version in an automatic check adds no second alert.
    ASSERT_EQ(alerts.size(), 1u);

    Replies found;
    driver().updateFound({newer}, {}, found.callback());
    EXPECT_EQ(found.choices, std::vector<InstallChoice>{InstallChoice::dismiss});
    // The name is remembered only for an accepted offer, so after a dismissal there is still none.
    EXPECT_TRUE(driver().stagedVersionName().isEmpty());
    EXPECT_TRUE(
        log().contains(newer % QStringLiteral(" is withheld \u2014 it was applied before and did "
                                              "not install")));

    // Offered again when ready: dismissed, never staged.
    Replies ready;
    // Calls the controller directly, past the driver that has just dismissed the offer. stage()
    // makes the check again by itself and has to answer the callback even when it refuses, so that
    // the framework is not left waiting.
    controller->stage(newer, ready.callback());
    EXPECT_EQ(ready.choices, std::vector<InstallChoice>{InstallChoice::dismiss});
    EXPECT_FALSE(controller->stagedVersion().has_value());
    // Refusing an offer does not end the check; the state leaves checking only when the framework
    // reports the end of the cycle.
    EXPECT_EQ(controller->state(), UpdateState::checking());

    // An automatic check explains nothing, and shows no tick.
    finishCycle(std::nullopt, CheckKind::updatesInBackground);
    EXPECT_EQ(controller->state(), UpdateState::idle());
    EXPECT_FALSE(controller->showCleanTick());
    EXPECT_EQ(alerts.size(), 1u);
    // The row names the withheld version, so someone opening the menu can still learn why nothing
    // was offered, although the automatic check was silent.
    EXPECT_EQ(controller->menuRow(), UpdateRow::failed(newer));
}

// Covers the absence as seen from outside: no updater, driver or timer is made, one log line gives
// the reason, and a manual check answers with that reason while an automatic one stays silent.
TEST_F(UpdateControllerTest, withoutAChannelStartLogsOnceAndOnlyAManualCheckAnswers)
{
    struct Case {
        const char* name;
        bool framework;
        UpdateBundle bundle;
        QString reason;
    };
    UpdateBundle noKey = goodBundle();
    // Two spaces, to show that a blank key counts as no key all the way through start(), not just
    // in detectAbsence().
    noKey.publicKey = QStringLiteral("  ");
    UpdateBundle development = goodBundle();
    development.path = QStringLiteral("/work/corvane/build/corvane");
    const std::vector<Case> cases{
        {"no framework", false, goodBundle(), QStringLiteral("This build has no updater.")},
        {"no key", true, noKey, QStringLiteral("This build cannot verify updates.")},
        {"development build", true, development,
         QStringLiteral("A development build does not update itself.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        framework = std::make_shared<FrameworkRecord>();
        alerts.clear();
        before.clear();
        make(c.framework ? FakeUpdateFramework::factory(framework) : nullptr, c.bundle).start();

        // In the last two rows a working factory was supplied. It must not be called, because the
        // absence is decided before any framework object is made.
        EXPECT_EQ(framework->made, 0);
        EXPECT_EQ(controller->updater(), nullptr);
        EXPECT_EQ(controller->driver(), nullptr);
        EXPECT_EQ(controller->timer(), nullptr);
        EXPECT_EQ(controller->state(), UpdateState::idle());
        EXPECT_EQ(log().count(QStringLiteral("no update channel")), 1);
        EXPECT_TRUE(log().contains(QStringLiteral("no update channel \u2014 ") % c.reason));

        // The drain after the automatic check catches an alert that might be put off to a later
        // turn. The manual answer comes within the call itself, so it is checked without one.
        controller->beginCheck(false);
        drain();
        EXPECT_TRUE(alerts.empty());
        controller->beginCheck(true);
        EXPECT_EQ(alerts, (std::vector<Alert>{{QStringLiteral("No updates"), c.reason}}));
        EXPECT_EQ(controller->state(), UpdateState::idle());
        EXPECT_EQ(controller->menuRow(), UpdateRow::check());
        // Announced once, at start, for menus filled before the absence was known.
        EXPECT_EQ(before, std::vector<SlotLook>{SlotLook::none()});

        controller.reset();
        model.reset();
        clearLog();
    }
}

// A framework that is present but will not start is a different matter from a missing channel:
// absence() stays empty, so there is no reason to show. Later checks, manual ones included, then
// do nothing at all.
TEST_F(UpdateControllerTest, aFrameworkThatRefusesToStartLeavesNoUpdaterAndNoSchedule)
{
    framework->startFailure = QStringLiteral("the feed cannot be reached");
    started();

    EXPECT_TRUE(log().contains(
        QStringLiteral("FakeUpdater refused to start \u2014 the feed cannot be reached")));
    EXPECT_EQ(framework->made, 1);
    // Already switched off although the start failed, which shows that the controller turns the
    // framework's own schedule off before it asks it to start.
    EXPECT_EQ(framework->automaticChecks, std::optional<bool>(false));
    EXPECT_EQ(controller->updater(), nullptr);
    EXPECT_EQ(controller->driver(), nullptr);
    EXPECT_EQ(controller->timer(), nullptr);
    EXPECT_FALSE(controller->absence().has_value());

    controller->beginCheck(true);
    controller->beginCheck(false);
    EXPECT_TRUE(framework->checks.isEmpty());
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(controller->state(), UpdateState::idle());
}

// The framework's automatic checks and downloads are switched off and the controller's own timer
// takes over. With both schedules active, checks would run that the controller had not begun and
// whose state it would not be following.
TEST_F(UpdateControllerTest, startSwitchesTheFrameworksScheduleOffAndRunsItsOwn)
{
    started();

    EXPECT_EQ(framework->made, 1);
    // The same driver and delegate the test calls by hand must be the ones the framework was
    // given; otherwise the other tests would exercise objects that no framework talks to.
    EXPECT_EQ(framework->driver, controller->driver());
    EXPECT_EQ(framework->delegate, controller.get());
    EXPECT_EQ(framework->automaticChecks, std::optional<bool>(false));
    EXPECT_EQ(framework->automaticDownloads, std::optional<bool>(false));
    EXPECT_TRUE(framework->started);
    EXPECT_NE(controller->updater(), nullptr);
    // The whole list is compared, so this also shows that start() runs exactly one check, and that
    // it is the background kind.
    EXPECT_EQ(framework->checks, QStringList{QStringLiteral("background")});
    EXPECT_EQ(controller->state(), UpdateState::checking());
    EXPECT_TRUE(controller->checkInFlight());

    ASSERT_NE(controller->timer(), nullptr);
    EXPECT_TRUE(controller->timer()->isActive());
    EXPECT_FALSE(controller->timer()->isSingleShot());
    // Six hours in milliseconds, 21,600,000, which fits easily in the int that QTimer takes.
    EXPECT_EQ(controller->timer()->interval(), 6 * 60 * 60 * 1000);
    EXPECT_FALSE(log().contains(QStringLiteral("no update channel")));
}

// Checks ----------------------------------------------------------------------

TEST_F(UpdateControllerTest, aSecondCheckIsRefusedWhileOneRuns)
{
    struct Case {
        const char* name;
        // Takes the fixture as an argument and brings the controller from the start-up check into
        // the state that should refuse a second one. Doing nothing leaves it checking.
        std::function<void(UpdateControllerTest&)> arrange;
        Alert manualAnswer;
    };
    // A download gets its own answer, naming the version, even though it belongs to the same
    // running cycle as a check. The other two rows share the general answer.
    const std::vector<Case> cases{
        {"downloading",
         [](UpdateControllerTest& t) {
             Replies found;
             t.driver().updateFound({QStringLiteral("7.0")}, {}, found.callback());
             t.driver().downloadStarted([] {});
             ASSERT_EQ(t.controller->state(), UpdateState::downloading(QStringLiteral("7.0")));
         },
         {QStringLiteral("Downloading update"),
          QStringLiteral("Corvane 7.0 is downloading. The update badge appears in the title bar "
                         "when it is ready to install.")}},
        {"checking", [](UpdateControllerTest&) {}, alreadyRunning},
        {"framework session",
         [](UpdateControllerTest& t) {
             t.finishCycle(std::nullopt, CheckKind::updatesInBackground);
             ASSERT_EQ(t.controller->state(), UpdateState::idle());
             // The controller is idle by its own account here. The refusal must come from asking
             // the framework whether a session is open.
             t.framework->sessionInProgress = true;
         },
         alreadyRunning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        framework = std::make_shared<FrameworkRecord>();
        alerts.clear();
        started();
        c.arrange(*this);
        const UpdateState state = controller->state();

        controller->beginCheck(false);
        EXPECT_TRUE(alerts.empty());
        controller->beginCheck(true);
        EXPECT_EQ(alerts, std::vector<Alert>{c.manualAnswer});
        // Only the start-up check is on the list, so neither refused call reached the framework.
        EXPECT_EQ(framework->checks, QStringList{QStringLiteral("background")});
        EXPECT_EQ(controller->state(), state);
        controller.reset();
        model.reset();
    }
}

// Follows an automatic check with real timers: the checking look is held for its minimum time, a
// tick follows, and the tick then ends by itself. This test leaves the clock alone, so it avoids
// finishCycle(), which would skip the wait.
TEST_F(UpdateControllerTest, aCleanCheckKeepsTheCheckingLookThenShowsATick)
{
    started();
    driver().updateNotFound(frameworkError(UpdateError::noUpdateFound), [] {});
    // Ends the instant it began: the checking look still has its full time.
    controller->updateCycleFinished(CheckKind::updatesInBackground, std::nullopt);
    QElapsedTimer elapsed;
    elapsed.start();
    drain();
    // One zero-delay turn has passed and the look is still there, so the rest of the wait is a
    // real delay and not just a deferred call.
    EXPECT_EQ(controller->state(), UpdateState::checking());

    ASSERT_TRUE(waitFor([this] { return controller->state() == UpdateState::idle(); }, 10000));
    // The stopwatch starts slightly later than the controller's own wait and can therefore read a
    // little under the full minimum; the 50 ms allow for that.
    EXPECT_GE(elapsed.elapsed(), UpdateController::minimumCheckingMs - 50);
    EXPECT_TRUE(controller->showCleanTick());
    EXPECT_EQ(controller->slotLook(), SlotLook::tick());
    EXPECT_FALSE(controller->checkInFlight());

    elapsed.restart();
    ASSERT_TRUE(waitFor([this] { return !controller->showCleanTick(); }, 10000));
    EXPECT_GE(elapsed.elapsed(), UpdateController::cleanTickMs * 9 / 10);

    // An automatic check says nothing.
    EXPECT_TRUE(alerts.empty());
    // Each real change is bracketed, the old look before and the new one after.
    const Phrase checking = Phrase::piece(QStringLiteral("Checking for updates\u2026"));
    // Ending the check and showing the tick are two separate changes, which is why an empty look
    // stands between the spinner and the tick. The list of looks before each change is the same
    // sequence moved along by one.
    EXPECT_EQ(after, (std::vector<SlotLook>{SlotLook::spinner(checking), SlotLook::none(),
                                            SlotLook::tick(), SlotLook::none()}));
    EXPECT_EQ(before, (std::vector<SlotLook>{SlotLook::none(), SlotLook::spinner(checking),
                                             SlotLook::none(), SlotLook::tick()}));
}

TEST_F(UpdateControllerTest, aSecondCleanCheckKeepsItsWholeTick)
{
    // The start-up check is ended cleanly to get a first tick. The wait that follows uses a
    // condition that never comes true, so it simply runs the event loop for a third of the tick's
    // length.
    started();
    finishCycle(std::nullopt, CheckKind::updatesInBackground);
    ASSERT_TRUE(controller->showCleanTick());

    // Part way through the first tick another clean check ends.
    waitFor([] { return false; }, UpdateController::cleanTickMs / 3);
    // Beginning a check takes the tick away, and the clean end below shows a new one with its own
    // full time.
    controller->beginCheck(true);
    finishCycle();
    ASSERT_TRUE(controller->showCleanTick());
    QElapsedTimer elapsed;
    elapsed.start();

    // The first tick's end does not cut the second one short.
    ASSERT_TRUE(waitFor([this] { return !controller->showCleanTick(); }, 10000));
    // The first tick had about two thirds of its time left when the second began. If its timer
    // were still running, the second tick would end after roughly 0.67 of its length, below the
    // 0.9 demanded here.
    EXPECT_GE(elapsed.elapsed(), UpdateController::cleanTickMs * 9 / 10);
}

TEST_F(UpdateControllerTest, aManualCheckThatWasAlreadyLongEnoughSettlesAtOnce)
{
    started();
    // The start-up check has to end first, because a manual check is refused while another one
    // runs. The tests below that begin a manual check do the same.
    finishCycle(std::nullopt, CheckKind::updatesInBackground);
    controller->beginCheck(true);
    EXPECT_EQ(framework->checks,
              (QStringList{QStringLiteral("background"), QStringLiteral("user")}));
    // The start-up check ended cleanly and had shown its tick; beginning the next check removes
    // it.
    EXPECT_FALSE(controller->showCleanTick());

    driver().updateNotFound(frameworkError(UpdateError::noUpdateFound), [] {});
    // The cycle ends with an error value, but one that says no update was found. That counts as a
    // clean result: the tick appears and the alert says the application is up to date.
    finishCycle(frameworkError(UpdateError::noUpdateFound));
    EXPECT_EQ(controller->state(), UpdateState::idle());
    EXPECT_TRUE(controller->showCleanTick());
    EXPECT_EQ(alerts, (std::vector<Alert>{
                          {QStringLiteral("No updates"), QStringLiteral("Corvane ") % running() %
                                                             QStringLiteral(" is up to date.")}}));

    // Nothing changes where nothing is to change: a download report while idle.
    const std::size_t changes = after.size();
    driver().downloadStarted([] {});
    EXPECT_EQ(controller->state(), UpdateState::idle());
    EXPECT_EQ(after.size(), changes);
    EXPECT_EQ(before.size(), changes);
}

// The same failure is run through an automatic and a manual check. Neither shows a tick, and only
// the manual one puts the error's description in an alert.
TEST_F(UpdateControllerTest, aFailedCheckIsShownOnlyWhenAskedFor)
{
    for (const bool manual : {false, true}) {
        SCOPED_TRACE(manual ? "manual" : "automatic");
        framework = std::make_shared<FrameworkRecord>();
        alerts.clear();
        started();
        if (manual) {
            finishCycle(std::nullopt, CheckKind::updatesInBackground);
            alerts.clear();
            controller->beginCheck(true);
        }
        // The error reaches the controller twice, from the driver and again with the end of the
        // cycle, and must still produce a single alert.
        const UpdateError error = otherError(-1009, QStringLiteral("The network is offline."));
        driver().updaterError(error, [] {});
        finishCycle(error, manual ? CheckKind::updates : CheckKind::updatesInBackground);

        EXPECT_EQ(controller->state(), UpdateState::idle());
        EXPECT_FALSE(controller->showCleanTick());
        if (manual)
            EXPECT_EQ(alerts, (std::vector<Alert>{{QStringLiteral("Could not check for updates"),
                                                   QStringLiteral("The network is offline.")}}));
        else
            EXPECT_TRUE(alerts.empty());
        controller.reset();
        model.reset();
    }
}

// A check holds the first outcome reported to it until the cycle ends. Later reports, and the
// error that comes with the end of the cycle, do not replace it, so the message names the original
// cause.
TEST_F(UpdateControllerTest, theFirstOutcomeOfACheckWins)
{
    started();
    finishCycle(std::nullopt, CheckKind::updatesInBackground);
    controller->beginCheck(true);
    driver().updaterError(otherError(3, QStringLiteral("first")), [] {});
    driver().updaterError(otherError(4, QStringLiteral("second")), [] {});
    driver().updateNotFound(frameworkError(UpdateError::noUpdateFound), [] {});
    finishCycle(otherError(4, QStringLiteral("second")));
    EXPECT_EQ(alerts, (std::vector<Alert>{{QStringLiteral("Could not check for updates"),
                                           QStringLiteral("first")}}));

    // The next check starts without a held outcome.
    controller->beginCheck(true);
    driver().updateNotFound(frameworkError(UpdateError::noUpdateFound), [] {});
    finishCycle();
    // A second alert with another title shows that the outcome "first" was dropped when the new
    // check began.
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts.back().title, QStringLiteral("No updates"));
}

TEST_F(UpdateControllerTest, aWithheldVersionFoundByAManualCheckIsExplainedAfterwards)
{
    Settings seeded;
    // Works only while the running version is below 9.9. start() drops a failed version that the
    // running one has reached, and the offer would then be accepted.
    seeded.updateApplyFailed = QStringLiteral("9.9");
    seed(seeded);
    started();
    finishCycle(std::nullopt, CheckKind::updatesInBackground);
    controller->beginCheck(true);

    Replies found;
    driver().updateFound({QStringLiteral("9.9")}, {}, found.callback());
    EXPECT_EQ(found.choices, std::vector<InstallChoice>{InstallChoice::dismiss});
    // The explanation waits for the end of the cycle, like any other outcome of a manual check.
    EXPECT_TRUE(alerts.empty());
    // The start-up check has already shown a tick of its own, so the ticks are counted instead of
    // expecting none. An unchanged count also rules out a tick that came and went before the state
    // was looked at.
    const std::size_t ticksBefore = std::count(after.begin(), after.end(), SlotLook::tick());
    finishCycle();

    EXPECT_EQ(controller->state(), UpdateState::idle());
    EXPECT_FALSE(controller->showCleanTick());
    EXPECT_EQ(std::size_t(std::count(after.begin(), after.end(), SlotLook::tick())), ticksBefore);
    EXPECT_EQ(alerts,
              (std::vector<Alert>{
                  {QStringLiteral("Corvane 9.9 was not installed"),
                   QStringLiteral("The last attempt to install it did not complete. You are "
                                  "running ") %
                       running() % QStringLiteral(". The next release will be offered.")}}));
    EXPECT_EQ(controller->menuRow(), UpdateRow::failed(QStringLiteral("9.9")));
}

// Staging and installing --------------------------------------------------------

TEST_F(UpdateControllerTest, aReadyUpdateIsStagedAndASecondOfferReplacesTheFirst)
{
    started();
    Replies first;
    offerAndStage(QStringLiteral("7.0"), first);
    EXPECT_EQ(driver().stagedVersionName(), QStringLiteral("7.0"));
    EXPECT_EQ(controller->state(), UpdateState::staged(QStringLiteral("7.0")));
    // The cycle has not finished yet, but a staged update no longer counts as a check in progress.
    EXPECT_FALSE(controller->checkInFlight());
    EXPECT_TRUE(first.choices.empty());

    Replies second;
    offerAndStage(QStringLiteral("7.1"), second);
    // The replaced offer is answered with a dismissal, so the framework is not left waiting for a
    // reply that can no longer come, while the new one stays open.
    EXPECT_EQ(first.choices, std::vector<InstallChoice>{InstallChoice::dismiss});
    EXPECT_TRUE(second.choices.empty());
    EXPECT_EQ(controller->state(), UpdateState::staged(QStringLiteral("7.1")));
    EXPECT_EQ(controller->stagedVersion(), std::optional<QString>(QStringLiteral("7.1")));

    // Settling keeps it staged, with no tick.
    finishCycle(std::nullopt, CheckKind::updatesInBackground);
    // Settling returns to the staged version instead of idle. The badge and the install row stay,
    // and a tick claiming that all is up to date would contradict them.
    EXPECT_EQ(controller->state(), UpdateState::staged(QStringLiteral("7.1")));
    EXPECT_FALSE(controller->showCleanTick());
    EXPECT_EQ(controller->slotLook(), SlotLook::badge(QStringLiteral("7.1")));
    EXPECT_EQ(controller->menuRow(), UpdateRow::install(QStringLiteral("7.1")));
}

// install() acts only if the state is staged with exactly the version asked for. Another version
// is ignored in silence; a request during a check gets the alert that a check is running. Neither
// case may answer the framework or note an attempt.
TEST_F(UpdateControllerTest, installingAnotherVersionDoesNothingOrSaysACheckRuns)
{
    started();
    Replies ready;
    offerAndStage(QStringLiteral("7.0"), ready);
    finishCycle(std::nullopt, CheckKind::updatesInBackground);

    controller->install(QStringLiteral("7.1"));
    EXPECT_TRUE(ready.choices.empty());
    EXPECT_TRUE(alerts.empty());
    EXPECT_FALSE(model->settings().updateApplyAttempted.has_value());

    // While a new check runs the staged version is not "staged" in the state.
    controller->beginCheck(true);
    // The state now says checking, but the staged version and its open reply are kept apart from
    // the state; the end of this test depends on that.
    ASSERT_EQ(controller->state(), UpdateState::checking());
    controller->install(QStringLiteral("7.0"));
    EXPECT_TRUE(ready.choices.empty());
    EXPECT_EQ(alerts, std::vector<Alert>{alreadyRunning});
    EXPECT_FALSE(storedSettings().updateApplyAttempted.has_value());

    // Once it settles the staged version is back and can be installed.
    driver().updateNotFound(frameworkError(UpdateError::noUpdateFound), [] {});
    finishCycle();
    // The check found nothing newer, so the kept version returns to the state, and the reply given
    // long before can still be used.
    EXPECT_EQ(controller->state(), UpdateState::staged(QStringLiteral("7.0")));
    EXPECT_FALSE(controller->showCleanTick());
    controller->install(QStringLiteral("7.0"));
    EXPECT_EQ(ready.choices, std::vector<InstallChoice>{InstallChoice::install});
}

// The next start can judge an attempt only from what is on disk by then. If the framework were
// told first and ended the program, the note would be lost and a version that did not take would
// be offered again.
TEST_F(UpdateControllerTest, installWritesTheAttemptBeforeTellingTheFramework)
{
    started();
    std::optional<QString> storedAtReply;
    std::optional<QString> modelAtReply;
    std::vector<InstallChoice> choices;
    Replies found;
    driver().updateFound({QStringLiteral("7.0")}, {}, found.callback());
    driver().downloadStarted([] {});
    // Reads the store and the model from inside the reply, at the moment the framework learns of
    // the choice. Looking after install() returned would not show which of the two came first.
    driver().readyToInstall([&](InstallChoice choice) {
        choices.push_back(choice);
        storedAtReply = storedSettings().updateApplyAttempted;
        modelAtReply = model->settings().updateApplyAttempted;
    });

    controller->install(QStringLiteral("7.0"));
    EXPECT_EQ(choices, std::vector<InstallChoice>{InstallChoice::install});
    EXPECT_EQ(storedAtReply, std::optional<QString>(QStringLiteral("7.0")));
    EXPECT_EQ(modelAtReply, std::optional<QString>(QStringLiteral("7.0")));
    EXPECT_FALSE(controller->stagedVersion().has_value());
    EXPECT_TRUE(log().contains(QStringLiteral("applying 7.0")));

    // The reply is given once: a second go-ahead has nothing to answer.
    controller->install(QStringLiteral("7.0"));
    // The first call used up the staged version and its reply, so the second finds nothing staged.
    EXPECT_EQ(choices.size(), 1u);
}

// A refused permission is not a failed install. The stored attempt is withdrawn, so the next start
// does not report or withhold the version, and the refusal is kept only in the controller, which
// means it is forgotten when the program ends.
TEST_F(UpdateControllerTest, aRefusedPermissionDeclinesTheVersionForThisRun)
{
    struct Case {
        const char* name;
        UpdateError error;
        bool declined;
    };
    // Both the domain and the code must match. 4007 from another domain, or 4005 from the
    // framework, leaves the attempt on record for the next start to judge.
    const std::vector<Case> cases{
        {"not permitted", frameworkError(UpdateError::installationNotPermitted), true},
        {"authorization denied", frameworkError(UpdateError::installationAuthorizationDenied),
         true},
        {"same code, other domain", otherError(4007, QStringLiteral("elsewhere")), false},
        {"another framework code", frameworkError(4005), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        framework = std::make_shared<FrameworkRecord>();
        alerts.clear();
        started();
        Replies ready;
        offerAndStage(QStringLiteral("7.0"), ready);
        controller->install(QStringLiteral("7.0"));
        finishCycle(c.error);

        EXPECT_EQ(controller->state(), UpdateState::idle());
        EXPECT_FALSE(controller->showCleanTick());
        EXPECT_TRUE(alerts.empty());
        if (c.declined) {
            EXPECT_EQ(controller->declinedVersion(), std::optional<QString>(QStringLiteral("7.0")));
            // Checked in memory and on disk: clearing the model alone would still leave the
            // attempt for the next start to find.
            EXPECT_FALSE(model->settings().updateApplyAttempted.has_value());
            EXPECT_FALSE(storedSettings().updateApplyAttempted.has_value());
            EXPECT_TRUE(log().contains(QStringLiteral("permission to install 7.0 was not given")));
            EXPECT_EQ(controller->menuRow(), UpdateRow::declined(QStringLiteral("7.0")));

            // Offered again by a manual check: dismissed and explained.
            controller->beginCheck(true);
            // 7.0 is offered again within the same run, so it is now withheld for its missing
            // permission, with its own log line and its own explanation once the cycle ends.
            Replies found;
            driver().updateFound({QStringLiteral("7.0")}, {}, found.callback());
            EXPECT_EQ(found.choices, std::vector<InstallChoice>{InstallChoice::dismiss});
            EXPECT_TRUE(log().contains(
                QStringLiteral("7.0 is withheld \u2014 its permission was not given")));
            finishCycle();
            EXPECT_EQ(alerts,
                      (std::vector<Alert>{
                          {QStringLiteral("Corvane 7.0 was not installed"),
                           QStringLiteral("Installing it needs your permission, and it was not "
                                          "given. Corvane will offer it again when it next "
                                          "starts. You are running ") %
                               running() % QStringLiteral(".")}}));
        } else {
            EXPECT_FALSE(controller->declinedVersion().has_value());
            EXPECT_EQ(storedSettings().updateApplyAttempted,
                      std::optional<QString>(QStringLiteral("7.0")));
            EXPECT_FALSE(log().contains(QStringLiteral("was not given")));
            EXPECT_EQ(controller->menuRow(), UpdateRow::check());
        }
        controller.reset();
        model.reset();
        // Two of the rows leave 7.0 on disk as attempted. Without this, the next round's start()
        // could judge it as failed and withhold the very version that round needs to stage.
        seed(Settings());
        clearLog();
    }
}

// What the controller is doing now comes first, then a declined version, then a failed one, and
// the plain check row is what remains. Two rows have a failed version on record as well, to show
// that it gives way.
TEST_F(UpdateControllerTest, menuRowFollowsStateThenDeclinedThenFailed)
{
    struct Case {
        const char* name;
        std::optional<QString> failed;
        std::function<void(UpdateControllerTest&)> arrange;
        UpdateRow row;
    };
    const auto settle = [](UpdateControllerTest& t) {
        t.finishCycle(std::nullopt, CheckKind::updatesInBackground);
    };
    // The whole way to a declined version: staged, installed, then the cycle ending with a refused
    // permission. The state is idle afterwards, so the row comes from the declined version.
    const auto decline = [](UpdateControllerTest& t) {
        Replies ready;
        t.offerAndStage(QStringLiteral("7.0"), ready);
        t.controller->install(QStringLiteral("7.0"));
        t.finishCycle(frameworkError(UpdateError::installationNotPermitted));
    };
    const std::vector<Case> cases{
        {"checking", std::nullopt, [](UpdateControllerTest&) {},
         UpdateRow::busy(Phrase::piece(QStringLiteral("Checking for updates\u2026")))},
        {"downloading", std::nullopt,
         [](UpdateControllerTest& t) {
             Replies found;
             t.driver().updateFound({QStringLiteral("7.0")}, {}, found.callback());
             t.driver().downloadStarted([] {});
         },
         UpdateRow::busy(
             Phrase::piece(QStringLiteral("Downloading v{version}\u2026"),
                           {{QStringLiteral("version"), Phrase::said(QStringLiteral("7.0"))}}))},
        {"staged, with a failed version on record", QStringLiteral("9.9"),
         [](UpdateControllerTest& t) {
             Replies ready;
             t.offerAndStage(QStringLiteral("7.0"), ready);
         },
         UpdateRow::install(QStringLiteral("7.0"))},
        {"idle", std::nullopt, settle, UpdateRow::check()},
        {"idle with a failed version", QStringLiteral("9.9"), settle,
         UpdateRow::failed(QStringLiteral("9.9"))},
        {"declined comes before failed", QStringLiteral("9.9"), decline,
         UpdateRow::declined(QStringLiteral("7.0"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeded in every round, even without a failed version, because that overwrites the 9.9 an
        // earlier row left on disk.
        Settings seeded;
        seeded.updateApplyFailed = c.failed;
        seed(seeded);
        framework = std::make_shared<FrameworkRecord>();
        started();
        c.arrange(*this);
        EXPECT_EQ(controller->menuRow(), c.row);
        controller.reset();
        model.reset();
    }
}

// The driver ------------------------------------------------------------------------

TEST_F(UpdateControllerTest, driverAnswersPermissionWithTheFrameworksScheduleOff)
{
    started();
    // Starts with both answers true, so the false values below can only have come from the driver.
    UpdateUserDriver::CheckPermission given{true, true};
    int replies = 0;
    driver().permissionRequest([&](UpdateUserDriver::CheckPermission p) {
        given = p;
        ++replies;
    });
    EXPECT_EQ(replies, 1);
    EXPECT_FALSE(given.automaticChecks);
    EXPECT_FALSE(given.sendSystemProfile);
    EXPECT_TRUE(alerts.empty());

    // The calls that only inform change nothing.
    const UpdateState state = controller->state();
    // Counts calls to the cancel functions the framework hands over. The driver may be given them
    // but must not call them by itself, since that would break off a check or an install that
    // nobody cancelled.
    int cancels = 0;
    driver().userInitiatedCheckStarted([&] { ++cancels; });
    driver().releaseNotesAvailable(QByteArrayLiteral("<p>notes</p>"));
    driver().releaseNotesFailed(otherError(1, QStringLiteral("no notes")));
    driver().downloadExpectedLength(1000);
    driver().downloadReceivedData(10);
    driver().extractionStarted();
    driver().extractionProgress(0.5);
    driver().updateInFocus();
    driver().installing(false, [&] { ++cancels; });
    driver().dismissInstallation();
    EXPECT_EQ(cancels, 0);
    EXPECT_EQ(controller->state(), state);
    EXPECT_TRUE(alerts.empty());
}

// The framework reports "no update" through its error call too. The driver holds that one back, by
// domain and code together, so that it is not shown as a failed check; 1001 from another domain is
// a real error and goes through.
TEST_F(UpdateControllerTest, driverForwardsErrorsButNotTheNoUpdateCode)
{
    struct Case {
        const char* name;
        UpdateError error;
        bool forwarded;
    };
    const std::vector<Case> cases{
        {"no update found", frameworkError(UpdateError::noUpdateFound, QStringLiteral("none")),
         false},
        {"framework failure", frameworkError(2001, QStringLiteral("The feed is malformed.")), true},
        {"1001 of another domain", otherError(1001, QStringLiteral("Something else.")), true},
    };
    started();
    finishCycle(std::nullopt, CheckKind::updatesInBackground);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        controller->beginCheck(true);
        int acknowledged = 0;
        driver().updaterError(c.error, [&] { ++acknowledged; });
        EXPECT_EQ(acknowledged, 1);
        // The cycle ends without an error, so an alert can only come from what the driver passed
        // on.
        finishCycle();
        if (c.forwarded)
            EXPECT_EQ(alerts, (std::vector<Alert>{{QStringLiteral("Could not check for updates"),
                                                   c.error.description}}));
        else
            EXPECT_TRUE(alerts.empty());
    }
}

// Each of these calls hands over a function that the framework waits for, so it must be called
// exactly once whatever the driver does with the report itself.
TEST_F(UpdateControllerTest, driverAcknowledgesEveryAcknowledgedCall)
{
    started();
    const std::vector<std::pair<const char*, std::function<void(std::function<void()>)>>> calls{
        {"update not found",
         [this](std::function<void()> ack) {
             driver().updateNotFound(frameworkError(UpdateError::noUpdateFound), ack);
         }},
        {"no-update error",
         [this](std::function<void()> ack) {
             driver().updaterError(frameworkError(UpdateError::noUpdateFound), ack);
         }},
        {"other error",
         [this](std::function<void()> ack) {
             driver().updaterError(otherError(5, QStringLiteral("x")), ack);
         }},
        {"relaunched",
         [this](std::function<void()> ack) { driver().installedAndRelaunched(true, ack); }},
        {"not relaunched",
         [this](std::function<void()> ack) { driver().installedAndRelaunched(false, ack); }},
    };
    // All the calls go to the same running check. Only the first outcome counts for the
    // controller, yet the later ones must still be acknowledged.
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        int acknowledged = 0;
        call([&] { ++acknowledged; });
        EXPECT_EQ(acknowledged, 1);
    }
}

// The calls for the download and for readiness carry no version, so the driver supplies the name
// from the last offer it accepted.
TEST_F(UpdateControllerTest, driverRemembersTheLastAcceptedOfferForDownloadAndStaging)
{
    Settings seeded;
    seeded.updateApplyFailed = QStringLiteral("9.9");
    seed(seeded);
    started();

    Replies accepted;
    driver().updateFound({QStringLiteral("7.0")}, {true}, accepted.callback());
    EXPECT_EQ(accepted.choices, std::vector<InstallChoice>{InstallChoice::install});
    EXPECT_EQ(driver().stagedVersionName(), QStringLiteral("7.0"));

    // A withheld offer is dismissed and leaves the remembered name alone.
    Replies withheld;
    driver().updateFound({QStringLiteral("9.9")}, {}, withheld.callback());
    EXPECT_EQ(withheld.choices, std::vector<InstallChoice>{InstallChoice::dismiss});
    // Had the dismissed 9.9 replaced the name, the download and the staged update below would both
    // be shown as 9.9 although 7.0 is being fetched.
    EXPECT_EQ(driver().stagedVersionName(), QStringLiteral("7.0"));

    driver().downloadStarted([] {});
    EXPECT_EQ(controller->state(), UpdateState::downloading(QStringLiteral("7.0")));
    Replies ready;
    driver().readyToInstall(ready.callback());
    // Staging leaves the reply open; it is given when someone chooses to install or another offer
    // takes its place.
    EXPECT_TRUE(ready.choices.empty());
    EXPECT_EQ(controller->state(), UpdateState::staged(QStringLiteral("7.0")));
    EXPECT_EQ(controller->stagedVersion(), std::optional<QString>(QStringLiteral("7.0")));
}

} // namespace
