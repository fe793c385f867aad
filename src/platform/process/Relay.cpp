#include "platform/process/Relay.h"

namespace corvane {

Relay::Relay(QObject* parent) : QObject(parent)
{
    m_address.m_gate = std::make_shared<Address::Gate>();
    m_address.m_gate->relay = this;
}

Relay::~Relay()
{
    // Closing the gate before QObject's destructor discards the jobs already queued for us.
    std::lock_guard lock(m_address.m_gate->mutex);
    m_address.m_gate->relay = nullptr;
}

bool Relay::Address::post(std::function<void()> job) const
{
    std::lock_guard lock(m_gate->mutex);
    if (!m_gate->relay)
        return false;
    QMetaObject::invokeMethod(m_gate->relay, std::move(job), Qt::QueuedConnection);
    return true;
}

} // namespace corvane
