#pragma once

#include "platform/TerminationSignal.h"

class QSocketNotifier;

namespace corvane {

// SIGTERM through the self-pipe trick: the handler only writes a byte to a
// pipe, and a socket notifier on the main thread turns that byte into
// received(). Unlike signalfd this needs no signal mask in every thread, so it
// holds even for threads Qt or a library started before us.
class SignalPipeTermination : public TerminationSignal {
    Q_OBJECT
public:
    explicit SignalPipeTermination(QObject* parent = nullptr);
    // Puts the earlier handling of SIGTERM back.
    ~SignalPipeTermination() override;

    bool install() override;
    bool installed() const { return m_notifier != nullptr; }

private:
    void drain();

    int m_read = -1;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace corvane
