#pragma once

#include "update/UpdateFramework.h"
#include "update/UpdateRow.h"
#include "update/UpdateState.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace corvane {

class AppModel;
struct Settings;
class UpdateUserDriver;

// Decides when Corvane looks for a newer version of itself, what the user
// sees of it, and which versions are not offered again. The framework's own
// schedule is switched off: a silent check at start and every six hours, and
// a manual one from the menu. Main thread only.
class UpdateController : public QObject {
    Q_OBJECT
public:
    struct Environment {
        // Null: this build has no update framework.
        UpdateFramework::Factory framework;
        UpdateBundle bundle;
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
        // Brings the application forward and shows a modal alert with one OK
        // button; returns once it is dismissed.
        std::function<void(const QString& title, const QString& body)> report;
    };

    static constexpr int checkIntervalMs = 6 * 60 * 60 * 1000;
    static constexpr int minimumCheckingMs = 1500;
    static constexpr int cleanTickMs = 3000;

    explicit UpdateController(AppModel& model, Environment environment, QObject* parent = nullptr);
    ~UpdateController() override;

    void start();
    void beginCheck(bool manual);
    // The user's go-ahead for the staged version.
    void install(const QString& version);
    // Why a declined or failed version was not installed.
    void explain(const QString& version);

    UpdateRow menuRow() const;
    SlotLook slotLook() const { return SlotLook::of(m_state, m_showCleanTick); }

    const UpdateState& state() const { return m_state; }
    bool showCleanTick() const { return m_showCleanTick; }
    const std::optional<UpdateChannelAbsence>& absence() const { return m_absence; }
    UpdateFramework* updater() const { return m_updater.get(); }
    UpdateUserDriver* driver() const { return m_driver.get(); }
    bool checkInFlight() const { return m_checkInFlight; }
    const std::optional<QString>& declinedVersion() const { return m_declinedVersion; }
    const std::optional<QString>& stagedVersion() const { return m_stagedVersion; }
    const QTimer* timer() const { return m_timer.get(); }

    // From the user driver.
    bool withhold(const QString& version);
    void beginDownload(const QString& version);
    void stage(const QString& version, std::function<void(InstallChoice)> apply);
    void noteNoUpdate();
    void noteError(const UpdateError& error);

    // From the framework: one call per update cycle.
    void updateCycleFinished(CheckKind kind, const std::optional<UpdateError>& error);

    // The issue time of the newest signed feed taken so far.
    std::optional<QDateTime> newestFeedIssued() const;
    // A feed issued at `issued` passed its signature check; false, and not
    // taken, when it is older than one taken before (a feed host handing out
    // an old copy to hold users on an old release).
    bool takeFeed(const QDateTime& issued);
    // When the newest feed taken is this old while checks run, it is said.
    static constexpr int quietFeedDays = 14;
    const std::optional<QDate>& quietSince() const { return m_quietSince; }

    void report(const QString& title, const QString& body);

    static std::optional<UpdateChannelAbsence> detectAbsence(bool frameworkPresent,
                                                             const UpdateBundle& bundle);

Q_SIGNALS:
    // Before state or showCleanTick changes.
    void aboutToChange();
    void changed();

private:
    void evaluatePreviousApplyAttempt();
    void applyNotPermitted();
    void finishCheck(bool clean);
    void settleCheck(bool clean, const std::optional<QString>& refused);
    void flashCleanTick();
    // After a cycle: says once when no fresh feed came for too long.
    void lookAtFeedAge();
    void announceAbsence();
    void setState(const UpdateState& state);
    void setShowCleanTick(bool on);
    void holdOutcome(const QString& title, const QString& body);
    // Edits the settings through the model and writes them to disk.
    void changeSettings(const std::function<void(Settings&)>& change);

    AppModel& m_model;
    Environment m_environment;
    UpdateState m_state;
    bool m_showCleanTick = false;
    std::optional<UpdateChannelAbsence> m_absence;
    std::unique_ptr<UpdateUserDriver> m_driver;
    std::unique_ptr<UpdateFramework> m_updater;
    std::unique_ptr<QTimer> m_timer;
    std::function<void(InstallChoice)> m_applyStaged;
    std::optional<QString> m_stagedVersion;
    std::optional<QString> m_applying;
    std::optional<QString> m_declinedVersion;
    std::optional<QDate> m_quietSince;
    std::optional<QDateTime> m_checkStartedAt;
    bool m_checkInFlight = false;
    bool m_isManualCheck = false;
    std::optional<std::pair<QString, QString>> m_pendingOutcome;
    std::optional<QString> m_refusedVersion;
    // Which flash of the clean tick is showing; an older one's timer leaves it.
    quint64 m_tickFlash = 0;
};

} // namespace corvane
