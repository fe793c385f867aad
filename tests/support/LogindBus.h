#pragma once

#include "support/MockBus.h"

#include <QString>

namespace corvane::test {

// A stand-in system bus with logind on it: a private dbus-daemon and
// python3-dbusmock's logind template. While it lives, DBUS_SYSTEM_BUS_ADDRESS
// names it, so the program's own system-bus code finds it. QtDBus keeps the
// first system-bus connection for the whole process: one per test program.
class LogindBus {
public:
    LogindBus();
    ~LogindBus();
    LogindBus(const LogindBus&) = delete;
    LogindBus& operator=(const LogindBus&) = delete;

    // Starts the bus and points DBUS_SYSTEM_BUS_ADDRESS at it. False with
    // the reason in `log()` when it would not come up.
    bool startBus();
    // Starts logind on the bus (the bus first, if need be).
    bool startLogind();
    QString address() const { return m_bus.address(); }
    QString log() const { return m_bus.log(); }

    // logind announces the machine going to sleep (true) or having resumed (false).
    bool prepareForSleep(bool sleeping);

private:
    MockBus m_bus{QStringLiteral("logind")};
};

} // namespace corvane::test
