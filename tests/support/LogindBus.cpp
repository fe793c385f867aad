#include "support/LogindBus.h"

#include "support/Waiting.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcessEnvironment>
#include <QUuid>

namespace corvane::test {

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

LogindBus::LogindBus()
    : m_connectionName(QStringLiteral("logind-") + QUuid::createUuid().toString())
{
}

LogindBus::~LogindBus()
{
    QDBusConnection::disconnectFromBus(m_connectionName);
    for (QProcess* p : {&m_logind, &m_busDaemon}) {
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(5000))
                p->kill();
            p->waitForFinished(5000);
        }
    }
    if (!m_address.isEmpty())
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

bool LogindBus::startBus()
{
    if (!m_address.isEmpty())
        return true;
    // The session configuration: the system one wants a policy for every name.
    m_busDaemon.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"),
                       QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    if (!m_busDaemon.waitForStarted(10000) ||
        !waitFor([&] { return m_busDaemon.canReadLine(); }, 10000)) {
        m_log =
            QStringLiteral("dbus-daemon: ") + QString::fromUtf8(m_busDaemon.readAllStandardError());
        return false;
    }
    m_address = QString::fromUtf8(m_busDaemon.readLine()).trimmed();
    QDBusConnection::connectToBus(m_address, m_connectionName);
    if (!bus().isConnected()) {
        m_log = QStringLiteral("cannot connect to ") + m_address;
        return false;
    }
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toLocal8Bit());
    return true;
}

bool LogindBus::startLogind()
{
    if (!startBus())
        return false;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_address);
    m_logind.setProcessEnvironment(environment);
    m_logind.setProcessChannelMode(QProcess::MergedChannels);
    // Debian's python, where the python3-dbusmock package puts the module.
    m_logind.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                    QStringLiteral("--template"), QStringLiteral("logind")});
    const bool up = waitFor(
        [&] {
            return m_logind.state() == QProcess::NotRunning ||
                   bus().interface()->isServiceRegistered(kService).value();
        },
        20000);
    if (!up || m_logind.state() == QProcess::NotRunning) {
        m_log = QStringLiteral("dbusmock: ") + QString::fromUtf8(m_logind.readAll());
        return false;
    }
    return true;
}

bool LogindBus::prepareForSleep(bool sleeping)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"));
    call << kManager << QStringLiteral("PrepareForSleep") << QStringLiteral("b")
         << QVariant::fromValue(QVariantList{sleeping});
    const QDBusMessage reply = bus().call(call);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        m_log = QStringLiteral("EmitSignal: ") + reply.errorMessage();
        return false;
    }
    return true;
}

QDBusConnection LogindBus::bus() const
{
    return QDBusConnection(m_connectionName);
}

} // namespace corvane::test
