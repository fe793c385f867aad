/*
 * Runs Python's http.server as a child process over one folder and fetches pages with curl through
 * a SOCKS5 proxy. The child picks its own port, so url() gives a usable address only after start()
 * has read that port from the child's first line. put() just writes into the served folder, which
 * the constructor makes, so files can be added before or after the start. fetchThroughSocks()
 * shares no state with the server and is told everything through its arguments.
 */
#include "support/WebServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace corvane::test {

WebServer::WebServer(const QString& folder, const QString& address)
    : m_folder(folder), m_address(address)
{
    QDir().mkpath(m_folder);
}

WebServer::~WebServer()
{
    if (!m_process)
        return;
    m_process->kill();
    m_process->waitForFinished(5000);
}

bool WebServer::start()
{
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(QStringLiteral("python3"));
    // Port 0: it takes a free one and names it in its first line.
    m_process->setArguments({QStringLiteral("-u"), QStringLiteral("-m"),
                             QStringLiteral("http.server"), QStringLiteral("--bind"), m_address,
                             QStringLiteral("--directory"), m_folder, QStringLiteral("0")});
    m_process->start();
    if (!m_process->waitForStarted(10000)) {
        m_log = m_process->errorString();
        return false;
    }
    static const QRegularExpression serving(QStringLiteral("^Serving HTTP on \\S+ port (\\d+) "));
    QDeadlineTimer deadline(20000);
    // Ends on a whole line, after 20 seconds or when the child exits; in each case the match below
    // decides. The short waits let the deadline and the child's state be looked at again.
    while (!m_process->canReadLine() && !deadline.hasExpired() &&
           m_process->state() == QProcess::Running)
        m_process->waitForReadyRead(100);
    const QString line = QString::fromUtf8(m_process->readLine());
    const auto match = serving.match(line);
    if (!match.hasMatch()) {
        m_log = line + QString::fromUtf8(m_process->readAllStandardError());
        return false;
    }
    m_port = match.captured(1).toInt();
    return true;
}

void WebServer::put(const QString& name, const QByteArray& text)
{
    QFile file(m_folder + u'/' + name);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text);
}

QString WebServer::url(const QString& name, const QString& host) const
{
    return QStringLiteral("http://") + (host.isEmpty() ? m_address : host) + u':' +
           QString::number(m_port) + u'/' + name;
}

Ran fetchThroughSocks(int proxyPort, const QString& url)
{
    // Starts out empty, so variables such as ALL_PROXY are not in it.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    // -q first: no .curlrc. The time limit only keeps a broken tunnel from
    // holding the test.
    return runProgram(QStringLiteral("curl"),
                      {QStringLiteral("-q"), QStringLiteral("-sS"), QStringLiteral("--max-time"),
                       QStringLiteral("20"), QStringLiteral("--socks5-hostname"),
                       QStringLiteral("127.0.0.1:") + QString::number(proxyPort), url},
                      {}, environment);
}

} // namespace corvane::test
