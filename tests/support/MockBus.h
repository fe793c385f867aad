#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace corvane::test {

// A private dbus-daemon with one python3-dbusmock template serving on it, so
// tests meet neither the machine's buses nor each other's.
class MockBus {
public:
    // `name` starts the name of this test's own connection to the bus.
    explicit MockBus(const QString& name);
    ~MockBus();
    MockBus(const MockBus&) = delete;
    MockBus& operator=(const MockBus&) = delete;

    // Starts the bus once. False with the reason in `log()`.
    bool startBus();
    // Starts dbusmock with `arguments` (after `-m dbusmock`), the bus first if
    // need be, and waits until it owns `service`. The mock finds the bus
    // through the environment variable `addressVariable`.
    bool startMock(const QString& service, const QStringList& arguments,
                   const QString& addressVariable);
    QDBusConnection bus() const;
    QString address() const { return m_address; }
    QString log() const { return m_log; }
    void setLog(const QString& log) { m_log = log; }

private:
    QString m_address;
    QString m_connectionName;
    QProcess m_busDaemon;
    QProcess m_mock;
    QString m_log;
};

} // namespace corvane::test
