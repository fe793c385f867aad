#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <optional>

class QIODevice;
class QNetworkAccessManager;

namespace corvane {

// One GET over https for the updater: TLS verified against the given
// authorities (the system's when none are given), redirects followed only to
// https, the body kept in memory or streamed to a sink, hashed with SHA-256
// on the way, and stopped as soon as it passes `limit` bytes or its deadline:
// a server that drips a byte now and then must not hold a check for ever.
class HttpsFetch : public QObject {
    Q_OBJECT
public:
    struct Result {
        // Absent on success; else what went wrong, in the interface language.
        std::optional<QString> error;
        // The body when no sink was given.
        QByteArray body;
        qint64 received = 0;
        QByteArray sha256;
    };
    struct Request {
        QUrl address;
        qint64 limit = 0;
        // Said when the body passes the limit.
        QString tooLarge;
        // Where the body goes; null keeps it in memory.
        QIODevice* sink = nullptr;
        std::function<void(qint64 received)> progress;
        // The whole fetch ends here, however slowly data keeps coming; 0: no
        // limit but the pause between data.
        int deadlineMs = 0;
    };

    // Starts at once; `done` is called exactly once, later, unless the fetch
    // is destroyed first.
    HttpsFetch(QNetworkAccessManager& manager,
               const std::optional<QList<QSslCertificate>>& authorities, Request request,
               std::function<void(Result)> done, QObject* parent = nullptr);
    ~HttpsFetch() override;

    static bool isHttps(const QUrl& address);

private:
    void take();
    void fail(const QString& error);
    void finished();
    void end(Result result);

    Request m_request;
    std::function<void(Result)> m_done;
    QPointer<QNetworkReply> m_reply;
    QTimer* m_deadline = nullptr;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
    QByteArray m_body;
    qint64 m_received = 0;
    bool m_ended = false;
};

} // namespace corvane
