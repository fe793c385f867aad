#pragma once

#include <QObject>
#include <memory>

namespace corvane {

// Whether the machine has a way out to the network at all. Nothing more is
// promised: a path can be satisfied while a particular server stays out of
// reach.
class NetworkPath : public QObject {
    Q_OBJECT
public:
    ~NetworkPath() override = default;

    // Starts watching; the answer at that moment is available from satisfied()
    // and is not reported through changed().
    virtual void start() = 0;
    virtual bool satisfied() const = 0;

    // This platform's network path monitor, not yet started.
    static std::unique_ptr<NetworkPath> system(QObject* parent = nullptr);

Q_SIGNALS:
    // The answer differs from the last one; main thread.
    void changed(bool satisfied);

protected:
    using QObject::QObject;
};

} // namespace corvane
