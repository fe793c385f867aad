// The update framework end to end inside one process: the controller and its
// user driver over the real framework, a real HTTPS server on loopback with
// its own certificate authority, signed feeds and archives made here, and a
// per-user installation in a temporary home.
#include "update/ReleaseUpdater.h"

#include "app/AppInfo.h"
#include "app/AppModel.h"
#include "engine/StoredRecords.h"
#include "platform/Diagnostics.h"
#include "support/IsolatedHome.h"
#include "support/ReleaseMaker.h"
#include "support/UpdateServer.h"
#include "support/Waiting.h"
#include "update/ReleaseArchive.h"
#include "update/UpdateController.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

struct Alert {
    QString title;
    QString body;
};

QString running()
{
    return AppInfo::version();
}

// A version newer than the running one by `step` in its last number.
QString newer(int step = 1)
{
    // Adds to the last number without a carry: 1.2.9 becomes 1.2.10, or 1.2.11 with a step of 2.
    // The running version has to parse into numbers for this.
    QList<qint64> parts = *AppInfo::parts(running());
    parts.last() += step;
    QStringList out;
    for (qint64 p : parts)
        out.append(QString::number(p));
    return out.join(u'.');
}

// Lays out a per-user installation and a server, and joins them through a real controller. A test
// publishes archives into the server's folder, writes a signed feed naming them, calls start() and
// then check() for a manual check. Quitting, relaunching, alerts and the clock are replaced by
// members here, so a test can read what would have happened.
class ReleaseUpdaterTest : public HomeTest {
protected:
    void SetUp() override
    {
        root = home.root() + QStringLiteral("/opt/corvane");
        // Two installed versions: 0.0.1 is there to be cleared away by an update. Each program
        // contains just its version number, so reading the file tells which version it is.
        for (const QString& v : {running(), QStringLiteral("0.0.1")}) {
            QDir().mkpath(root + QStringLiteral("/versions/") + v + QStringLiteral("/bin"));
            writeFile(root + QStringLiteral("/versions/") + v + QStringLiteral("/bin/corvane"),
                      v.toUtf8());
        }
        ASSERT_TRUE(QFile::link(QStringLiteral("versions/") + running(),
                                root + QStringLiteral("/current")));
        server = std::make_unique<UpdateServer>(home.root() + QStringLiteral("/server"));
        ASSERT_TRUE(server->start()) << server->log().toStdString();
    }

