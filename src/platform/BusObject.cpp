/*
 * Puts one virtual object on a bus and answers the calls made to it. publish() takes the object
 * path and then the name, and a filled m_service marks that both succeeded; emitSignal() and the
 * destructor do nothing without it. An incoming call goes through handleMessage(), which checks
 * type, interface and the sender's user before the handler runs, then turns the handler's result
 * into one reply.
 */
#include "platform/BusObject.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QVariantMap>
#include <unistd.h>

namespace corvane {

BusObject::BusObject(QString path, QString interface, QString introspection, Handler handler,
                     QObject* parent)
    : QDBusVirtualObject(parent), m_path(std::move(path)), m_interface(std::move(interface)),
      m_introspection(std::move(introspection)), m_handler(std::move(handler)), m_bus(QString())
{
    // QtDBus can only send a QList<QVariantMap> held in a QVariant once the type is registered.
    qDBusRegisterMetaType<QList<QVariantMap>>();
}

BusObject::~BusObject()
{
    // The name goes first, so that no caller finds it with the object already gone.
    if (published()) {
        m_bus.unregisterService(m_service);
        m_bus.unregisterObject(m_path);
    }
}

bool BusObject::publish(const QDBusConnection& bus, const QString& service)
{
    // Once published, a further call succeeds without looking at its arguments, even for another
    // bus or name.
    if (published())
        return true;
    m_bus = bus;
    if (!m_bus.isConnected()) {
        m_problem = QStringLiteral("not connected: ") + m_bus.lastError().message();
        return false;
    }
    // The object comes before the name: a client that sees the name appear may call at once.
    if (!m_bus.registerVirtualObject(m_path, this)) {
        m_problem = QStringLiteral("the object ") + m_path + QStringLiteral(" is taken");
        return false;
    }
    // Not queued behind another owner: a second copy of the program has
    // already handed over to the first before it gets here.
    if (!m_bus.registerService(service)) {
        m_problem = m_bus.lastError().isValid() ? m_bus.lastError().message()
                                                : service + QStringLiteral(" is taken");
        // Frees the path again, so that a later publish() can register it.
        m_bus.unregisterObject(m_path);
        return false;
    }
    m_service = service;
    return true;
}

void BusObject::emitSignal(const QString& name, const QVariantList& arguments)
{
    if (!published())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(m_path, m_interface, name);
    signal.setArguments(arguments);
    m_bus.send(signal);
}

QString BusObject::introspect(const QString&) const
{
    return m_introspection;
}

bool BusObject::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    // D-Bus lets a caller leave the interface out, so an empty one passes. False hands the message
    // back to QtDBus, which handles standard interfaces such as Introspectable.
    if (!message.interface().isEmpty() && message.interface() != m_interface)
        return false;
    // The bus daemon vouches for the sender's user; a sender it cannot name
    // is refused too.
    const QDBusReply<uint> uid = connection.interface()->serviceUid(message.service());
    if (!uid.isValid() || uid.value() != ::geteuid()) {
        connection.send(
            message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                     refusal ? refusal() : QStringLiteral("Access denied")));
        // True also for a refusal: the reply is sent, and false would let QtDBus answer again.
        return true;
    }
    const std::optional<Answer> answer =
        m_handler({message.member(), message.signature(), message.arguments()});
    if (!answer) {
        connection.send(message.createErrorReply(
            QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
            unknownMethod ? unknownMethod(message.member()) : message.member()));
        return true;
    }
    if (!answer->error.isEmpty())
        connection.send(message.createErrorReply(answer->error, answer->message));
    else
        connection.send(message.createReply(answer->values));
    return true;
}

} // namespace corvane
