/*
 * Drives a mocked notification daemon over a private session bus and reads back what clients sent
 * to it. start() brings up the bus and, if asked, the mock. capabilities() and close() speak the
 * ordinary notification interface, while notifies() and invoke() use the mock's control interface
 * at the same object path. The calls from notifies() feed idOf(), whose result is the id that
 * invoke() and close() take.
 */
#include "support/NotificationServer.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QJsonDocument>
#include <QJsonObject>

namespace corvane::test {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kMock = QStringLiteral("org.freedesktop.DBus.Mock");

} // namespace

bool NotificationServer::start(bool withDaemon, const std::optional<QStringList>& capabilities)
{
    if (!withDaemon)
        return m_bus.startBus();
    QStringList arguments{QStringLiteral("--template"), QStringLiteral("notification_daemon")};
    if (capabilities) {
        // The template reads its parameters as one JSON object with a space-separated string in
        // it: the list "body", "actions" becomes {"capabilities":"body actions"}.
        const QJsonObject parameters{
            {QStringLiteral("capabilities"), capabilities->join(QLatin1Char(' '))}};
        arguments << QStringLiteral("--parameters")
                  << QString::fromUtf8(QJsonDocument(parameters).toJson(QJsonDocument::Compact));
    }
    return m_bus.startMock(kService, arguments, QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
}

QStringList NotificationServer::capabilities() const
{
    const QDBusMessage reply = bus().call(QDBusMessage::createMethodCall(
        kService, kPath, kService, QStringLiteral("GetCapabilities")));
    // An error reply also ends here, so an empty list can mean that no server answered.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().first().toStringList();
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
    // The reply is an array of structures, each a time and an array of variants. The const
    // matters: it selects the reading overloads of begin and end, and each begin needs its end
    // before the next element can be read.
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
        // Indexes 0 to 6 are read below. The check comes after endStructure() so that a skipped
        // call leaves the stream at the next one.
        if (args.size() < 7)
            continue;
        Notify n;
        n.appName = args.at(0).toString();
        n.replacesId = args.at(1).toUInt();
        n.icon = args.at(2).toString();
        n.title = args.at(3).toString();
        n.body = args.at(4).toString();
        // A container inside a variant may still be marshalled as a QDBusArgument or already be a
        // Qt type; both are handled, here and for the hints.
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
    // Replacing uses up no number: replacesId values 0, 0, 1, 0 give the ids 1, 2, 1, 3. An index
    // past the end gives the last call's id, and an empty list gives 0.
    for (qsizetype i = 0; i <= index && i < calls.size(); ++i)
        id = calls.at(i).replacesId ? calls.at(i).replacesId : next++;
    return id;
}

bool NotificationServer::invoke(uint id, const QString& action)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kMock, QStringLiteral("EmitSignal"));
    // "us" is the D-Bus signature of the signal's arguments, an unsigned 32-bit integer and a
    // string, so the id has to travel as a uint.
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