    void TearDown() override
    {
        // The controller goes first because it works on a reference to the model.
        controller.reset();
        model.reset();
        server.reset();
    }

    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The file is closed, and its buffer written out, when f goes out of scope, before the
        // caller goes on.
        f.write(bytes);
    }

    QString program() const
    {
        return root + QStringLiteral("/versions/") + running() + QStringLiteral("/bin/corvane");
    }

    ReleaseUpdater::Options options()
    {
        ReleaseUpdater::Options o;
        o.bundle = {key.publicBase64(), server->url(QStringLiteral("/feed.json")).toString(),
                    program()};
        o.runningVersion = running();
        // The test server's certificate comes from an authority of its own, so the updater has to
        // be told to accept that one.
        o.authorities = server->authority();
        // Counted instead of ending the test process. The launch below is recorded in the same
        // way, and no value returned means it worked.
        o.quit = [this] { ++quits; };
        o.startAfterExit = [this](const QString& p,
                                  const QStringList& arguments) -> std::optional<QString> {
            relaunched.append(p);
            relaunchedWith = arguments;
            return std::nullopt;
        };
        return o;
    }

    // Builds a fresh model, updater factory and controller, then waits for the start-up check.
    // adjust changes the options before they are used: the controller's bundle and the updater's
    // come from the same changed copy, so the two cannot disagree.
    UpdateController& start(std::function<void(ReleaseUpdater::Options&)> adjust = {})
    {
        model = std::make_unique<AppModel>(
            std::make_unique<Store>(home.dataHome() + QStringLiteral("/Corvane"), storeKey),
            std::nullopt);
        ReleaseUpdater::Options o = options();
        if (adjust)
            adjust(o);
        UpdateController::Environment environment;
        environment.bundle = o.bundle;
        environment.framework = ReleaseUpdater::factory([o] { return o; });
        // Every reading of the clock is ten seconds on: checks settle at once.
        environment.now = [this] { return clock = clock.addSecs(10); };
        environment.report = [this](const QString& title, const QString& body) {
            alerts.push_back({title, body});
        };
        controller = std::make_unique<UpdateController>(*model, std::move(environment));
        controller->start();
        // The start-up check runs in the background; let it end.
        waitFor([&] { return !controller->checkInFlight(); }, 20000);
        return *controller;
    }

    // An archive of `entries` served as `name`; its feed record signed.
    QJsonObject publish(const QString& version, const QList<ArchiveEntry>& entries,
                        const QString& name = {})
    {
        const QString file =
            name.isEmpty() ? QStringLiteral("corvane-%1.tar.xz").arg(version) : name;
        // The archive has to be written first, as the record is made from the file. Publishing
        // alone offers nothing: the record must still go into a feed through serveFeed.
        EXPECT_TRUE(writeArchive(server->folder() + u'/' + file, entries));
        return feedRecord(server->folder() + u'/' + file, version, file, key);
    }

    static QList<ArchiveEntry> release(const QString& version)
    {
        const QString top = QStringLiteral("corvane-") + version + u'/';
        // The program's whole content is its version, which lets a test read off what was
        // installed.
        return {ArchiveEntry::program(top + QStringLiteral("bin/corvane"), version.toUtf8()),
                ArchiveEntry::file(top + QStringLiteral("share/applications/corvane.desktop"),
                                   "[Desktop Entry]\n")};
    }

    // Re-signs a record after its fields were changed.
    QJsonObject resigned(QJsonObject record, const ReleaseKey& with)
    {
        // Rebuilds the signed message from what the record says now. A false length or hash thus
        // carries a valid signature, and the updater has to find it by looking at the download.
        const QByteArray message = FeedRelease::signedMessage(
            record.value(QStringLiteral("version")).toString(),
            QByteArray::fromHex(record.value(QStringLiteral("sha256")).toString().toLatin1()),
            qint64(record.value(QStringLiteral("length")).toDouble()));
        record.insert(QStringLiteral("signature"),
                      QString::fromLatin1(with.sign(message).toBase64()));
        return record;
    }

    // The feed issued at `issued` (the clock's start by default), signed whole
    // beside it with `signer` (the build's key by default).
    void serveFeed(const QList<QJsonObject>& records,
                   std::optional<QDateTime> issued = std::nullopt,
                   const ReleaseKey* signer = nullptr)
    {
        // The controller's first clock reading is ten seconds after startOfClock, so by default
        // the feed is slightly older than now.
        serveFeedBytes(feedDocument(records, issued.value_or(startOfClock)), signer);
    }
    // Signs the bytes as given, whatever they are: even a feed that is not JSON gets a good
    // signature, so its refusal comes from the reading.
    void serveFeedBytes(const QByteArray& feed, const ReleaseKey* signer = nullptr)
    {
        writeFile(server->folder() + QStringLiteral("/feed.json"), feed);
        writeFile(server->folder() + QStringLiteral("/feed.json.sig"),
                  feedSignature(feed, signer ? *signer : key));
    }

    // A manual check to its end: its alert, if any.
    std::optional<Alert> check()
    {
        // Drops what earlier checks reported, so that the alert returned belongs to this one.
        alerts.clear();
        controller->beginCheck(true);
        // All three must hold: the controller's check, the updater's session and the displayed
        // state need not end in the same step. updater() is used without a test for null, so this
        // helper is for tests that have a running updater.
        const bool ended = waitFor(
            [&] {
                return !controller->checkInFlight() &&
                       !controller->updater()->sessionInProgress() &&
                       controller->state().which != UpdateState::Case::checking;
            },
            30000);
        EXPECT_TRUE(ended) << "the check did not end";
        QCoreApplication::processEvents();
        if (alerts.empty())
            return std::nullopt;
        return alerts.back();
    }

    QString currentTarget() const
    {
        // symLinkTarget gives an absolute path although the link itself is relative, hence the
        // full paths in the expectations.
        return QFileInfo(root + QStringLiteral("/current")).symLinkTarget();
    }
    QStringList versions() const
    {
        return QDir(root + QStringLiteral("/versions"))
            .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    }
    QStringList leftovers() const
    {
        // Names that must be gone once a failed check or an installation has ended. QDir::System
        // also lists links whose target does not exist.
        return QDir(root).entryList({QStringLiteral("staging-*"), QStringLiteral("current.new-*")},
                                    QDir::AllEntries | QDir::System | QDir::Hidden);
    }

    QString root;
    std::unique_ptr<UpdateServer> server;
    ReleaseKey key = ReleaseKey::make();
    // One key for the whole test, so settings stored before start() can be read by the model it
    // makes.
    SymmetricKey storeKey = SymmetricKey::random();
    // Must stay above clock, which is initialised from it; members are initialised in the order
    // they are declared.
    const QDateTime startOfClock = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    QDateTime clock = startOfClock;
    std::vector<Alert> alerts;
    int quits = 0;
    QStringList relaunched;
    QStringList relaunchedWith;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<UpdateController> controller;
};

