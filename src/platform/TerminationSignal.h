#pragma once

#include <QObject>
#include <memory>

namespace corvane {

// Turns the termination signal (SIGTERM) into an ordinary event on the main
// thread, so that it leads to the orderly quit instead of ending the process.
class TerminationSignal : public QObject {
    Q_OBJECT
public:
    ~TerminationSignal() override = default;

    // From a successful install on, the signal no longer ends the process and
    // each delivery is reported through received(). Only one object in the
    // process can be installed at a time; false when this one could not be.
    virtual bool install() = 0;

    // This platform's termination signal watcher, not yet installed.
    static std::unique_ptr<TerminationSignal> system(QObject* parent = nullptr);

Q_SIGNALS:
    // The signal arrived (once or more since the last report); main thread.
    void received();

protected:
    using QObject::QObject;
};

} // namespace corvane
