#pragma once

#include "update/UpdateFramework.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace corvane::test {

// What the controller did to the framework, and how the framework behaves;
// shared with the test so it outlives the updater the controller owns. The
// test plays the framework's part itself, through the driver and the
// controller's cycle-finished call.
struct FrameworkRecord {
    // Script.
    std::optional<QString> startFailure;
    bool sessionInProgress = false;

    // Record.
    int made = 0;
    UpdateUserDriver* driver = nullptr;
    UpdateController* delegate = nullptr;
    std::optional<bool> automaticChecks;
    std::optional<bool> automaticDownloads;
    bool started = false;
    // "user" or "background", in order.
    QStringList checks;
};

class FakeUpdateFramework : public UpdateFramework {
public:
    explicit FakeUpdateFramework(std::shared_ptr<FrameworkRecord> record)
        : m_record(std::move(record))
    {
    }

    static Factory factory(std::shared_ptr<FrameworkRecord> record)
    {
        return [record](UpdateUserDriver& driver, UpdateController& delegate) {
            ++record->made;
            record->driver = &driver;
            record->delegate = &delegate;
            return std::make_unique<FakeUpdateFramework>(record);
        };
    }

    QString name() const override { return QStringLiteral("FakeUpdater"); }
    void setAutomaticallyChecksForUpdates(bool on) override { m_record->automaticChecks = on; }
    void setAutomaticallyDownloadsUpdates(bool on) override { m_record->automaticDownloads = on; }
    std::optional<QString> start() override
    {
        if (m_record->startFailure)
            return m_record->startFailure;
        m_record->started = true;
        return std::nullopt;
    }
    void checkForUpdates() override { m_record->checks.append(QStringLiteral("user")); }
    void checkForUpdatesInBackground() override
    {
        m_record->checks.append(QStringLiteral("background"));
    }
    bool sessionInProgress() const override { return m_record->sessionInProgress; }

private:
    std::shared_ptr<FrameworkRecord> m_record;
};

} // namespace corvane::test