TEST_F(ReleaseUpdaterTest, theNewestReleaseIsStagedThenInstalledAndTheProgramRelaunched)
{
    // The newest stands second, so taking the first newer release in the feed would not pass.
    serveFeed({publish(newer(1), release(newer(1))), publish(newer(2), release(newer(2)))});
    start();
    // The start-up check already found it.
    ASSERT_EQ(controller->state(), UpdateState::staged(newer(2))) << home.log().toStdString();
    EXPECT_EQ(controller->slotLook(), SlotLook::badge(newer(2)));
    EXPECT_TRUE(alerts.empty());

    controller->install(newer(2));
    // By the time the program is asked to quit, the new version must be in place, so everything
    // below is checked after that.
    ASSERT_TRUE(waitFor([&] { return quits == 1; }, 10000)) << home.log().toStdString();
    EXPECT_EQ(currentTarget(), root + QStringLiteral("/versions/") + newer(2));
    EXPECT_EQ(readText(root + QStringLiteral("/current/bin/corvane")), newer(2));
    // The running version stays for one rollback; older ones go.
    EXPECT_EQ(versions(), (QStringList{running(), newer(2)}));
    EXPECT_EQ(leftovers(), QStringList());
    // The running version's own program starts the new one and watches it.
    EXPECT_EQ(relaunched, QStringList{root + QStringLiteral("/versions/") + running() +
                                      QStringLiteral("/bin/corvane")});
    EXPECT_EQ(relaunchedWith,
              (QStringList{QStringLiteral("--after-update"), root, newer(2), running()}));
    // Already stored when the quit is asked for, so it outlasts this process.
    EXPECT_EQ(model->settings().updateApplyAttempted, std::optional<QString>(newer(2)));
    EXPECT_TRUE(home.log().contains(QStringLiteral("installed ") + newer(2)));
}

