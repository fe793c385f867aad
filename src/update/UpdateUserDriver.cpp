/*
 * Answers the update framework's session callbacks on the controller's behalf. updateFound notes
 * the version that downloadStarted and readyToInstall later pass to the controller, since those
 * two calls carry no version of their own; it therefore has to come before them. Callbacks with
 * nothing to pass on have empty bodies.
 */
#include "update/UpdateUserDriver.h"

#include "update/UpdateController.h"

namespace corvane {

UpdateUserDriver::UpdateUserDriver(UpdateController& controller) : m_controller(controller) {}

void UpdateUserDriver::permissionRequest(const std::function<void(CheckPermission)>& reply)
{
    // The controller runs its own schedule; the framework's must stay off.
    if (reply)
        reply(CheckPermission{false, false});
}

void UpdateUserDriver::userInitiatedCheckStarted(const std::function<void()>&) {}

void UpdateUserDriver::updateFound(const Item& item, const ItemState&,
                                   const std::function<void(InstallChoice)>& reply)
{
    const QString version = item.displayVersion;
    // A withheld version is dismissed before m_stagedVersionName is touched, so the name noted for
    // an earlier accepted item stays in place.
    if (m_controller.withhold(version)) {
        if (reply)
            reply(InstallChoice::dismiss);
        return;
    }
    m_stagedVersionName = version;
    if (reply)
        reply(InstallChoice::install);
}

void UpdateUserDriver::releaseNotesAvailable(const QByteArray&) {}

void UpdateUserDriver::releaseNotesFailed(const UpdateError&) {}

void UpdateUserDriver::updateNotFound(const UpdateError&, const std::function<void()>& acknowledge)
{
    m_controller.noteNoUpdate();
    if (acknowledge)
        acknowledge();
}

void UpdateUserDriver::updaterError(const UpdateError& error,
                                    const std::function<void()>& acknowledge)
{
    // "No update found" also arrives as an error; it is not a failure.
    if (!error.isFramework(UpdateError::noUpdateFound))
        m_controller.noteError(error);
    // Acknowledged whether or not the controller was told, so a plain "no update" result gets its
    // answer too.
    if (acknowledge)
        acknowledge();
}

void UpdateUserDriver::downloadStarted(const std::function<void()>&)
{
    m_controller.beginDownload(m_stagedVersionName);
}

void UpdateUserDriver::downloadExpectedLength(quint64) {}

void UpdateUserDriver::downloadReceivedData(quint64) {}

void UpdateUserDriver::extractionStarted() {}

void UpdateUserDriver::extractionProgress(double) {}

void UpdateUserDriver::readyToInstall(std::function<void(InstallChoice)> reply)
{
    // The reply is moved on without being called, so the answer now lies with the controller. The
    // name is the one updateFound noted when it answered install.
    m_controller.stage(m_stagedVersionName, std::move(reply));
}

void UpdateUserDriver::updateInFocus() {}

void UpdateUserDriver::installing(bool, const std::function<void()>&) {}

void UpdateUserDriver::installedAndRelaunched(bool, const std::function<void()>& acknowledge)
{
    if (acknowledge)
        acknowledge();
}

void UpdateUserDriver::dismissInstallation() {}

} // namespace corvane
