/*
 * Serves files over HTTPS on the loopback address for tests, with certificates made on the spot by
 * the openssl program. The constructor creates a test authority, a server certificate signed by it
 * and the routes file; start() hands these to a Python script and reads back the port it prints.
 * url() depends on that port, so it is only useful after a successful start. route() and
 * clearRoutes() change the table in memory and then write it out again. A setup failure does not
 * show until start() returns false, with the reason in log().
 */
#include "support/UpdateServer.h"

#include "support/Programs.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

namespace corvane::test {

namespace {

bool openssl(const QStringList& args, QString& error)
{
    const Ran ran = runProgram(QStringLiteral("openssl"), args);
    // A program that could not be started has status -1 and no error output, but the command line
    // added here still makes the error non-empty, which is what start() checks.
    if (ran.status != 0) {
        error += QStringLiteral("openssl ") + args.join(u' ') + QStringLiteral(": ") +
                 QString::fromLocal8Bit(ran.err);
        return false;
    }
    return true;
}

} // namespace

UpdateServer::UpdateServer(const QString& folder) : m_folder(folder)
{
    // Creates m_folder on the way, which the files written below need.
    QDir().mkpath(m_folder + QStringLiteral("/served"));
    const QString f = m_folder + u'/';
    QFile extensions(f + QStringLiteral("server.ext"));
    if (extensions.open(QIODevice::WriteOnly))
        extensions.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                         "basicConstraints=critical,CA:FALSE\n"
                         "extendedKeyUsage=serverAuth\n");
    // Closing flushes the text to disk before openssl, a separate process, reads it.
    extensions.close();
    // A failure is kept in m_setupError, and start() then refuses.
    if (openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                 QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                 QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
                 QStringLiteral("-keyout"), f + QStringLiteral("ca.key"), QStringLiteral("-out"),
                 f + QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                 QStringLiteral("-subj"), QStringLiteral("/CN=Corvane test authority")},
                m_setupError) &&
        openssl({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                 QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"),
                 QStringLiteral("-nodes"), QStringLiteral("-keyout"), f + QStringLiteral("server.key"),
                 QStringLiteral("-out"), f + QStringLiteral("server.csr"), QStringLiteral("-subj"),
                 QStringLiteral("/CN=127.0.0.1")},
                m_setupError))
        openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                 f + QStringLiteral("server.csr"), QStringLiteral("-CA"), f + QStringLiteral("ca.pem"),
                 QStringLiteral("-CAkey"), f + QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                 QStringLiteral("-out"), f + QStringLiteral("server.pem"), QStringLiteral("-days"),
                 QStringLiteral("2"), QStringLiteral("-extfile"), f + QStringLiteral("server.ext")},
                m_setupError);
    // Written even with no routes, so that the file named to the script exists before the first
    // start.
    writeRoutes();
}

UpdateServer::~UpdateServer()
{
    stop();
}

bool UpdateServer::start()
{
    if (!m_setupError.isEmpty())
        return false;
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(QStringLiteral("python3"));
    m_process->setArguments({QStringLiteral(CORVANE_TEST_SUPPORT_DIR "/https_server.py"),
                             m_folder + QStringLiteral("/server.pem"),
                             m_folder + QStringLiteral("/server.key"), folder(),
                             m_folder + QStringLiteral("/routes.json")});
    m_process->start();
    if (!m_process->waitForStarted(10000))
        return false;
    // Waits for a whole line, since a port number read halfway would be wrong: up to 100 waits of
    // 100 ms, about ten seconds. If no line comes, the conversion below fails and start() returns
    // false.
    for (int i = 0; i < 100 && !m_process->canReadLine(); ++i)
        m_process->waitForReadyRead(100);
    bool ok = false;
    m_port = m_process->readLine().trimmed().toInt(&ok);
    return ok && m_port > 0;
}

void UpdateServer::stop()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        // Ended at once, without a chance to shut down. The process object is kept, so log() can
        // still read what was left on standard error.
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

bool UpdateServer::running() const
{
    return m_process && m_process->state() == QProcess::Running;
}

QString UpdateServer::log() const
{
    QString text = m_setupError;
    // Reading takes the output out of the process, so the next call gives only what came since,
    // while the setup error is repeated each time.
    if (m_process)
        text += QString::fromLocal8Bit(m_process->readAllStandardError());
    return text;
}

QUrl UpdateServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_port).arg(path));
}

QList<QSslCertificate> UpdateServer::authority() const
{
    return QSslCertificate::fromPath(authorityFile());
}

void UpdateServer::route(const QString& path, const QJsonObject& how)
{
    // A second route for the same path replaces the first.
    m_routes.insert(path, how);
    writeRoutes();
}

void UpdateServer::clearRoutes()
{
    m_routes = {};
    writeRoutes();
}

void UpdateServer::writeRoutes()
{
    QFile file(m_folder + QStringLiteral("/routes.json"));
    // The whole table is written each time, so cleared routes leave nothing behind in the file.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QJsonDocument(m_routes).toJson());
}

} // namespace corvane::test