// Unpacking runs on a worker: the interface thread (and the tunnels it looks
// after) goes on meanwhile. The unpacker here waits until the interface
// thread has been seen working while it runs.
TEST_F(ReleaseUpdaterTest, unpackingLeavesTheInterfaceThreadFree)
{
    serveFeed({publish(newer(1), release(newer(1)))});
    // Shared between the worker and the interface thread, hence atomic. onInterfaceThread starts
    // as true, so the test fails if the unpacker is not called at all.
    std::atomic<bool> unpacking = false;
    std::atomic<bool> interfaceWorked = false;
    std::atomic<bool> onInterfaceThread = true;
    // Fires just while the interface thread runs its event loop, as it does while start() waits.
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &tick, [&] {
        if (unpacking)
            interfaceWorked = true;
    });
    tick.start(5);
    QThread* const interface = QThread::currentThread();
    start([&](ReleaseUpdater::Options& o) {
        o.unpack = [&, interface](const QString& archive, const QString& to,
                                  const QString& program) {
            onInterfaceThread = QThread::currentThread() == interface;
            unpacking = true;
            // Were unpacking done on the interface thread, the timer could not fire and this loop
            // would not end by itself. The ten seconds turn that into a failed expectation, and
            // stay below the twenty that start() waits.
            QDeadlineTimer deadline(10000);
            while (!interfaceWorked && !deadline.hasExpired())
                QThread::msleep(5);
            return ReleaseArchive::unpack(archive, to, program);
        };
    });
    ASSERT_EQ(controller->state(), UpdateState::staged(newer(1))) << home.log().toStdString();
    EXPECT_FALSE(onInterfaceThread);
    EXPECT_TRUE(interfaceWorked) << "the interface thread stood still while unpacking";
}

TEST_F(ReleaseUpdaterTest, nothingNewerIsACleanCheckWithNoDownload)
{
    // The running version itself and an older one: neither counts as newer.
    serveFeed({publish(running(), release(running())),
               publish(QStringLiteral("0.0.1"), release(QStringLiteral("0.0.1")))});
    start();
    const std::optional<Alert> alert = check();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, QStringLiteral("No updates"));
    EXPECT_EQ(alert->body, QStringLiteral("Corvane %1 is up to date.").arg(running()));
    EXPECT_TRUE(controller->showCleanTick());
    EXPECT_EQ(leftovers(), QStringList());
    EXPECT_EQ(currentTarget(), root + QStringLiteral("/versions/") + running());
}

TEST_F(ReleaseUpdaterTest, aVersionThatDidNotTakeIsWithheldAndNeverDownloaded)
{
    serveFeed({publish(newer(), release(newer()))});
    {
        // The same folder and key as the model in start() uses. The block closes this store before
        // the model opens its own.
        Store store(home.dataHome() + QStringLiteral("/Corvane"), storeKey);
        Settings settings;
        settings.updateApplyFailed = newer();
        store.save(QStringLiteral("settings"), settings);
    }
    start();
    const std::optional<Alert> alert = check();
    ASSERT_TRUE(alert);
    // The release in the feed is sound and newer; the recorded failure alone keeps it back, and
    // the alert says so instead of No updates.
    EXPECT_EQ(alert->title, QStringLiteral("Corvane %1 was not installed").arg(newer()));
    EXPECT_EQ(controller->state(), UpdateState::idle());
    EXPECT_EQ(leftovers(), QStringList());
    EXPECT_TRUE(home.log().contains(newer() + QStringLiteral(" is withheld")));
}

