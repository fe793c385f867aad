#pragma once

#include <QObject>
#include <memory>

namespace corvane {

// Tells when the machine has woken from sleep. Where the platform cannot tell,
// it simply never reports.
class WakeWatcher : public QObject {
    Q_OBJECT
public:
    ~WakeWatcher() override = default;

    // This platform's wake watcher, watching from the moment it is made.
    static std::unique_ptr<WakeWatcher> system(QObject* parent = nullptr);

Q_SIGNALS:
    // The machine has just resumed; main thread.
    void woke();

protected:
    using QObject::QObject;
};

} // namespace corvane
