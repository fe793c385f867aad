#include "update/UpdateController.h"

#include "app/AppInfo.h"
#include "app/AppModel.h"
#include "engine/Entry.h"
#include "language/Language.h"
#include "platform/Diagnostics.h"
#include "update/UpdateUserDriver.h"

#include <QThread>
#include <QUrl>
#include <algorithm>

namespace corvane {

namespace {

QString say(const QString& key, const Language::Args& args = {})
{
    return Language::say(key, args);
}

// QUrl lower-cases the scheme it reports, so the case is judged on the text
// itself: only "https" written in lower case counts.
bool isSecureFeed(const QString& address)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    return address.startsWith(QLatin1String("https:"));
}

} // namespace

UpdateController::UpdateController(AppModel& model, Environment environment, QObject* parent)
    : QObject(parent), m_model(model), m_environment(std::move(environment))
{
}

// The updater goes before the driver it talks to (member order).
UpdateController::~UpdateController() = default;

void UpdateController::start()
{
    evaluatePreviousApplyAttempt();

    m_absence = detectAbsence(bool(m_environment.framework), m_environment.bundle);
    if (m_absence) {
        Diagnostics::log(QStringLiteral("no update channel \u2014 ") %
                         m_absence->reason().english());
        // Menus filled before now offered an update line this build has not.
        announceAbsence();
        return;
    }

    m_driver = std::make_unique<UpdateUserDriver>(*this);
    std::unique_ptr<UpdateFramework> updater = m_environment.framework(*m_driver, *this);
    if (!updater) {
        // A factory that makes nothing is as good as no framework at all.
        m_driver.reset();
        m_absence = UpdateChannelAbsence{UpdateChannelAbsence::Case::frameworkMissing};
        Diagnostics::log(QStringLiteral("no update channel \u2014 ") %
                         m_absence->reason().english());
        announceAbsence();
        return;
    }
    updater->setAutomaticallyChecksForUpdates(false);
    updater->setAutomaticallyDownloadsUpdates(false);
    if (const std::optional<QString> failure = updater->start()) {
        Diagnostics::log(updater->name() % QStringLiteral(" refused to start \u2014 ") % *failure);
        updater.reset();
        m_driver.reset();
        return;
    }

    m_updater = std::move(updater);
    beginCheck(false);

    m_timer = std::make_unique<QTimer>();
    m_timer->setInterval(checkIntervalMs);
    m_timer->setSingleShot(false);
    connect(m_timer.get(), &QTimer::timeout, this, [this] { beginCheck(false); });
    m_timer->start();
}

void UpdateController::evaluatePreviousApplyAttempt()
{
    const QString running = AppInfo::version();
    if (const std::optional<QString> attempted = m_model.settings().updateApplyAttempted) {
        const QString version = *attempted;
        // Undecidable counts as not taken: better to withhold one release
        // than to offer a broken one again.
        const std::optional<bool> newer = AppInfo::isNewer(version, running);
        const bool failed = !newer || *newer;
        changeSettings([&](Settings& s) {
            s.updateApplyAttempted.reset();
            if (failed)
                s.updateApplyFailed = version;
        });
        if (failed) {
            Diagnostics::log(version % QStringLiteral(" was applied and did not install; still ") %
                             running);
            QTimer::singleShot(0, this, [this, version, running] {
                report(say(QStringLiteral("Update did not install")),
                       say(QStringLiteral("Corvane {version} was downloaded and applied, but this "
                                          "is still version {running}. That version will not be "
                                          "offered again; the next release will be."),
                           {{QStringLiteral("version"), version},
                            {QStringLiteral("running"), running}}));
            });
        }
    }

    if (const std::optional<QString> failed = m_model.settings().updateApplyFailed) {
        if (AppInfo::isNewer(*failed, running) == std::optional<bool>(false))
            changeSettings([](Settings& s) { s.updateApplyFailed.reset(); });
    }
}

std::optional<UpdateChannelAbsence> UpdateController::detectAbsence(bool frameworkPresent,
                                                                    const UpdateBundle& bundle)
{
    using Case = UpdateChannelAbsence::Case;
    if (!frameworkPresent)
        return UpdateChannelAbsence{Case::frameworkMissing};
    // A distribution's package is updated by its package manager.
    if (bundle.packaged)
        return UpdateChannelAbsence{Case::noFeed};
    if (trimmedSpacesAndTabs(bundle.publicKey).isEmpty())
        return UpdateChannelAbsence{Case::noPublicKey};
    if (!isSecureFeed(bundle.feedAddress))
        return UpdateChannelAbsence{Case::noFeed};
    for (const char* marker : {"/DerivedData/", "/Build/Products/", "/build/"}) {
        if (bundle.path.contains(QLatin1String(marker), Qt::CaseSensitive))
            return UpdateChannelAbsence{Case::developmentBuild};
    }
    return std::nullopt;
}