// Every way a release can be wrong or unreachable: a failed cycle whose
// alert says what went wrong, and the installation as it was.
TEST_F(ReleaseUpdaterTest, aFaultyOrUnreachableReleaseFailsPlainlyAndReplacesNothing)
{
    // Short deadlines, so that a server dripping data is given up on soon.
    start([](ReleaseUpdater::Options& o) {
        // The two limits show up in the expected messages as 2 and 3 seconds. The archive's time
        // grows with its length at 20 bytes a millisecond, so one below 60,000 bytes falls under
        // the minimum of 3000 ms and gets that.
        o.feedDeadlineMs = 2000;
        o.archiveDeadlineMinimumMs = 3000;
    });
    const QString v = newer();
    const ReleaseKey otherKey = ReleaseKey::make();
    const auto good = [&] { return publish(v, release(v)); };
    // Signs again after the change, so the signature check passes and the changed field itself has
    // to be caught.
    const auto with = [&](QJsonObject record, const char* field, const QJsonValue& value) {
        record.insert(QLatin1String(field), value);
        return resigned(record, key);
    };
    const auto length = [&](const QJsonObject& r) {
        return qint64(r.value(QStringLiteral("length")).toDouble());
    };

    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString description;
    };
    // Run in this order on one controller and one server. Files in the server's folder stay from
    // case to case, so a case writes or removes what it depends on. The last one stops the server
    // for good, so new cases go before it.
    const std::vector<Case> cases = {
        {"signed for another version",
         [&] {
             QJsonObject r = good();
             // Not signed again: the signature still belongs to v, so an archive cannot be passed
             // off under a higher number.
             r.insert(QStringLiteral("version"), newer(5));
             serveFeed({r});
         },
         QStringLiteral("The download's signature does not match this build's key.")},
        {"signed with another key", [&] { serveFeed({resigned(good(), otherKey)}); },
         QStringLiteral("The download's signature does not match this build's key.")},
        {"announced longer than served",
         [&] {
             const QJsonObject r = good();
             // The signature vouches for ten bytes more than the server has, so the transfer ends
             // normally and too soon.
             serveFeed({with(r, "length", double(length(r) + 10))});
         },
         QStringLiteral("The download ended early")},
        {"announced shorter than served",
         [&] {
             const QJsonObject r = good();
             serveFeed({with(r, "length", double(length(r) - 10))});
         },
         QStringLiteral("The download is larger than the update feed announced.")},
        {"another hash", [&] { serveFeed({with(good(), "sha256", QString(64, u'0'))}); },
         QStringLiteral("The download does not match the checksum in the update feed.")},
        {"cut off halfway",
         [&] {
             const QJsonObject r = good();
             // The record is right here and the connection breaks after half the bytes, which
             // gives another message than a complete but short download.
             server->route(QStringLiteral("/") + r.value(QStringLiteral("archive")).toString(),
                           {{QStringLiteral("cut"), double(length(r) / 2)}});
             serveFeed({r});
         },
         QStringLiteral("The download broke off after ")},
        {"archive over http",
         [&] {
             serveFeed({with(good(), "archive",
                             QStringLiteral("http://127.0.0.1:%1/x.tar.xz").arg(server->port()))});
         },
         QStringLiteral("The update address is not https: http://127.0.0.1")},
        {"feed redirected to http",
         [&] {
             serveFeed({good()});
             // The feed's own address is https; the rule must hold again for the address a
             // redirect names.
             server->route(QStringLiteral("/feed.json"),
                           {{QStringLiteral("status"), 302},
                            {QStringLiteral("location"),
                             QStringLiteral("http://127.0.0.1:%1/feed.json").arg(server->port())}});
         },
         QStringLiteral(
             "The update server redirected to an address that is not https: http://127.0.0.1")},
        {"archive redirected to http",
         [&] {
             const QJsonObject r = good();
             server->route(QStringLiteral("/") + r.value(QStringLiteral("archive")).toString(),
                           {{QStringLiteral("status"), 301},
                            {QStringLiteral("location"),
                             QStringLiteral("http://127.0.0.1:%1/x").arg(server->port())}});
             serveFeed({r});
         },
         QStringLiteral("redirected to an address that is not https")},
        {"endless download",
         [&] {
             const QJsonObject r = good();
             // The end never comes, so the updater has to stop at the announced length while data
             // still arrives.
             server->route(QStringLiteral("/") + r.value(QStringLiteral("archive")).toString(),
                           {{QStringLiteral("endless"), true}});
             serveFeed({r});
         },
         QStringLiteral("The download is larger than the update feed announced.")},
        {"feed dripping a byte at a time",
         [&] {
             serveFeed({good()});
             // Data keeps arriving, so a limit on silence alone would not help; the deadline
             // covers the whole transfer.
             server->route(QStringLiteral("/feed.json"), {{QStringLiteral("drip"), 0.3}});
         },
         QStringLiteral(
             "The update server took too long: the transfer was stopped after 2 seconds.")},
        {"archive dripping a byte at a time",
         [&] {
             const QJsonObject r = good();
             server->route(QStringLiteral("/") + r.value(QStringLiteral("archive")).toString(),
                           {{QStringLiteral("drip"), 0.3}});
             serveFeed({r});
         },
         QStringLiteral(
             "The update server took too long: the transfer was stopped after 3 seconds.")},
        {"feed missing", [&] { QFile::remove(server->folder() + QStringLiteral("/feed.json")); },
         QStringLiteral("The update server answered 404 for https://127.0.0.1")},
        {"feed not json", [&] { serveFeedBytes("<rss/>"); },
         QStringLiteral("The update feed could not be read: it is not JSON")},
        {"feed without its signature",
         [&] {
             serveFeed({good()});
             // The feed itself is there and good, but counts for nothing without its signature:
             // the 404 is for the .sig address.
             QFile::remove(server->folder() + QStringLiteral("/feed.json.sig"));
         },
         QStringLiteral("The update server answered 404 for https://127.0.0.1")},
        {"feed signed with another key", [&] { serveFeed({good()}, std::nullopt, &otherKey); },
         QStringLiteral("The update feed is not signed with this build's key.")},
        {"feed changed after it was signed",
         [&] {
             serveFeed({good()});
             // Signed first and changed afterwards. The replacement keeps the length and the JSON
             // intact and touches neither version, hash nor length, so the release's own signature
             // would not show it.
             QByteArray feed = feedDocument({good()}, startOfClock);
             feed.replace("Test release", "Test-release");
             writeFile(server->folder() + QStringLiteral("/feed.json"), feed);
         },
         QStringLiteral("The update feed is not signed with this build's key.")},
        {"feed signature not a signature",
         [&] {
             serveFeed({good()});
             writeFile(server->folder() + QStringLiteral("/feed.json.sig"), "hello");
         },
         QStringLiteral("The update feed is not signed with this build's key.")},
        {"feed without an issue time", [&] { serveFeedBytes(feedDocument({good()})); },
         QStringLiteral("The update feed could not be read: it has no issue time")},
        {"archive with an absolute path",
         [&] {
             // Published and signed like a good release, so the refusal has to come from the
             // unpacking.
             QList<ArchiveEntry> entries = release(v);
             entries.append(ArchiveEntry::file(home.root() + QStringLiteral("/escaped"), "x"));
             serveFeed({publish(v, entries)});
         },
         QStringLiteral("The downloaded release could not be unpacked safely: ")},
        {"archive with a link out",
         [&] {
             QList<ArchiveEntry> entries = release(v);
             // From share, the first .. reaches the release's folder and the next is already
             // outside.
             entries.append(ArchiveEntry::link(QStringLiteral("corvane-%1/share/up").arg(v),
                                               QStringLiteral("../../..")));
             serveFeed({publish(v, entries)});
         },
         QStringLiteral("is a link leading outside")},
        {"archive without the program",
         [&] {
             serveFeed({publish(
                 v, {ArchiveEntry::file(QStringLiteral("corvane-%1/README").arg(v), "x")})});
         },
         QStringLiteral("does not hold the program at bin/corvane")},
        {"server gone", [&] { server->stop(); },
         QStringLiteral("The update server could not be reached: ")},
    };
    for (const Case& c : cases) {
        // Routes set by the previous case would still cut, redirect or slow down this one.
        server->clearRoutes();
        c.arrange();
        const std::optional<Alert> alert = check();
        ASSERT_TRUE(alert) << c.name << "\n" << home.log().toStdString();
        EXPECT_EQ(alert->title, QStringLiteral("Could not check for updates")) << c.name;
        EXPECT_TRUE(alert->body.startsWith(c.description) || alert->body.contains(c.description))
            << c.name << ": " << alert->body.toStdString();
        // Whatever the fault, the end state is the same: no update offered, the link and both
        // installed versions untouched, and no temporary entries.
        EXPECT_EQ(controller->state(), UpdateState::idle()) << c.name;
        EXPECT_FALSE(controller->showCleanTick()) << c.name;
        EXPECT_EQ(currentTarget(), root + QStringLiteral("/versions/") + running()) << c.name;
        EXPECT_EQ(versions(), (QStringList{QStringLiteral("0.0.1"), running()})) << c.name;
        EXPECT_EQ(leftovers(), QStringList()) << c.name;
        EXPECT_FALSE(QFileInfo::exists(home.root() + QStringLiteral("/escaped"))) << c.name;
    }
    EXPECT_EQ(quits, 0);
}

