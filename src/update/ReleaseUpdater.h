#pragma once

#include "update/HttpsFetch.h"
#include "update/Installation.h"
#include "update/ReleaseArchive.h"
#include "update/ReleaseFeed.h"
#include "update/UpdateFramework.h"

#include <QFile>
#include <QFutureWatcher>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSslCertificate>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {

// Corvane's own update framework: a signed JSON feed over https, the newest
// newer release downloaded beside the per-user installation, its length, hash
// and Ed25519 signature checked before libarchive unpacks it, and on the
// user's go-ahead `current` switched to it, this process ended through the
// ordinary quit and the new program started once it is gone.
class ReleaseUpdater : public QObject, public UpdateFramework {
    Q_OBJECT
public:
    struct Options {
        UpdateBundle bundle;
        QString runningVersion;
        // Trusted instead of the system's certificates (tests bring their own
        // authority); absent: the system's.
        std::optional<QList<QSslCertificate>> authorities;
        // The ordinary quit.
        std::function<void()> quit;
        // Arranges for `program` to start with `arguments` once this process
        // is gone; absent on success, else why not.
        std::function<std::optional<QString>(const QString& program, const QStringList& arguments)>
            startAfterExit;
        // A fetch ends at its deadline however slowly data keeps coming: the
        // feed at a fixed one, the archive at the time its announced length
        // takes at a slow line's rate, never less than a minute.
        int feedDeadlineMs = 30 * 1000;
        qint64 slowestBytesPerSecond = 20 * 1000;
        int archiveDeadlineMinimumMs = 60 * 1000;

        int archiveDeadlineMs(qint64 length) const;
        // Unpacks an archive into a new folder (on a worker thread): absent on
        // success, else why not.
        std::function<std::optional<QString>(const QString& archive, const QString& destination,
                                             const QString& program)>
            unpack = &ReleaseArchive::unpack;
    };

    ReleaseUpdater(UpdateUserDriver& driver, UpdateController& delegate, Options options);
    ~ReleaseUpdater() override;

    // A factory for the controller.
    static Factory factory(std::function<Options()> options);

    QString name() const override { return QStringLiteral("Corvane updater"); }
    void setAutomaticallyChecksForUpdates(bool) override {}
    void setAutomaticallyDownloadsUpdates(bool) override {}
    std::optional<QString> start() override;
    void checkForUpdates() override;
    void checkForUpdatesInBackground() override;
    bool sessionInProgress() const override { return m_session.has_value(); }

    // The unpacked tree waiting for the go-ahead, for tests.
    QString stagedTree() const { return m_staged ? m_staged->tree : QString(); }

private:
    struct Session {
        CheckKind kind;
        bool userInitiated;
    };
    struct Staged {
        QString version;
        QString staging;
        QString tree;
    };

    void begin(CheckKind kind, bool userInitiated);
    void feedArrived(const HttpsFetch::Result& result);
    void signatureArrived(const QByteArray& feed, const HttpsFetch::Result& result);
    // The newest release newer than this one whose own signature holds; the
    // others are logged and passed over. Absent with `anyNewer` set when
    // every newer one was bad.
    std::optional<FeedRelease> choose(const QList<FeedRelease>& releases, bool* anyNewer) const;
    void download(const FeedRelease& release);
    void downloaded(const FeedRelease& release, const HttpsFetch::Result& result);
    void unpacked(const FeedRelease& release, const QString& tree,
                  const std::optional<QString>& problem);
    void installStaged(quint64 stage);
    void dropStaged(quint64 stage);
    void fail(const QString& description);
    void finish(const std::optional<UpdateError>& error);
    void removeStaging();

    UpdateUserDriver& m_driver;
    UpdateController& m_delegate;
    Options m_options;
    QByteArray m_publicKey;
    std::optional<Installation> m_installation;
    QNetworkAccessManager m_network;
    std::unique_ptr<HttpsFetch> m_fetch;
    std::optional<Session> m_session;
    // This session's staging folder and archive until staged or dropped.
    QString m_staging;
    std::unique_ptr<QFile> m_archive;
    QFutureWatcher<std::optional<QString>> m_unpacking;
    std::optional<Staged> m_staged;
    // Which staged update a ready-to-install reply belongs to.
    quint64 m_stage = 0;
};

} // namespace corvane
