#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class UpdateController;
class UpdateUserDriver;

// An error reported by the update framework.
struct UpdateError {
    // The framework's own error domain; its codes below mean what they say.
    static constexpr const char* frameworkDomain = "corvane.update";
    static constexpr int noUpdateFound = 1001;
    static constexpr int installationNotPermitted = 4007;
    static constexpr int installationAuthorizationDenied = 4008;

    QString domain;
    int code = 0;
    // Already in the interface language.
    QString description;

    bool isFramework(int c) const { return domain == QLatin1String(frameworkDomain) && code == c; }
};

// The user's choice for an offered or staged update.
enum class InstallChoice { install, dismiss };

// The kind of check that ended a cycle.
enum class CheckKind { updates, updatesInBackground, updateInformation };

// An update framework seen through the operations the controller uses: the
// framework checks, downloads, verifies and installs, and talks to the user
// only through the driver it was made with.
class UpdateFramework {
public:
    virtual ~UpdateFramework() = default;

    // Its name, for the log.
    virtual QString name() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
    virtual void setAutomaticallyDownloadsUpdates(bool on) = 0;
    // Absent on success; else the error's description.
    virtual std::optional<QString> start() = 0;
    // A check the user asked for.
    virtual void checkForUpdates() = 0;
    virtual void checkForUpdatesInBackground() = 0;
    virtual bool sessionInProgress() const = 0;

    // Makes an updater whose session calls go to `driver` and whose cycle
    // ends go to `delegate`. A build without a framework has no factory.
    using Factory = std::function<std::unique_ptr<UpdateFramework>(UpdateUserDriver& driver,
                                                                   UpdateController& delegate)>;
};

// The build's values that decide whether it may update itself.
struct UpdateBundle {
    // The key that verifies update signatures.
    QString publicKey;
    // The address of the update feed.
    QString feedAddress;
    // Where the running program lies.
    QString path;
    // Installed by the system's package manager, which brings its updates.
    bool packaged = false;

    // This build's values: the CMake cache's feed and key, and the running
    // executable's path. A distribution package's program sets `packaged`.
    static UpdateBundle current();
};

} // namespace corvane
