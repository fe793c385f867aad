#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <memory>

namespace corvane::test {

// A real HTTPS server on loopback for the update tests (Python's http.server
// in TLS), with a certificate from a throwaway authority made with the
// openssl program. Files put in folder() are served at their names; route()
// makes a path redirect, stop early or stream without end.
class UpdateServer {
public:
    // Makes the authority and the server's certificate under `folder`.
    explicit UpdateServer(const QString& folder);
    ~UpdateServer();

    bool start();
    void stop();
    bool running() const;
    QString log() const;

    int port() const { return m_port; }
    QString folder() const { return m_folder + QStringLiteral("/served"); }
    QUrl url(const QString& path) const;
    // The authority that signed the server's certificate.
    QList<QSslCertificate> authority() const;
    QString authorityFile() const { return m_folder + QStringLiteral("/ca.pem"); }

    // A route for `path` ("/name"); see https_server.py.
    void route(const QString& path, const QJsonObject& how);
    void clearRoutes();

private:
    void writeRoutes();

    QString m_folder;
    QJsonObject m_routes;
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
    QString m_setupError;
};

} // namespace corvane::test
