/*
 * Runs one update cycle as a chain of callbacks: fetch the feed, fetch and verify its signature,
 * choose a signed release, ask the user, download, unpack on a worker thread, and stage the result
 * for installing. start must succeed before a check does anything, and m_session admits one check
 * at a time. A step that fails goes through fail, and both good and bad endings pass through
 * finish, which clears the session and tells the delegate. Files of a running download belong to
 * m_staging; once unpacked they pass to m_staged, which outlives the session until the user
 * replies.
 */
#include "update/ReleaseUpdater.h"

#include "language/Language.h"
#include "platform/Diagnostics.h"
#include "update/FirstStartWatch.h"
#include "update/ReleaseArchive.h"
#include "update/UpdateController.h"
#include "update/UpdateUserDriver.h"

#include <QDir>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <limits>

namespace corvane {

namespace {

UpdateError failure(const QString& description)
{
    // Any code but the clean one is a failed cycle; 1 says "ours, failed".
    return {QLatin1String(UpdateError::frameworkDomain), 1, description};
}

} // namespace

int ReleaseUpdater::Options::archiveDeadlineMs(qint64 length) const
{
    // Dividing before multiplying keeps the product within qint64 even for the longest length the
    // feed accepts, 2^53. With a slowest rate of 100000 bytes a second, 50000000 bytes get 500
    // seconds, or 500000 ms. The floor of 1 avoids dividing by zero, and the clamp lets the result
    // fit an int.
    const qint64 atSlowestRate = length / std::max<qint64>(slowestBytesPerSecond, 1) * 1000;
    return int(std::clamp<qint64>(atSlowestRate, archiveDeadlineMinimumMs,
                                  std::numeric_limits<int>::max()));
}

ReleaseUpdater::ReleaseUpdater(UpdateUserDriver& driver, UpdateController& delegate,
                               Options options)
    : m_driver(driver), m_delegate(delegate), m_options(std::move(options))
{
}

ReleaseUpdater::~ReleaseUpdater()
{
    // The worker writes into the staging folder removed below.
    m_unpacking.disconnect(this);
    m_unpacking.waitForFinished();
    // The fetch may still hold m_archive as its sink, so it has to go before removeStaging closes
    // and deletes that file.
    m_fetch.reset();
    removeStaging();
    // An update that was staged but not installed does not survive this object; a later run has to
    // download it again.
    if (m_staged)
        QDir(m_staged->staging).removeRecursively();
}

UpdateFramework::Factory ReleaseUpdater::factory(std::function<Options()> options)
{
    // `options` is called anew for each updater created, so each one gets the values current at
    // that moment.
    return [options = std::move(options)](UpdateUserDriver& driver, UpdateController& delegate) {
        return std::unique_ptr<UpdateFramework>(
            std::make_unique<ReleaseUpdater>(driver, delegate, options()));
    };
}

// Returns why updating is impossible, or nothing on success. m_installation is set only after
// every check has passed, and begin tests it, so a failed first start leaves later checks without
// effect.
std::optional<QString> ReleaseUpdater::start()
{
    const std::optional<QByteArray> key = ReleaseSignature::publicKey(m_options.bundle.publicKey);
    if (!key)
        return QStringLiteral("the update key is not an Ed25519 public key (base64 of 32 bytes)");
    m_publicKey = *key;
    if (!HttpsFetch::isHttps(QUrl(m_options.bundle.feedAddress, QUrl::StrictMode)))
        return QStringLiteral("the feed address is not https");
    auto found = Installation::find(m_options.bundle.path);
    if (const QString* why = std::get_if<QString>(&found))
        return *why;
    m_installation = std::get<Installation>(std::move(found));
    // Done while no check can have begun, since begin needs m_installation; no staging folder of
    // this updater exists yet that could be in use.
    m_installation->removeStaleStaging();
    return std::nullopt;
}

void ReleaseUpdater::checkForUpdates()
{
    begin(CheckKind::updates, true);
}

void ReleaseUpdater::checkForUpdatesInBackground()
{
    begin(CheckKind::updatesInBackground, false);
}

void ReleaseUpdater::begin(CheckKind kind, bool userInitiated)
{
    // A request during a running check is dropped without notice, even one from the user. The
    // session is already over once an update is staged, so a new check may start while that one
    // waits.
    if (m_session || !m_installation)
        return;
    m_session = Session{kind, userInitiated};
    // A background check skips only this notice; the driver still hears of its result or failure.
    if (userInitiated)
        m_driver.userInitiatedCheckStarted([] {});
    HttpsFetch::Request request;
    request.address = QUrl(m_options.bundle.feedAddress, QUrl::StrictMode);
    request.limit = ReleaseFeed::maximumBytes;
    request.tooLarge = Language::say(QStringLiteral("The update feed is larger than 1 MB."));
    request.deadlineMs = m_options.feedDeadlineMs;
    m_fetch = std::make_unique<HttpsFetch>(
        m_network, m_options.authorities, request,
        [this](const HttpsFetch::Result& result) { feedArrived(result); });
}

void ReleaseUpdater::feedArrived(const HttpsFetch::Result& result)
{
    if (result.error) {
        fail(*result.error);
        return;
    }
    // The feed is taken only with its whole-feed signature, fetched next.
    HttpsFetch::Request request;
    request.address =
        ReleaseFeed::signatureAddress(QUrl(m_options.bundle.feedAddress, QUrl::StrictMode));
    request.limit = ReleaseFeed::maximumSignatureBytes;
    request.tooLarge =
        Language::say(QStringLiteral("The update feed is not signed with this build's key."));
    request.deadlineMs = m_options.feedDeadlineMs;
    // This runs inside the callback of the fetch held in m_fetch. Assigning the new one directly
    // would destroy the old while its code is still on the stack, so it is released and deleted
    // from the event loop.
    if (m_fetch)
        m_fetch.release()->deleteLater();
    // The callback keeps its own copy of the feed's exact bytes, because the signature covers
    // those bytes and not the parsed JSON.
    m_fetch = std::make_unique<HttpsFetch>(
        m_network, m_options.authorities, request,
        [this, feed = result.body](const HttpsFetch::Result& signature) {
            signatureArrived(feed, signature);
        });
}

// Returns the newest release that verifies, falling back to older ones. When 1.0 runs and the feed
// offers 1.2 with a bad signature and 1.1 with a good one, 1.1 is chosen. `anyNewer` tells the
// caller whether an empty result means "up to date" or "newer, but none acceptable".
std::optional<FeedRelease> ReleaseUpdater::choose(const QList<FeedRelease>& releases,
                                                  bool* anyNewer) const
{
    QList<FeedRelease> left = releases;
    *anyNewer = false;
    while (const std::optional<FeedRelease> newest =
               ReleaseFeed::newest(left, m_options.runningVersion)) {
        *anyNewer = true;
        // The key vouches for this version with this hash and length, or
        // nothing of it is downloaded.
        if (Installation::isSafeVersionName(newest->version) &&
            ReleaseSignature::verify(m_publicKey, newest->signedMessage(), newest->signature))
            return newest;
        Diagnostics::log(QStringLiteral("update feed: release ") % newest->version.left(64) %
                         QStringLiteral(" is not signed with this build's key \u2014 passed over"));
        // `newest` is a copy of an element of `left`, so each round shortens the list and the loop
        // ends.
        left.removeOne(*newest);
    }
    return std::nullopt;
}

void ReleaseUpdater::signatureArrived(const QByteArray& feed, const HttpsFetch::Result& result)
{
    if (result.error) {
        fail(*result.error);
        return;
    }
    const std::optional<QByteArray> signature = ReleaseFeed::signatureOf(result.body);
    // Verified before parsing, so nothing in an unsigned feed is interpreted.
    if (!signature || !ReleaseSignature::verify(m_publicKey, feed, *signature)) {
        fail(Language::say(QStringLiteral("The update feed is not signed with this build's key.")));
        return;
    }
    const QUrl address(m_options.bundle.feedAddress, QUrl::StrictMode);
    const auto parsed = ReleaseFeed::parse(feed, address);
    if (const QString* why = std::get_if<QString>(&parsed)) {
        fail(Language::say(QStringLiteral("The update feed could not be read: {reason}"),
                           {{QStringLiteral("reason"), *why}}));
        return;
    }
    const FeedContents& contents = std::get<FeedContents>(parsed);
    // parse lets a missing time through, but the age check below cannot work without one.
    if (!contents.issued) {
        fail(Language::say(QStringLiteral("The update feed could not be read: {reason}"),
                           {{QStringLiteral("reason"), QStringLiteral("it has no issue time")}}));
        return;
    }
    // Asked only after the signature holds, so an unsigned feed cannot influence which issue time
    // the delegate has seen. A refusal ends the cycle even if the releases inside are signed.
    if (!m_delegate.takeFeed(*contents.issued)) {
        fail(Language::say(
            QStringLiteral(
                "The update feed is older than one already seen: it was issued {issued}, "
                "one issued {newest} came before. The update server may be handing out "
                "an old copy."),
            {{QStringLiteral("issued"), contents.issued->toString(Qt::ISODate)},
             {QStringLiteral("newest"),
              m_delegate.newestFeedIssued().value_or(QDateTime()).toString(Qt::ISODate)}}));
        return;
    }
    for (const QString& skipped : contents.skipped)
        Diagnostics::log(QStringLiteral("update feed: ") % skipped %
                         QStringLiteral(" \u2014 passed over"));

    bool anyNewer = false;
    const std::optional<FeedRelease> release = choose(contents.releases, &anyNewer);
    // Saying "up to date" here would hide that something newer exists, so the cycle ends as a
    // failure.
    if (!release && anyNewer) {
        fail(Language::say(
            QStringLiteral("The download's signature does not match this build's key.")));
        return;
    }
    if (!release) {
        // Being up to date also travels as an error value, but with its own code, so it does not
        // go through fail.
        const UpdateError none{
            QLatin1String(UpdateError::frameworkDomain), UpdateError::noUpdateFound,
            Language::say(QStringLiteral("Corvane {version} is up to date."),
                          {{QStringLiteral("version"), m_options.runningVersion}})};
        m_driver.updateNotFound(none, [] {});
        finish(none);
        return;
    }
    UpdateUserDriver::Item item{release->version};
    UpdateUserDriver::ItemState state{m_session && m_session->userInitiated};
    // The reply may come before updateFound returns; it is acted on later.
    m_driver.updateFound(item, state, [this, release = *release](InstallChoice choice) {
        // Waiting for the event loop lets updateFound return first. The session may have ended by
        // then, in which case the reply is ignored; declining ends the cycle without an error.
        QTimer::singleShot(0, this, [this, release, choice] {
            if (!m_session)
                return;
            if (choice == InstallChoice::install)
                download(release);
            else
                finish(std::nullopt);
        });
    });
}

void ReleaseUpdater::download(const FeedRelease& release)
{
    // Kept in the member at once, so that fail can remove the folder whichever later step goes
    // wrong.
    m_staging = m_installation->makeStaging();
    if (m_staging.isEmpty()) {
        fail(Language::say(QStringLiteral("The update could not be saved: {reason}"),
                           {{QStringLiteral("reason"),
                             QStringLiteral("no staging folder in ") % m_installation->root()}}));
        return;
    }
    m_archive = std::make_unique<QFile>(m_staging % QStringLiteral("/release.archive"));
    // NewOnly makes opening fail if the file already exists, so existing content is not
    // overwritten.
    if (!m_archive->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        fail(Language::say(QStringLiteral("The update could not be saved: {reason}"),
                           {{QStringLiteral("reason"), m_archive->errorString()}}));
        return;
    }
    m_driver.downloadStarted([] {});
    m_driver.downloadExpectedLength(quint64(release.length));

    HttpsFetch::Request request;
    request.address = release.archive;
    // The announced length is the upper limit here, and downloaded refuses anything shorter, so
    // only an exact match goes on.
    request.limit = release.length;
    request.tooLarge =
        Language::say(QStringLiteral("The download is larger than the update feed announced."));
    // The fetch gets a plain pointer while m_archive stays the owner, so the file must live as
    // long as the transfer.
    request.sink = m_archive.get();
    request.deadlineMs = m_options.archiveDeadlineMs(release.length);
    request.progress = [this](qint64 received) {
        m_driver.downloadReceivedData(quint64(received));
    };
    if (m_fetch)
        m_fetch.release()->deleteLater();
    m_fetch = std::make_unique<HttpsFetch>(
        m_network, m_options.authorities, request,
        [this, release](const HttpsFetch::Result& result) { downloaded(release, result); });
}

void ReleaseUpdater::downloaded(const FeedRelease& release, const HttpsFetch::Result& result)
{
    // Flushed separately because close gives no result, and buffered data may only now fail to
    // reach the disk.
    const bool written = m_archive->flush();
    m_archive->close();
    if (result.error) {
        fail(*result.error);
        return;
    }
    if (!written) {
        fail(Language::say(QStringLiteral("The update could not be saved: {reason}"),
                           {{QStringLiteral("reason"), m_archive->errorString()}}));
        return;
    }
    // Checked before the hash so that a broken transfer gets its own message: 4200 of 5000 bytes
    // is reported as ending early, not as a wrong checksum.
    if (result.received != release.length) {
        fail(
            Language::say(QStringLiteral("The download ended early: {received} of {length} bytes."),
                          {{QStringLiteral("received"), QString::number(result.received)},
                           {QStringLiteral("length"), QString::number(release.length)}}));
        return;
    }
    // choose verified the signature over this hash, so equality ties the received bytes to the
    // release key.
    if (result.sha256 != release.sha256) {
        fail(Language::say(
            QStringLiteral("The download does not match the checksum in the update feed.")));
        return;
    }

    m_driver.extractionStarted();
    // Unpacking may take long (up to a gigabyte): it runs on a worker so the
    // tunnels are still looked after meanwhile.
    const QString tree = m_staging % QStringLiteral("/tree");
    // A QPromise can be moved but not copied; sharing it lets the lambda that holds it be copied.
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    m_unpacking.setFuture(promise->future());
    // The watcher is reused for each download. Without this, the handler of an earlier download
    // would run again with its old release and folder.
    QObject::disconnect(&m_unpacking, nullptr, this, nullptr);
    QObject::connect(&m_unpacking, &QFutureWatcher<std::optional<QString>>::finished, this,
                     [this, release, tree] { unpacked(release, tree, m_unpacking.result()); });
    // The worker captures copies and no `this`, so it touches no member while the main flow goes
    // on. It starts only after the handler is connected.
    QThreadPool::globalInstance()->start(
        [promise, unpack = m_options.unpack, archive = m_archive->fileName(), tree] {
            promise->start();
            promise->addResult(unpack(archive, tree, QLatin1String(Installation::programPath)));
            promise->finish();
        });
}

void ReleaseUpdater::unpacked(const FeedRelease& release, const QString& tree,
                              const std::optional<QString>& problem)
{
    if (problem) {
        fail(Language::say(
            QStringLiteral("The downloaded release could not be unpacked safely: {reason}"),
            {{QStringLiteral("reason"), *problem}}));
        return;
    }
    // The unpacked tree is all that installing needs, so the archive's disk space is given back
    // now.
    QFile::remove(m_archive->fileName());
    m_archive.reset();
    m_driver.extractionProgress(1.0);

    // A newer download replaces an update still waiting for a reply, and the old folder would
    // otherwise be left behind.
    if (m_staged)
        QDir(m_staged->staging).removeRecursively();
    // Emptying m_staging hands the folder over to m_staged. A later check that fails calls
    // removeStaging, which then no longer reaches this update.
    m_staged = Staged{release.version, std::exchange(m_staging, QString()), tree};
    Diagnostics::log(QStringLiteral("downloaded ") % release.version %
                     QStringLiteral(" \u2014 it installs when chosen"));
    // Each offer gets its own number, so a late reply cannot act on a different update. If offer 1
    // is replaced by offer 2, a reply to 1 finds m_stage at 2 and does nothing.
    const quint64 stage = ++m_stage;
    m_driver.readyToInstall([this, stage](InstallChoice choice) {
        QTimer::singleShot(0, this, [this, stage, choice] {
            if (choice == InstallChoice::install)
                installStaged(stage);
            else
                dropStaged(stage);
        });
    });
    // The session ends with the update staged; the reply is kept until the
    // user decides.
    finish(std::nullopt);
}

void ReleaseUpdater::dropStaged(quint64 stage)
{
    if (stage != m_stage || !m_staged)
        return;
    QDir(m_staged->staging).removeRecursively();
    m_staged.reset();
}

void ReleaseUpdater::installStaged(quint64 stage)
{
    if (stage != m_stage || !m_staged)
        return;
    // Taken out of the member first, so a second reply to the same offer finds nothing to install.
    const Staged staged = *std::exchange(m_staged, std::nullopt);
    std::optional<QString> problem = m_installation->install(staged.tree, staged.version);
    // The tree lies inside this folder, so it may go only after install has returned; it goes
    // whether or not that worked.
    QDir(staged.staging).removeRecursively();
    // This version's own program starts the new one and watches its first
    // start, going back to this version if it ends without starting.
    if (!problem && m_options.startAfterExit)
        problem = m_options.startAfterExit(
            m_installation->root() % QStringLiteral("/versions/") %
                m_installation->runningVersion() % u'/' % QLatin1String(Installation::programPath),
            FirstStartWatch::arguments(m_installation->root(), staged.version,
                                       m_installation->runningVersion()));
    if (problem) {
        Diagnostics::log(QStringLiteral("installing ") % staged.version %
                         QStringLiteral(" failed \u2014 ") % *problem);
        // The session ended when the update was staged, so fail would have no cycle to finish; the
        // delegate is told directly and the program keeps running.
        m_delegate.report(
            Language::say(QStringLiteral("Could not install the update")),
            Language::say(QStringLiteral("The new version could not be installed: {reason}"),
                          {{QStringLiteral("reason"), *problem}}));
        return;
    }
    Diagnostics::log(QStringLiteral("installed ") % staged.version %
                     QStringLiteral("; quitting to start it"));
    m_driver.installing(true, [] {});
    // Comes last, after the new version's start has been arranged, because that start waits for
    // this program to exit.
    if (m_options.quit)
        m_options.quit();
}

// Usable from any step of a cycle, since removeStaging does nothing when no download has begun. An
// update staged by an earlier cycle is left alone.
void ReleaseUpdater::fail(const QString& description)
{
    removeStaging();
    const UpdateError error = failure(description);
    m_driver.updaterError(error, [] {});
    finish(error);
}

void ReleaseUpdater::finish(const std::optional<UpdateError>& error)
{
    // Possibly called from inside the fetch: it goes later.
    if (m_fetch)
        m_fetch.release()->deleteLater();
    if (!m_session)
        return;
    const CheckKind kind = m_session->kind;
    // Cleared before the delegate is called, so that it can begin the next check from within
    // updateCycleFinished; begin would refuse while a session is set.
    m_session.reset();
    m_delegate.updateCycleFinished(kind, error);
}

void ReleaseUpdater::removeStaging()
{
    // The file is closed before its folder is removed, because some systems refuse to delete an
    // open file.
    if (m_archive) {
        m_archive->close();
        m_archive.reset();
    }
    // The exchange empties the member as well, so a repeated call has nothing left to remove.
    if (!m_staging.isEmpty())
        QDir(std::exchange(m_staging, QString())).removeRecursively();
}

} // namespace corvane
