/*
 * Fetches one https address and hands the outcome to a callback. The constructor sends the request
 * and connects the reply's signals; take() then drains each chunk through the size limit and the
 * hash into the sink or memory, and finished() judges the reply once it is over. Failures from the
 * redirect check, the deadline or the data go through fail(), and success goes straight to end().
 * There m_ended is set, which turns signals arriving later into no-ops.
 */
#include "update/HttpsFetch.h"

#include "language/Language.h"

#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

namespace corvane {

namespace {

constexpr int transferTimeoutMs = 60 * 1000;
constexpr int maximumRedirects = 5;

// Drops a user name and password from the address, so that they never reach an error text.
QString shown(const QUrl& address)
{
    return address.toDisplayString(QUrl::RemoveUserInfo);
}

} // namespace

bool HttpsFetch::isHttps(const QUrl& address)
{
    return address.isValid() && address.scheme() == QLatin1String("https") &&
           !address.host().isEmpty();
}

HttpsFetch::HttpsFetch(QNetworkAccessManager& manager,
                       const std::optional<QList<QSslCertificate>>& authorities, Request request,
                       std::function<void(Result)> done, QObject* parent)
    : QObject(parent), m_request(std::move(request)), m_done(std::move(done))
{
    if (!isHttps(m_request.address)) {
        const QString error =
            Language::say(QStringLiteral("The update address is not https: {address}"),
                          {{QStringLiteral("address"), shown(m_request.address)}});
        // Failing from the event loop keeps the callback from running inside this constructor,
        // before the caller holds the object. With `this` as context, the call lapses if the
        // object is destroyed first.
        QTimer::singleShot(0, this, [this, error] { fail(error); });
        return;
    }
    QNetworkRequest get(m_request.address);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // This replaces the default authorities rather than adding to them.
    if (authorities)
        tls.setCaCertificates(*authorities);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    get.setSslConfiguration(tls);
    // Under this policy the reply waits at each redirect until redirectAllowed is emitted, so the
    // handler below sees every target before it is requested.
    get.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                     QNetworkRequest::UserVerifiedRedirectPolicy);
    get.setMaximumRedirectsAllowed(maximumRedirects);
    get.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // This timeout starts again whenever data moves, so a slow trickle never sets it off; the
    // deadline timer below covers that case.
    get.setTransferTimeout(transferTimeoutMs);
    m_reply = manager.get(get);

    connect(m_reply, &QNetworkReply::redirected, this, [this](const QUrl& to) {
        if (!isHttps(to)) {
            fail(Language::say(
                QStringLiteral(
                    "The update server redirected to an address that is not https: {address}"),
                {{QStringLiteral("address"), shown(to)}}));
            return;
        }
        Q_EMIT m_reply->redirectAllowed();
    });
    if (m_request.deadlineMs > 0) {
        m_deadline = new QTimer(this);
        m_deadline->setSingleShot(true);
        connect(m_deadline, &QTimer::timeout, this, [this] {
            fail(Language::say(
                QStringLiteral("The update server took too long: the transfer was stopped after "
                               "{seconds} seconds."),
                {{QStringLiteral("seconds"), QString::number(m_request.deadlineMs / 1000)}}));
        });
        m_deadline->start(m_request.deadlineMs);
    }
    connect(m_reply, &QNetworkReply::readyRead, this, &HttpsFetch::take);
    connect(m_reply, &QNetworkReply::finished, this, &HttpsFetch::finished);
}

HttpsFetch::~HttpsFetch()
{
    // Set before abort(), which makes the reply emit finished() at once; a destroyed fetch must
    // not call back.
    m_ended = true;
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

void HttpsFetch::take()
{
    if (m_ended || !m_reply)
        return;
    // Redirect bodies are not the content.
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 && status < 400)
        return;
    const QByteArray chunk = m_reply->readAll();
    if (chunk.isEmpty())
        return;
    // Checked before hashing and writing, so the sink never gets more than the limit. With a limit
    // of 100 and 90 received, a chunk of 10 passes and one of 11 fails.
    if (m_received + chunk.size() > m_request.limit) {
        fail(m_request.tooLarge);
        return;
    }
    m_received += chunk.size();
    m_hash.addData(chunk);
    if (m_request.sink) {
        // A short write counts as a failure too, since the hash already covers the whole chunk.
        if (m_request.sink->write(chunk) != chunk.size()) {
            fail(Language::say(QStringLiteral("The update could not be saved: {reason}"),
                               {{QStringLiteral("reason"), m_request.sink->errorString()}}));
            return;
        }
    } else {
        m_body.append(chunk);
    }
    if (m_request.progress)
        m_request.progress(m_received);
}

void HttpsFetch::finished()
{
    if (m_ended || !m_reply)
        return;
    // Data may still be buffered when the reply finishes. If taking it fails, end() has cleared
    // m_reply, so the check that follows must come before the reply is used again.
    take();
    if (m_ended)
        return;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An error status is said as such below; other errors are the transfer's.
    if (m_reply->error() != QNetworkReply::NoError && status < 400) {
        // Without any HTTP answer the status reads as 0 and lands in the other branch. Only a 200
        // that had already delivered bytes counts as broken off.
        if (status == 200 && m_received > 0)
            fail(Language::say(
                QStringLiteral("The download broke off after {received} bytes: {reason}"),
                {{QStringLiteral("received"), QString::number(m_received)},
                 {QStringLiteral("reason"), m_reply->errorString()}}));
        else
            fail(Language::say(QStringLiteral("The update server could not be reached: {reason}"),
                               {{QStringLiteral("reason"), m_reply->errorString()}}));
        return;
    }
    // Other successes such as 204 or 206 are refused as well, as they do not carry the whole
    // content.
    if (status != 200) {
        fail(Language::say(QStringLiteral("The update server answered {status} for {address}."),
                           {{QStringLiteral("status"), QString::number(status)},
                            {QStringLiteral("address"), shown(m_reply->url())}}));
        return;
    }
    Result result;
    result.body = std::move(m_body);
    result.received = m_received;
    result.sha256 = m_hash.result();
    end(std::move(result));
}

void HttpsFetch::fail(const QString& error)
{
    Result result;
    result.error = error;
    result.received = m_received;
    end(std::move(result));
}

// The first caller wins and later ones return at once. The callback is moved to a local, so it
// outlives this object if it destroys it; no member may be touched after the call.
void HttpsFetch::end(Result result)
{
    if (m_ended)
        return;
    m_ended = true;
    if (m_deadline)
        m_deadline->stop();
    if (m_reply) {
        // Disconnected first, because abort() emits finished() synchronously. The reply is deleted
        // later, as this may be running inside one of its own signals.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    // The callback may destroy this object.
    const auto done = std::move(m_done);
    if (done)
        done(std::move(result));
}

} // namespace corvane
