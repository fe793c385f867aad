#pragma once

#include "support/Programs.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <memory>

namespace corvane::test {

// Python's http.server on one IPv4 address at a port of its choosing,
// serving the files put in its folder: a real web service for a real
// client (curl) to reach through a SOCKS proxy.
class WebServer {
public:
    explicit WebServer(const QString& folder, const QString& address = QStringLiteral("127.0.0.1"));
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Starts it and waits until it listens; false with its output in log().
    bool start();
    int port() const { return m_port; }
    const QString& address() const { return m_address; }
    QString log() const { return m_log; }

    // Serves `text` at "/name".
    void put(const QString& name, const QByteArray& text);
    // http://host:port/name; the host is the server's address unless a name is given.
    QString url(const QString& name, const QString& host = {}) const;

private:
    QString m_folder;
    QString m_address;
    int m_port = 0;
    QString m_log;
    std::unique_ptr<QProcess> m_process;
};

// curl fetching `url` through the SOCKS5 proxy at 127.0.0.1:`proxyPort`,
// the host name resolved at the proxy's far end. No proxy setting of the
// environment or of a .curlrc takes part, so nothing bypasses the proxy.
Ran fetchThroughSocks(int proxyPort, const QString& url);

} // namespace corvane::test
