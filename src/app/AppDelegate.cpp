/*
 * Starts the program's engine in a fixed order, passes outside events to it, and winds it down on
 * quit. The system parts and the shell's callbacks come in from the caller, so the sequence itself
 * does not depend on a window. Start-up can turn the event loop, so a quit may land in the middle
 * of it; m_quitRequested is tested after steps that can wait. Requests from other copies or
 * scripts are held until m_answering is set. After that, wake and network events only hurry
 * tunnels that are already reconnecting.
 */
#include "app/AppDelegate.h"

#include "app/AppInfo.h"
#include "engine/StoredRecords.h"
#include "language/Language.h"
#include "platform/Diagnostics.h"
#include "platform/Paths.h"
#include "ssh/KnownHosts.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QTimer>
#include <utility>

namespace corvane {

AppDelegate::System AppDelegate::System::standard()
{
    // The key and the login item are stored as functions, so neither is asked for until startUp
    // reaches that step.
    System s;
    s.instance = SingleInstance::system();
    s.storeKey = [] { return StoreKey::loadOrCreate(); };
    s.storeFolder = paths::dataFolder();
    s.temporaryFolder = paths::runtimeBase();
    s.askpassProgram = QCoreApplication::applicationFilePath();
    s.knownHostsFile = KnownHosts::defaultFile();
    s.loginItem = [] { return LoginItem::system(); };
    s.clock = TunnelClock::system();
    s.wake = WakeWatcher::system();
    s.network = NetworkPath::system();
    s.termination = TerminationSignal::system();
    s.notifications = std::make_unique<DesktopNotifications>();
    s.locale = LocaleVariables::fromEnvironment();
    return s;
}

// Only takes over the parts; nothing is claimed, connected or opened until startUp.
AppDelegate::AppDelegate(System system, Shell shell, QObject* parent)
    : QObject(parent), m_system(std::move(system)), m_shell(std::move(shell))
{
}

AppDelegate::~AppDelegate() = default;

AppDelegate::Launch AppDelegate::startUp()
{
    if (qEnvironmentVariableIsSet("CORVANE_TEST_HOST"))
        return Launch::inert;

    // First of all: the keychain and the start-up alerts can hold start-up for
    // as long as the user likes, and a session ending meanwhile must still
    // lead to the ordinary quit rather than the signal's default action.
    if (m_system.termination) {
        // Connected before install, so a signal caught right after installation already has a
        // receiver.
        QObject::connect(m_system.termination.get(), &TerminationSignal::received, this,
                         &AppDelegate::requestQuit);
        m_system.termination->install();
    }

    // Before anything is made: a second copy only wakes the first one.
    if (m_system.instance && m_system.instance->claim() == SingleInstance::Claim::another)
        return Launch::another;
    if (m_system.instance) {
        // Another copy may ask for the window before one exists. The wish is kept as a single
        // flag, so several early requests show the window once.
        QObject::connect(m_system.instance.get(), &SingleInstance::showRequested, this, [this] {
            if (!m_answering)
                m_earlyShow = true;
            else if (m_shell.showWindow)
                m_shell.showWindow();
        });
        // m_scripts does not exist yet at this point, so early requests are queued and answered at
        // the end of startUp.
        QObject::connect(m_system.instance.get(), &SingleInstance::scriptRequested, this,
                         [this](ScriptRequest* request) {
                             if (m_answering)
                                 m_scripts->answer(request);
                             else
                                 m_earlyScripts.append(request);
                         });
    }

    std::optional<StoreKey::Loaded> loaded;
    try {
        loaded = m_system.storeKey();
    } catch (const std::exception& failure) {
        showAlert(QStringLiteral("Corvane cannot open what it keeps"), Phrase::of(failure).text(),
                  Language::say(QStringLiteral("Quit")));
        // With no model made, beginQuit answers now, and this queues terminate for after startUp
        // has returned.
        requestQuit();
        return Launch::failed;
    }
    // A quit while the keychain was asked: nothing has been made yet.
    if (m_quitRequested)
        return Launch::quitting;

    auto store = std::make_unique<Store>(m_system.storeFolder, loaded->key);
    if (loaded->made)
        Diagnostics::log(QStringLiteral("made the store's key"));

    // The agent and the pacer are handed to the services as plain pointers, so both must outlive
    // the tunnels that use them.
    m_agent = std::make_unique<Agent>(m_system.temporaryFolder);
    m_agent->endOrphans();
    m_agent->setAskpassProgram(m_system.askpassProgram);

    TunnelServices services;
    services.agent = m_agent.get();
    services.knownHosts.file = m_system.knownHostsFile;
    m_pacer = std::make_unique<LaunchPacer>();
    services.pacer = m_pacer.get();

    // The store moves into the model here; from now on it is reached through m_model->store().
    m_model = std::make_unique<AppModel>(
        std::move(store), std::move(services),
        m_system.loginItem ? m_system.loginItem() : LoginItem::system(), m_system.clock);
    // Until the user chooses in the footer, the desktop's language; it is not
    // stored, so a later change of the desktop's language is followed too.
    if (!m_model->settings().language)
        useDesktopLanguage();

    m_control = std::make_unique<Control>(*m_model);
    m_scripts = std::make_unique<ScriptServer>(
        *m_model, *m_control, hasWindow() ? std::function<void()>([this] { reopen(); }) : nullptr);
    // Scripts reach the running copy on the session bus; start-up goes on
    // without it.
    m_controlBus = std::make_unique<ControlBus>(*m_model, *m_control);
    if (m_shell.showWindow)
        m_controlBus->showWindow = [this] { m_shell.showWindow(); };
    if (m_controlBus->publish(QDBusConnection::sessionBus()))
        Diagnostics::log(QStringLiteral("D-Bus: ") + ControlBus::service);
    else
        Diagnostics::log(QStringLiteral("D-Bus: ") + m_controlBus->problem());

    // The model, control and script server exist by now, so the shell can build on them. A quit
    // during the build has already shut the model down, hence the test that follows.
    if (m_shell.build)
        m_shell.build(*this);
    if (m_quitRequested)
        return Launch::quitting;

    if (m_system.notifications) {
        m_notices = std::make_unique<TunnelNotices>(*m_model, *m_system.notifications,
                                                    m_system.downNoticeMs);
        // Without a windowShown callback the window counts as hidden.
        m_notices->windowShown = [this] { return m_shell.windowShown && m_shell.windowShown(); };
        // The selection is set first, so the window opens on the tunnel the notice was about.
        m_notices->onOpen = [this](const QUuid& id) {
            m_model->setSelection(id);
            if (m_shell.showWindow)
                m_shell.showWindow();
        };
    }

    Diagnostics::log(QStringLiteral("started ") + AppInfo::version());

    if (m_model->startUp(!m_system.service) && m_shell.showWindow)
        m_shell.showWindow();

    const QStringList& setAside = m_model->store()->setAside();
    if (!setAside.isEmpty() && m_shell.alert) {
        QStringList names;
        for (const QString& path : setAside)
            names.append(QFileInfo(path).fileName());
        showAlert(QStringLiteral("Some of what Corvane kept could not be read"),
                  Language::say(QStringLiteral("It was set aside, not deleted:\n{files}"),
                                {{QStringLiteral("files"), names.join(QLatin1Char('\n'))}}),
                  QString());
        // The alert closes when a quit comes; the quit is under way then.
        if (m_quitRequested)
            return Launch::quitting;
    }

    if (m_shell.startUpdates)
        m_shell.startUpdates();

    // Connected only now, so the language chosen earlier in start-up does not reach
    // languageChanged.
    QObject::connect(Language::notifier(), &LanguageNotifier::changed, this, [this] {
        if (m_shell.languageChanged)
            m_shell.languageChanged();
    });
    // Set before the queue is emptied, so a request arriving while an earlier one is answered goes
    // straight through instead of into a list nobody reads again.
    m_answering = true;
    for (const QPointer<ScriptRequest>& request : std::exchange(m_earlyScripts, {})) {
        // The queue holds guarded pointers; a request destroyed while it waited reads as null and
        // is skipped.
        if (request)
            m_scripts->answer(request);
    }
    if (std::exchange(m_earlyShow, false) && m_shell.showWindow)
        m_shell.showWindow();
    if (m_system.wake)
        QObject::connect(m_system.wake.get(), &WakeWatcher::woke, this, &AppDelegate::wake);

    if (m_system.network) {
        // Starting from true keeps a network that is up at launch from counting as a return. If
        // the first report is false, the next true one relaunches.
        m_wasSatisfied = true;
        QObject::connect(m_system.network.get(), &NetworkPath::changed, this,
                         &AppDelegate::networkReport);
        m_system.network->start();
        // The answer at start counts as the first report.
        networkReport(m_system.network->satisfied());
    }

    return Launch::running;
}

// Answers now when there is no model to wind down or a shutdown is already running, so a second
// quit does not wait for the children. Otherwise it answers later, and finish calls terminate.
AppDelegate::Termination AppDelegate::beginQuit()
{
    m_quitRequested = true;
    if (!m_model || m_shuttingDown)
        return Termination::now;
    m_shuttingDown = true;
    m_model->shutDown();
    Diagnostics::log(QStringLiteral("quitting"));
    // Must be set before finish, which measures its waiting time from here.
    m_quitStarted = QDateTime::currentDateTimeUtc();
    finish();
    return Termination::later;
}

// Emits the signal before shutting down, so listeners hear of the quit first. Terminate is queued,
// so the caller's stack unwinds before it runs.
void AppDelegate::requestQuit()
{
    Q_EMIT quitRequested();
    if (beginQuit() == Termination::now)
        QMetaObject::invokeMethod(this, &AppDelegate::terminate, Qt::QueuedConnection);
}

bool AppDelegate::reopen()
{
    if (m_shell.showWindow)
        m_shell.showWindow();
    return false;
}

// Matches by code but selects by name. When no code matches, the current language stays.
void AppDelegate::useDesktopLanguage()
{
    QStringList codes;
    for (const Language::Info& info : Language::languages())
        codes.append(info.code);
    const QString code = desktopLanguage(m_system.locale, codes);
    for (const Language::Info& info : Language::languages()) {
        if (info.code == code) {
            Language::use(info.name);
            return;
        }
    }
}

// Without an alert callback nothing is shown and nothing is logged. The message comes as a key, to
// be logged in English and shown translated; the other two texts must arrive ready to show.
void AppDelegate::showAlert(const QString& messageKey, const QString& informative,
                            const QString& button)
{
    if (!m_shell.alert)
        return;
    // The log tells what the user was shown, and when, in English.
    Diagnostics::log(QStringLiteral("alert: ") + Language::plain(messageKey));
    m_shell.alert({Language::say(messageKey), informative, button});
}

// Polls through the event loop rather than blocking, so the children's endings can still be
// handled. It goes on once no runner has a child or quitWaitMs has passed, whichever comes first.
void AppDelegate::finish()
{
    const bool anyChild = std::any_of(m_model->runners().cbegin(), m_model->runners().cend(),
                                      [](const auto& pair) { return pair.second->hasChild(); });
    if (anyChild && m_quitStarted.msecsTo(QDateTime::currentDateTimeUtc()) <= quitWaitMs) {
        QTimer::singleShot(quitPollMs, this, &AppDelegate::finish);
        return;
    }
    // Stopped only after the wait, so the agent stays available while children are still ending.
    if (m_agent)
        m_agent->stop();
    QMetaObject::invokeMethod(this, &AppDelegate::terminate, Qt::QueuedConnection);
}

void AppDelegate::wake()
{
    Diagnostics::log(QStringLiteral("woke"));
    relaunchReconnecting();
}

// Acts only on the change from down to up: reports of true, false, false, true relaunch once, at
// the last.
void AppDelegate::networkReport(bool satisfied)
{
    if (satisfied && !m_wasSatisfied) {
        Diagnostics::log(QStringLiteral("network back"));
        relaunchReconnecting();
    }
    m_wasSatisfied = satisfied;
}

void AppDelegate::relaunchReconnecting()
{
    if (!m_model)
        return;
    for (const auto& [id, runner] : m_model->runners()) {
        // Tunnels in other states are left alone, so a connected one is not interrupted by a wake
        // or a network change.
        if (runner->state().is(TunnelState::Case::reconnecting)) {
            runner->retryNow();
        }
    }
}

} // namespace corvane
