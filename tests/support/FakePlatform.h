#pragma once

// One stand-in for each operating-system interface, for the tests that drive
// the model, the delegate, the views and the shell without the real ones.

#include "platform/LoginItem.h"
#include "platform/NetworkPath.h"
#include "platform/ScriptRequest.h"
#include "platform/SingleInstance.h"
#include "platform/WakeWatcher.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <stdexcept>

namespace corvane::test {

// What the login item was asked, shared with the test after the model took it.
struct LoginRecord {
    bool registered = false;
    // Registering and unregistering throw, as a session that says no.
    bool fails = false;
    QStringList calls;
};

class FakeLoginItem : public LoginItem {
public:
    explicit FakeLoginItem(std::shared_ptr<LoginRecord> record) : m_record(std::move(record)) {}
    bool isRegistered() const override { return m_record->registered; }
    void registerProgram() override { act(QStringLiteral("register"), true); }
    void unregisterProgram() override { act(QStringLiteral("unregister"), false); }

private:
    void act(const QString& call, bool on)
    {
        m_record->calls.append(call);
        if (m_record->fails)
            throw std::runtime_error("the session said no");
        m_record->registered = on;
    }
    std::shared_ptr<LoginRecord> m_record;
};

// Answers the claim as told; askToShow() plays a second copy's request.
class FakeSingleInstance : public SingleInstance {
public:
    Claim answer = Claim::first;
    Claim claim() override { return answer; }
    void askToShow() { Q_EMIT showRequested(); }
    // Plays a script's command; the request lives as long as this instance.
    ScriptRequest* askScript(const QJsonObject& body)
    {
        auto* request = new ScriptRequest(body, this);
        Q_EMIT scriptRequested(request);
        return request;
    }
};

class FakeWake : public WakeWatcher {
public:
    void wakeUp() { Q_EMIT woke(); }
};

class FakeNetwork : public NetworkPath {
public:
    bool now = true;
    bool started = false;
    void start() override { started = true; }
    bool satisfied() const override { return now; }
    void report(bool satisfied)
    {
        now = satisfied;
        Q_EMIT changed(satisfied);
    }
};

} // namespace corvane::test