void UpdateController::beginCheck(bool manual)
{
    if (m_absence) {
        if (manual)
            report(say(QStringLiteral("No updates")), m_absence->reason().text());
        return;
    }
    if (!m_updater)
        return;
    if (manual && m_state.which == UpdateState::Case::downloading) {
        report(say(QStringLiteral("Downloading update")),
               say(QStringLiteral("Corvane {version} is downloading. The update badge appears in "
                                  "the title bar when it is ready to install."),
                   {{QStringLiteral("version"), m_state.version}}));
        return;
    }
    if (m_checkInFlight || m_updater->sessionInProgress()) {
        if (manual)
            report(say(QStringLiteral("Checking for updates")),
                   say(QStringLiteral("A check for updates is already running.")));
        return;
    }

    m_checkInFlight = true;
    m_isManualCheck = manual;
    setShowCleanTick(false);
    m_refusedVersion.reset();
    m_checkStartedAt = m_environment.now();
    setState(UpdateState::checking());

    if (manual)
        m_updater->checkForUpdates();
    else
        m_updater->checkForUpdatesInBackground();
}

bool UpdateController::withhold(const QString& version)
{
    const bool declined = m_declinedVersion == version;
    if (!declined && m_model.settings().updateApplyFailed != version)
        return false;
    Diagnostics::log(version % QStringLiteral(" is withheld \u2014 ") %
                     (declined ? QStringLiteral("its permission was not given")
                               : QStringLiteral("it was applied before and did not install")));
    m_refusedVersion = version;
    return true;
}

void UpdateController::beginDownload(const QString& version)
{
    if (m_state.which == UpdateState::Case::checking)
        setState(UpdateState::downloading(version));
}

void UpdateController::stage(const QString& version, std::function<void(InstallChoice)> apply)
{
    if (withhold(version)) {
        if (apply)
            apply(InstallChoice::dismiss);
        return;
    }
    // Only one update is staged at a time.
    if (auto earlier = std::exchange(m_applyStaged, nullptr))
        earlier(InstallChoice::dismiss);

    m_applyStaged = std::move(apply);
    m_stagedVersion = version;
    m_checkInFlight = false;
    setState(UpdateState::staged(version));
}

void UpdateController::install(const QString& version)
{
    if (m_state.which == UpdateState::Case::staged && m_state.version == version && m_applyStaged) {
        // Written before the framework hears of it: installing ends this process.
        changeSettings([&](Settings& s) { s.updateApplyAttempted = version; });

        const auto apply = std::exchange(m_applyStaged, nullptr);
        m_stagedVersion.reset();
        m_applying = version;
        Diagnostics::log(QStringLiteral("applying ") % version);
        apply(InstallChoice::install);
        return;
    }
    if (m_checkInFlight)
        report(say(QStringLiteral("Checking for updates")),
               say(QStringLiteral("A check for updates is already running.")));
}

void UpdateController::noteNoUpdate()
{
    holdOutcome(say(QStringLiteral("No updates")),
                say(QStringLiteral("Corvane {version} is up to date."),
                    {{QStringLiteral("version"), AppInfo::version()}}));
}

void UpdateController::noteError(const UpdateError& error)
{
    holdOutcome(say(QStringLiteral("Could not check for updates")), error.description);
}

// The first outcome of a manual check wins; automatic checks show none.
void UpdateController::holdOutcome(const QString& title, const QString& body)
{
    if (m_isManualCheck && !m_pendingOutcome)
        m_pendingOutcome = std::make_pair(title, body);
}

void UpdateController::updateCycleFinished(CheckKind kind, const std::optional<UpdateError>& error)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, kind, error] { updateCycleFinished(kind, error); }, Qt::QueuedConnection);
        return;
    }
    bool clean = true;
    bool notPermitted = false;
    if (error) {
        const bool ours = error->domain == QLatin1String(UpdateError::frameworkDomain);
        clean = ours && error->code == UpdateError::noUpdateFound;
        notPermitted = ours && (error->code == UpdateError::installationNotPermitted ||
                                error->code == UpdateError::installationAuthorizationDenied);
    }
    if (notPermitted)
        applyNotPermitted();
    lookAtFeedAge();
    finishCheck(clean);
}

std::optional<QDateTime> UpdateController::newestFeedIssued() const
{
    const std::optional<QString>& stored = m_model.settings().updateFeedIssued;
    if (!stored)
        return std::nullopt;
    const QDateTime issued = QDateTime::fromString(*stored, Qt::ISODate);
    if (!issued.isValid())
        return std::nullopt;
    return issued.toUTC();
}

bool UpdateController::takeFeed(const QDateTime& issued)
{
    const std::optional<QDateTime> newest = newestFeedIssued();
    if (newest && issued < *newest)
        return false;
    if (!newest || issued > *newest)
        changeSettings(
            [&issued](Settings& s) { s.updateFeedIssued = issued.toUTC().toString(Qt::ISODate); });
    return true;
}

void UpdateController::announceAbsence()
{
    Q_EMIT aboutToChange();
    Q_EMIT changed();
}

