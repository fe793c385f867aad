#pragma once

#include "update/UpdateFramework.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <functional>

namespace corvane {

class UpdateController;

// The framework's calls for every step of an update session, turned into
// calls on the controller. It shows nothing and answers at once, so no
// framework window ever appears; only the ready-to-install reply waits, kept
// by the controller until the user says install.
class UpdateUserDriver {
public:
    struct Item {
        QString displayVersion;
    };
    struct ItemState {
        bool userInitiated = false;
    };
    struct CheckPermission {
        bool automaticChecks = false;
        bool sendSystemProfile = false;
    };

    explicit UpdateUserDriver(UpdateController& controller);

    void permissionRequest(const std::function<void(CheckPermission)>& reply);
    void userInitiatedCheckStarted(const std::function<void()>& cancel);
    void updateFound(const Item& item, const ItemState& state,
                     const std::function<void(InstallChoice)>& reply);
    void releaseNotesAvailable(const QByteArray& notes);
    void releaseNotesFailed(const UpdateError& error);
    void updateNotFound(const UpdateError& error, const std::function<void()>& acknowledge);
    void updaterError(const UpdateError& error, const std::function<void()>& acknowledge);
    void downloadStarted(const std::function<void()>& cancel);
    void downloadExpectedLength(quint64 bytes);
    void downloadReceivedData(quint64 bytes);
    void extractionStarted();
    void extractionProgress(double fraction);
    void readyToInstall(std::function<void(InstallChoice)> reply);
    void updateInFocus();
    void installing(bool applicationTerminated, const std::function<void()>& retryTerminate);
    void installedAndRelaunched(bool relaunched, const std::function<void()>& acknowledge);
    void dismissInstallation();

    const QString& stagedVersionName() const { return m_stagedVersionName; }

private:
    UpdateController& m_controller;
    QString m_stagedVersionName;
};

} // namespace corvane