// A feed host that hands out an old copy of the feed cannot hold users on an
// old release unnoticed: an older feed is refused, and when no fresh one comes
// for two weeks while checks run, the update line and the log say so once.
TEST_F(ReleaseUpdaterTest, anOlderFeedIsRefusedAndAFeedThatStaysOldIsSaidOnce)
{
    const QDateTime day = startOfClock;
    serveFeed({publish(running(), release(running()))}, day.addDays(-1));
    start();
    // The start-up check has stored the feed's issue time; it is the mark the later feeds are
    // measured against.
    EXPECT_EQ(model->settings().updateFeedIssued, day.addDays(-1).toString(Qt::ISODate));

    serveFeed({publish(running(), release(running()))}, day.addDays(-3));
    std::optional<Alert> alert = check();
    ASSERT_TRUE(alert);
    EXPECT_TRUE(
        alert->body.startsWith(QStringLiteral("The update feed is older than one already seen")))
        << alert->body.toStdString();
    EXPECT_EQ(model->settings().updateFeedIssued, day.addDays(-1).toString(Qt::ISODate))
        << "the newest stays the newest";
    // A refused feed does not by itself count as silence: the mark is about a day old.
    EXPECT_EQ(controller->quietSince(), std::nullopt);

    // Two weeks on, the same feed still comes: taken, and said to be quiet.
    clock = day.addDays(14);
    // Issued exactly at the mark, which is not older, so the feed is taken. But with the clock 14
    // days past the start, the newest news is 15 days old, beyond the two weeks.
    serveFeed({publish(running(), release(running()))}, day.addDays(-1));
    alert = check();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, QStringLiteral("No updates"));
    // The date is that of the newest feed seen, not the day on which the silence was noticed.
    EXPECT_EQ(controller->quietSince(), std::optional<QDate>(day.addDays(-1).date()));
    EXPECT_EQ(controller->menuRow().label(),
              QStringLiteral("Check for Updates\u2026 (no news since %1)")
                  .arg(day.addDays(-1).date().toString(Qt::ISODate)));
    // A second check in the same silence must not write the line again.
    check();
    EXPECT_EQ(home.log().count(QStringLiteral("no fresh update feed since")), 1)
        << home.log().toStdString();

    // A fresh feed ends it.
    serveFeed({publish(running(), release(running()))}, clock);
    check();
    EXPECT_EQ(controller->quietSince(), std::nullopt);
    EXPECT_EQ(controller->menuRow(), UpdateRow::check());
}

