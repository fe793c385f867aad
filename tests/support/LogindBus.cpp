/*
 * Puts a mocked logind on a private bus and publishes that bus's address in the environment.
 * startLogind() brings the bus up by itself; prepareForSleep() needs it to have succeeded, since
 * the mock is what emits the signal.
 */
#include "support/LogindBus.h"

#include <QDBusMessage>
#include <QVariant>

namespace corvane::test {

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

LogindBus::LogindBus() = default;

LogindBus::~LogindBus()
{
    // Without an address startBus() never reached the qputenv, so the variable is not this
    // object's to remove.
    if (!m_bus.address().isEmpty())
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

bool LogindBus::startBus()
{
    if (!m_bus.startBus())
        return false;
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus.address().toLocal8Bit());
    return true;
}

bool LogindBus::startLogind()
{
    return startBus() && m_bus.startMock(kService,
                                         {QStringLiteral("--system"), QStringLiteral("--template"),
                                          QStringLiteral("logind")},
                                         QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"));
}

bool LogindBus::prepareForSleep(bool sleeping)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"));
    // EmitSignal takes the interface, the signal's name, its signature and an array of values:
    // here "b" with a single boolean, [true] for going to sleep.
    call << kManager << QStringLiteral("PrepareForSleep") << QStringLiteral("b")
         << QVariant::fromValue(QVariantList{sleeping});
    const QDBusMessage reply = m_bus.bus().call(call);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        m_bus.setLog(QStringLiteral("EmitSignal: ") + reply.errorMessage());
        return false;
    }
    return true;
}

} // namespace corvane::test
