#pragma once

#include "platform/WakeWatcher.h"

namespace corvane {

// Wake from sleep as systemd-logind announces it on the system bus:
// PrepareForSleep(true) before suspending, PrepareForSleep(false) after
// resuming. Without a system bus (containers, minimal sessions) it stays
// silent and everything else works as before.
class LogindWakeWatcher : public WakeWatcher {
    Q_OBJECT
public:
    explicit LogindWakeWatcher(QObject* parent = nullptr);

    // Whether the subscription to logind's signal is in place.
    bool watching() const { return m_watching; }

public Q_SLOTS:
    // The receiver of logind's signal; public so tests can drive it.
    void prepareForSleep(bool sleeping);

private:
    bool m_watching = false;
};

} // namespace corvane