void UpdateController::lookAtFeedAge()
{
    const std::optional<QDateTime> newest = newestFeedIssued();
    const bool quiet = newest && newest->daysTo(m_environment.now()) >= quietFeedDays;
    const std::optional<QDate> since = quiet ? std::optional<QDate>(newest->date()) : std::nullopt;
    if (since == m_quietSince)
        return;
    if (since)
        Diagnostics::log(QStringLiteral("no fresh update feed since ") %
                         since->toString(Qt::ISODate) % QStringLiteral(" although checks ran"));
    Q_EMIT aboutToChange();
    m_quietSince = since;
    Q_EMIT changed();
}

void UpdateController::applyNotPermitted()
{
    if (!m_applying)
        return;
    const QString version = *std::exchange(m_applying, std::nullopt);
    m_declinedVersion = version;
    changeSettings([](Settings& s) { s.updateApplyAttempted.reset(); });
    Diagnostics::log(QStringLiteral("permission to install ") % version %
                     QStringLiteral(" was not given"));
}

void UpdateController::finishCheck(bool clean)
{
    const bool cleanNow = clean && !m_refusedVersion && !m_stagedVersion;
    const std::optional<QString> refused = m_isManualCheck ? m_refusedVersion : std::nullopt;
    m_refusedVersion.reset();
    m_isManualCheck = false;

    // The checking look stays long enough to be seen.
    qint64 delay = 0;
    if (m_checkStartedAt) {
        const qint64 elapsed = m_checkStartedAt->msecsTo(m_environment.now());
        delay = std::clamp<qint64>(minimumCheckingMs - elapsed, 0, minimumCheckingMs);
    }
    QTimer::singleShot(int(delay), this,
                       [this, cleanNow, refused] { settleCheck(cleanNow, refused); });
}

void UpdateController::settleCheck(bool clean, const std::optional<QString>& refused)
{
    m_checkStartedAt.reset();
    m_checkInFlight = false;
    setState(m_stagedVersion ? UpdateState::staged(*m_stagedVersion) : UpdateState::idle());
    if (clean)
        flashCleanTick();
    if (m_pendingOutcome) {
        const auto [title, body] = *std::exchange(m_pendingOutcome, std::nullopt);
        report(title, body);
    }
    if (refused)
        explain(*refused);
}

void UpdateController::flashCleanTick()
{
    setShowCleanTick(true);
    // A later flash owns the tick; an earlier flash's timer leaves it alone.
    const quint64 flash = ++m_tickFlash;
    QTimer::singleShot(cleanTickMs, this, [this, flash] {
        if (flash == m_tickFlash)
            setShowCleanTick(false);
    });
}

void UpdateController::explain(const QString& version)
{
    const QString running = AppInfo::version();
    const QString title = say(QStringLiteral("Corvane {version} was not installed"),
                              {{QStringLiteral("version"), version}});
    const QString body =
        m_declinedVersion == version
            ? say(QStringLiteral("Installing it needs your permission, and it was not given. "
                                 "Corvane will offer it again when it next starts. You are "
                                 "running {running}."),
                  {{QStringLiteral("running"), running}})
            : say(QStringLiteral("The last attempt to install it did not complete. You are "
                                 "running {running}. The next release will be offered."),
                  {{QStringLiteral("running"), running}});
    report(title, body);
}

UpdateRow UpdateController::menuRow() const
{
    if (m_absence)
        return UpdateRow::check();
    switch (m_state.which) {
    case UpdateState::Case::downloading:
        return UpdateRow::busy(
            Phrase::piece(QStringLiteral("Downloading v{version}\u2026"),
                          {{QStringLiteral("version"), Phrase::said(m_state.version)}}));
    case UpdateState::Case::checking:
        return UpdateRow::busy(Phrase::piece(QStringLiteral("Checking for updates\u2026")));
    case UpdateState::Case::staged:
        return UpdateRow::install(m_state.version);
    case UpdateState::Case::idle:
        break;
    }
    if (m_declinedVersion)
        return UpdateRow::declined(*m_declinedVersion);
    if (const std::optional<QString>& failed = m_model.settings().updateApplyFailed)
        return UpdateRow::failed(*failed);
    return UpdateRow::check(m_quietSince);
}

void UpdateController::report(const QString& title, const QString& body)
{
    if (m_environment.report)
        m_environment.report(title, body);
}

void UpdateController::changeSettings(const std::function<void(Settings&)>& change)
{
    Settings settings = m_model.settings();
    change(settings);
    m_model.setSettings(settings);
    m_model.persistSettings();
}

void UpdateController::setState(const UpdateState& state)
{
    if (m_state == state)
        return;
    Q_EMIT aboutToChange();
    m_state = state;
    Q_EMIT changed();
}

void UpdateController::setShowCleanTick(bool on)
{
    if (m_showCleanTick == on)
        return;
    Q_EMIT aboutToChange();
    m_showCleanTick = on;
    Q_EMIT changed();
}

} // namespace corvane