// One bad entry never blocks the rest: the newest release whose own
// signature holds is the one offered, and the bad one is logged.
TEST_F(ReleaseUpdaterTest, aBadEntryIsPassedOverAndTheNewestGoodOneOffered)
{
    const ReleaseKey otherKey = ReleaseKey::make();
    // Sound in form but signed with the wrong key, so it gets through the reading and falls at the
    // signature. The record below lacks its hash and is dropped on reading, and so has a number
    // instead of a version in the log.
    QJsonObject bad = resigned(publish(newer(2), release(newer(2))), otherKey);
    QJsonObject broken = publish(newer(3), release(newer(3)));
    broken.remove(QStringLiteral("sha256"));
    serveFeed({broken, bad, publish(newer(1), release(newer(1)))});
    start();
    EXPECT_EQ(controller->state(), UpdateState::staged(newer(1))) << home.log().toStdString();
    EXPECT_TRUE(home.log().contains(QStringLiteral("update feed: release ") + newer(2) +
                                    QStringLiteral(" is not signed with this build's key")))
        << home.log().toStdString();
    EXPECT_TRUE(home.log().contains(QStringLiteral("update feed: release 0 has no SHA-256")))
        << home.log().toStdString();
}

TEST_F(ReleaseUpdaterTest, aProgramOutsideAPerUserInstallationHasNoRunningUpdater)
{
    const QString loose = home.root() + QStringLiteral("/bin/corvane");
    QDir().mkpath(home.root() + QStringLiteral("/bin"));
    writeFile(loose, "x");
    // Something newer is on offer, so the idle state at the end comes from the absence of an
    // updater, not from an empty feed.
    serveFeed({publish(newer(), release(newer()))});
    start([&](ReleaseUpdater::Options& o) { o.bundle.path = loose; });
    EXPECT_EQ(controller->updater(), nullptr);
    EXPECT_TRUE(home.log().contains(QStringLiteral("Corvane updater refused to start \u2014 ") +
                                    loose +
                                    QStringLiteral(" is not inside a per-user installation")))
        << home.log().toStdString();
    EXPECT_EQ(controller->state(), UpdateState::idle());
}

