#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <mutex>

namespace corvane {

// Runs jobs posted from other threads on the thread it lives on. A plain queued invokeMethod
// on an object that may be destroyed meanwhile is a race; posting through a Relay's address
// after the relay is gone simply drops the job.
class Relay final : public QObject {
public:
    class Address {
    public:
        // Any thread. False when the relay is gone and the job was dropped.
        bool post(std::function<void()> job) const;

    private:
        friend class Relay;
        struct Gate {
            std::mutex mutex;
            Relay* relay = nullptr;
        };
        std::shared_ptr<Gate> m_gate;
    };

    explicit Relay(QObject* parent);
    ~Relay() override;

    Address address() const { return m_address; }

private:
    Address m_address;
};

} // namespace corvane
