#include "support/NotificationServer.h"

#include "support/Waiting.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QProcessEnvironment>
#include <QUuid>

namespace corvane::test {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kMock = QStringLiteral("org.freedesktop.DBus.Mock");

} // namespace

NotificationServer::NotificationServer()
    : m_connectionName(QStringLiteral("notifications-") + QUuid::createUuid().toString())
{
}

NotificationServer::~NotificationServer()
{
    QDBusConnection::disconnectFromBus(m_connectionName);
    for (QProcess* p : {&m_server, &m_busDaemon}) {
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(5000))
                p->kill();
            p->waitForFinished(5000);
        }
    }
}

bool NotificationServer::start(bool withDaemon)
{
    m_busDaemon.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"),
                       QStringLiteral("--print-address=1")});
    if (!m_busDaemon.waitForStarted(10000) ||
        !waitFor([&] { return m_busDaemon.canReadLine(); }, 10000)) {
        m_log =
            QStringLiteral("dbus-daemon: ") + QString::fromUtf8(m_busDaemon.readAllStandardError());
        return false;
    }
    m_busDaemon.waitForReadyRead(100);
    m_address = QString::fromUtf8(m_busDaemon.readLine()).trimmed();
    QDBusConnection::connectToBus(m_address, m_connectionName);
    if (!bus().isConnected()) {
        m_log = QStringLiteral("cannot connect to ") + m_address;
        return false;
    }
    if (!withDaemon)
        return true;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    m_server.setProcessEnvironment(environment);
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    // Debian's python, where the python3-dbusmock package puts the module.
    m_server.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                    QStringLiteral("notification_daemon")});
    const bool up = waitFor(
        [&] {
            return m_server.state() == QProcess::NotRunning ||
                   bus().interface()->isServiceRegistered(kService).value();
        },
        20000);
    if (!up || m_server.state() == QProcess::NotRunning) {
        m_log = QStringLiteral("dbusmock: ") + QString::fromUtf8(m_server.readAll());
        return false;
    }
    return true;
}

QDBusConnection NotificationServer::bus() const
{
    return QDBusConnection(m_connectionName);
}

QList<NotificationServer::Notify> NotificationServer::notifies() const
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kMock, QStringLiteral("GetMethodCalls"));
    call << QStringLiteral("Notify");
    const QDBusMessage reply = bus().call(call);
    QList<Notify> calls;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return calls;
    const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        quint64 time = 0;
        QVariantList args;
        list.beginStructure();
        list >> time;
        list.beginArray();
        while (!list.atEnd()) {
            QDBusVariant value;
            list >> value;
            args.append(value.variant());
        }
        list.endArray();
        list.endStructure();
        if (args.size() < 7)
            continue;
        Notify n;
        n.appName = args.at(0).toString();
        n.replacesId = args.at(1).toUInt();
        n.icon = args.at(2).toString();
        n.title = args.at(3).toString();
        n.body = args.at(4).toString();
        n.actions = args.at(5).canConvert<QDBusArgument>()
                        ? qdbus_cast<QStringList>(args.at(5).value<QDBusArgument>())
                        : args.at(5).toStringList();
        n.hints = args.at(6).canConvert<QDBusArgument>()
                      ? qdbus_cast<QVariantMap>(args.at(6).value<QDBusArgument>())
                      : args.at(6).toMap();
        calls.append(n);
    }
    list.endArray();
    return calls;
}

uint NotificationServer::idOf(const QList<Notify>& calls, qsizetype index)
{
    // The server numbers new notifications from 1 and keeps a replaced one's id.
    uint next = 1;
    uint id = 0;
    for (qsizetype i = 0; i <= index && i < calls.size(); ++i)
        id = calls.at(i).replacesId ? calls.at(i).replacesId : next++;
    return id;
}

bool NotificationServer::invoke(uint id, const QString& action)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kMock, QStringLiteral("EmitSignal"));
    call << kService << QStringLiteral("ActionInvoked") << QStringLiteral("us")
         << QVariant::fromValue(QVariantList{QVariant::fromValue(id), action});
    return bus().call(call).type() == QDBusMessage::ReplyMessage;
}

bool NotificationServer::close(uint id)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService,
                                                       QStringLiteral("CloseNotification"));
    call << id;
    return bus().call(call).type() == QDBusMessage::ReplyMessage;
}

} // namespace corvane::test