TEST_F(ReleaseUpdaterTest, aFeedOverHttpOrNoKeyMeansNoChannel)
{
    struct Case {
        const char* name;
        std::function<void(ReleaseUpdater::Options&)> adjust;
        const char* reason;
    };
    // The reason appears both in the log and in the alert. A packaged build gets no channel even
    // with a valid key and feed address.
    const std::vector<Case> cases = {
        {"feed over http",
         [&](ReleaseUpdater::Options& o) {
             o.bundle.feedAddress =
                 QStringLiteral("http://127.0.0.1:%1/feed.json").arg(server->port());
         },
         "This build has no update channel."},
        {"no key", [](ReleaseUpdater::Options& o) { o.bundle.publicKey.clear(); },
         "This build cannot verify updates."},
        {"system package", [](ReleaseUpdater::Options& o) { o.bundle.packaged = true; },
         "This build has no update channel."},
    };
    for (const Case& c : cases) {
        start(c.adjust);
        EXPECT_EQ(controller->updater(), nullptr) << c.name;
        EXPECT_TRUE(home.log().contains(QStringLiteral("no update channel \u2014 ") +
                                        QLatin1String(c.reason)))
            << c.name;
        alerts.clear();
        // Called directly, since check() needs an updater and there is none. The answer comes
        // within the call, with nothing to wait for.
        controller->beginCheck(true);
        ASSERT_EQ(alerts.size(), 1u) << c.name;
        EXPECT_EQ(alerts[0].body, QLatin1String(c.reason)) << c.name;
    }
}

} // namespace

TEST(ReleaseUpdaterDeadlines, theArchiveGetsItsLengthAtTheSlowestRateAndNeverLessThanAMinute)
{
    const ReleaseUpdater::Options o;
    // The rate is 20 bytes a millisecond: 10,000,000 bytes give 500,000 ms, and 1,200,000 give
    // just the minimum of 60,000. 2^40 bytes would take about 55 billion ms, more than an int
    // holds, so the result stops at the largest int.
    const struct {
        qint64 length;
        int deadlineMs;
    } cases[] = {
        {1, 60'000},
        {1'200'000, 60'000},
        {10'000'000, 500'000},
        {100'000'000, 5'000'000},
        {qint64(1) << 40, std::numeric_limits<int>::max()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(o.archiveDeadlineMs(c.length), c.deadlineMs) << c.length;
    EXPECT_EQ(o.feedDeadlineMs, 30'000);
}
