/*
 * Runs two child processes, a dbus-daemon and a python dbusmock, and holds a named QtDBus
 * connection to the first. The daemon's printed address is the link between them: startBus() reads
 * it and connects, and startMock() passes it to the mock through the environment. The same
 * connection then shows when the mock has taken its service name.
 */
#include "support/MockBus.h"

#include "support/Waiting.h"

#include <QDBusConnectionInterface>
#include <QProcessEnvironment>
#include <QUuid>

namespace corvane::test {

// QtDBus keeps connections by name for the whole process, so the UUID stops two objects given the
// same name from sharing one.
MockBus::MockBus(const QString& name)
    : m_connectionName(name + QLatin1Char('-') + QUuid::createUuid().toString())
{
}

MockBus::~MockBus()
{
    QDBusConnection::disconnectFromBus(m_connectionName);
    // The mock goes first, being a client of the daemon.
    for (QProcess* p : {&m_mock, &m_busDaemon}) {
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(5000))
                p->kill();
            p->waitForFinished(5000);
        }
    }
}

bool MockBus::startBus()
{
    if (!m_address.isEmpty())
        return true;
    // The session configuration even for a stand-in system bus: the system
    // one wants a policy for every name.
    m_busDaemon.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"),
                       QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    // The address is printed as one line; waiting for a whole line avoids reading half of it.
    if (!m_busDaemon.waitForStarted(10000) ||
        !waitFor([&] { return m_busDaemon.canReadLine(); }, 10000)) {
        m_log =
            QStringLiteral("dbus-daemon: ") + QString::fromUtf8(m_busDaemon.readAllStandardError());
        return false;
    }
    m_address = QString::fromUtf8(m_busDaemon.readLine()).trimmed();
    // The returned connection can be dropped, as QtDBus keeps it under its name and bus() looks it
    // up there.
    QDBusConnection::connectToBus(m_address, m_connectionName);
    if (!bus().isConnected()) {
        m_log = QStringLiteral("cannot connect to ") + m_address;
        return false;
    }
    return true;
}

bool MockBus::startMock(const QString& service, const QStringList& arguments,
                        const QString& addressVariable)
{
    if (!startBus())
        return false;
    // The variable goes into a copy of the environment, so only the mock sees it, not this
    // process.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(addressVariable, m_address);
    m_mock.setProcessEnvironment(environment);
    m_mock.setProcessChannelMode(QProcess::MergedChannels);
    // Debian's python, where the python3-dbusmock package puts the module.
    m_mock.start(QStringLiteral("/usr/bin/python3"),
                 QStringList{QStringLiteral("-m"), QStringLiteral("dbusmock")} + arguments);
    // Also ends when the mock exits, so a missing module fails at once and not after 20 seconds;
    // the check below tells the two outcomes apart.
    const bool up = waitFor(
        [&] {
            return m_mock.state() == QProcess::NotRunning ||
                   bus().interface()->isServiceRegistered(service).value();
        },
        20000);
    if (!up || m_mock.state() == QProcess::NotRunning) {
        m_log = QStringLiteral("dbusmock: ") + QString::fromUtf8(m_mock.readAll());
        return false;
    }
    return true;
}

QDBusConnection MockBus::bus() const
{
    return QDBusConnection(m_connectionName);
}

} // namespace corvane::test
