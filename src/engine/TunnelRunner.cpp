/*
 * Keeps one tunnel's ssh running while it is wanted. launch() readies the key, resolves the route
 * and waits for a turn, start() runs ssh, read() follows its lines until the forwarding is up, and
 * exited() picks a relaunch, a retry or a failure. m_wanted says whether a run should exist;
 * m_generation grows with each attempt and each stop, so answers meant for an older attempt are
 * dropped. One child lives at a time: a launch during a run stops that run and goes on from
 * exited(). A question from an ssh login suspends the watchdog until it ends.
 */
#include "engine/TunnelRunner.h"

#include "engine/SSHCommand.h"
#include "language/Phrase.h"
#include "platform/Diagnostics.h"
#include "platform/process/ChildProcess.h"
#include "ssh/SSHKey.h"

#include <QPointer>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <cmath>

namespace corvane {

namespace {

Phrase said(const QString& text)
{
    return Phrase::said(text);
}

Phrase withServer(const QString& key, const QString& server)
{
    return Phrase::piece(key, {{QStringLiteral("server"), said(server)}});
}

// Turns the parser's exception into an empty result, so callers can treat an unusable key as no
// key. Only SSHKey::Failure is caught; other exceptions pass through.
std::optional<SSHKey> parsedKey(const Entry& entry)
{
    try {
        return SSHKey::parse(entry.privateKey);
    } catch (const SSHKey::Failure&) {
        return std::nullopt;
    }
}

// An ssh login runs as ssh in the user's session would: with the session's
// environment (agent, runtime folder, PATH for a ProxyCommand), but in
// English, which is what the reader reads.
ChildProcess::Environment loginEnvironment(Agent& agent)
{
    ChildProcess::Environment environment;
    const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
    for (const QString& name : own.keys()) {
        // The SSH_ASKPASS prefix also covers SSH_ASKPASS_REQUIRE; both are decided afresh below
        // from agent.asks(). Inherited CORVANE_ names are dropped too, so that the run's own
        // token, which start() inserts later, is the one the child sees.
        if (name.startsWith(QLatin1String("LC_")) || name == QLatin1String("LANG") ||
            name == QLatin1String("LANGUAGE") || name.startsWith(QLatin1String("SSH_ASKPASS")) ||
            name.startsWith(QLatin1String("CORVANE_")))
            continue;
        environment.insert(name, own.value(name));
    }
    // The common child environment goes over the session's values, with one exception: the
    // session's PATH wins when it has one, because a ProxyCommand may need programs found only
    // there.
    for (const auto& [name, value] : ChildProcess::environment().asKeyValueRange()) {
        if (name != QLatin1String("PATH") || !environment.contains(name))
            environment.insert(name, value);
    }
    if (agent.asks()) {
        environment.insert(QStringLiteral("SSH_ASKPASS"), agent.askpassScript());
        environment.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
    } else {
        // Without "never", ssh could start an askpass program of its own choosing, and nobody here
        // would be listening for the question.
        environment.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("never"));
    }
    return environment;
}

} // namespace

TunnelClock TunnelClock::system()
{
    TunnelClock clock;
    clock.now = [] { return QDateTime::currentDateTime(); };
    // Gives a factor from 0.9 up to just under 1.1, so a 10 second wait becomes 9 to 11 seconds
    // and tunnels that dropped together do not all return at the same instant.
    clock.jitter = [] { return 0.9 + 0.2 * QRandomGenerator::global()->generateDouble(); };
    return clock;
}

TunnelRunner::TunnelRunner(const Entry& e, TunnelServices services, TunnelClock clock,
                           QObject* parent)
    : QObject(parent), m_entry(e), m_id(e.id), m_services(std::move(services)),
      m_clock(std::move(clock))
{
}

// Gives back what the runner holds elsewhere, in the pacer and the askpass server, before the
// members go away.
TunnelRunner::~TunnelRunner()
{
    releaseTurn();
    if (m_asking && m_services.agent)
        m_services.agent->askpass().forget(m_output.token);
    // A child still running outlives us only long enough to be stopped.
    if (m_child) {
        // The callbacks must go before stop(): their QPointer is cleared only in QObject's own
        // destructor, which runs after this body, so a line or exit delivered from here would
        // reach a runner that is being torn down.
        m_child->onLine = nullptr;
        m_child->onExit = nullptr;
        m_child->stop();
    }
}

qint64 TunnelRunner::childProcessId() const
{
    return m_child ? m_child->processId() : 0;
}

// Names the tunnel in log lines, as in "db (example.org:22)" followed by direction and ports, or
// just "example.org:22" when the entry has no name. The port is the resolved route's once a run
// has had one, and the entry's before that.
QString TunnelRunner::logName() const
{
    const int port = m_route ? m_route->port : sshPort();
    const QString server = m_entry.server + QLatin1Char(':') + QString::number(port);
    const QString named =
        m_entry.name.isEmpty() ? server : m_entry.name + QStringLiteral(" (") + server + u')';
    return named + QLatin1Char(' ') + directionText(m_entry.direction) + QLatin1Char(' ') +
           m_entry.portsLine();
}

// The one place where m_state changes. It logs the change, brings the activity figures in line
// with it and only then calls onChange, so an observer reading the activity from that callback
// finds it up to date. Setting an equal state does nothing, which lets stop() and exited() both
// report "off".
void TunnelRunner::setState(const TunnelState& state)
{
    if (state == m_state)
        return;
    QString line = logName() + QStringLiteral(" \u2014 ") + state.word();
    if (state.reason &&
        (state.is(TunnelState::Case::reconnecting) || state.is(TunnelState::Case::failed)))
        line += QStringLiteral(": ") + state.reason->english();
    Diagnostics::log(line);

    // Must be read before m_state is overwritten, since leaving the connected state is what closes
    // the books below.
    const bool wasConnected = m_state.is(TunnelState::Case::connected);
    m_state = state;
    Activity activity = m_activity;
    if (state.is(TunnelState::Case::connected)) {
        activity.connectedSince = m_clock.now();
        activity.carried = 0;
    } else if (wasConnected) {
        activity.connectedSince.reset();
        // Connections still open when the tunnel drops were in use until this moment; no closing
        // line will come for them, so the time is taken here.
        if (!m_channels.isEmpty())
            activity.lastUsed = m_clock.now();
        m_channels.clear();
        activity.open = 0;
        // What the service said belongs to the connected period that ended.
        activity.refusal.reset();
    }
    setActivity(activity);
    if (onChange)
        onChange(m_state);
}

// Stores and reports the activity only when it differs, so callers can copy it, change a field and
// hand it back without checking.
void TunnelRunner::setActivity(const Activity& activity)
{
    if (activity == m_activity)
        return;
    m_activity = activity;
    if (onActivity)
        onActivity(m_activity);
}

void TunnelRunner::cancelTimers()
{
    m_retry.reset();
    m_watchdog.reset();
}

// Can be called any number of times: m_turn is cleared here, so a turn is given back once however
// many exits from a run pass through.
void TunnelRunner::releaseTurn()
{
    if (m_turn && m_services.pacer)
        m_services.pacer->release(*m_turn);
    m_turn.reset();
}

// Begins a fresh attempt, called for a new start, a due retry, a saved entry or a trusted key. It
// drops the pending timers and turn first, so two attempts never wait side by side, and does no
// more than that clean-up when the tunnel is not wanted.
void TunnelRunner::launch()
{
    cancelTimers();
    releaseTurn();
    if (m_activity.refusal) {
        Activity activity = m_activity;
        activity.refusal.reset();
        setActivity(activity);
    }
    if (!m_wanted)
        return;
    // With an ssh login the user's own setup supplies the keys, so the entry's private key is
    // neither parsed nor required.
    const bool own = m_entry.login == Login::ssh;
    const std::optional<SSHKey> key =
        m_entry.isComplete() && !own ? parsedKey(m_entry) : std::nullopt;
    if (!m_entry.isComplete() || (!own && !key)) {
        // Waiting cannot complete an entry or mend a key, so no retry is set. With m_wanted false,
        // saved() alone will not launch either; it takes a new start() or trust().
        m_wanted = false;
        setState(TunnelState::off());
        return;
    }
    setState(TunnelState::connecting());
    // Each step below carries this number and gives up when m_generation has moved on, for example
    // because stop() was called while the route was being looked up.
    const quint64 attempt = ++m_generation;
    if (m_child) {
        // The old ssh may still hold the listening port, so the new one waits for it. exited()
        // sees the flag and calls launch() again, which takes a new attempt number.
        m_relaunchWhenDown = true;
        m_child->stop();
        return;
    }
    if (!m_services.agent) {
        scheduleRetry(said(QStringLiteral("no key agent")));
        return;
    }
    // The route is asked for at every launch: the user's configuration may
    // have changed since.
    const auto resolveAndStart = [this, attempt](const QString& identity) {
        SSHConfig::resolve(m_entry.lookupTarget(), m_services.sshConfig, this,
                           [this, attempt, identity](SSHConfig::Resolved resolved) {
                               if (attempt != m_generation)
                                   return;
                               if (const auto* failure =
                                       std::get_if<SSHConfig::Failure>(&resolved)) {
                                   scheduleRetry(failure->phrase());
                                   return;
                               }
                               const Route route = std::get<Route>(resolved);
                               // The attempt number is checked before the failure is looked at, so
                               // an outdated lookup cannot schedule a retry; this last check keeps
                               // a second ssh from starting beside a running one.
                               if (!m_wanted || m_child)
                                   return;
                               if (!m_services.pacer) {
                                   start(identity, route);
                                   return;
                               }
                               // Waiting for its turn still reads "connecting".
                               releaseTurn();
                               // The turn is asked for by resolved host name and port, so two
                               // entries that spell one server differently, but resolve alike,
                               // queue under the same key.
                               m_turn = m_services.pacer->request(
                                   route.hostname + u':' + QString::number(route.port),
                                   [this, attempt, identity, route] {
                                       if (attempt != m_generation || !m_wanted || m_child) {
                                           releaseTurn();
                                           return;
                                       }
                                       start(identity, route);
                                   });
                           });
    };
    if (own) {
        // An empty identity stands for the ssh login, where no key was loaded into the agent.
        resolveAndStart(QString());
        return;
    }
    // The agent must hold the key before ssh is started; the text it returns is passed on as the
    // identity for the command line.
    m_services.agent->ensure(*key, m_id, [this, attempt, resolveAndStart](Agent::Ensured ensured) {
        if (attempt != m_generation)
            return;
        if (const auto* failure = std::get_if<Phrase>(&ensured)) {
            scheduleRetry(*failure);
            return;
        }
        resolveAndStart(std::get<QString>(ensured));
    });
}

// Makes one ssh run from a resolved route: checks the known-hosts file, gathers the command's
// inputs, registers for questions and launches the child with its watchdog. Failures that may pass
// go to scheduleRetry(); an unreadable known-hosts file ends in the failed state instead.
void TunnelRunner::start(const QString& identity, const Route& route)
{
    // Kept beyond this run, because hostKeyName(), hostKeyPort(), logName() and exited() all work
    // from the route that was last used.
    m_route = route;
    // Every way out of here without a running ssh gives the turn back.
    struct TurnGuard {
        TunnelRunner& runner;
        bool keep = false;
        ~TurnGuard()
        {
            if (!keep)
                runner.releaseTurn();
        }
    } guard{*this};
    Agent& agent = *m_services.agent;
    const KnownHosts& knownHosts = m_services.knownHosts;
    if (knownHosts.isUnreadable()) {
        // No retry is scheduled, as the file needs the user's hand. m_wanted stays true, so
        // retryNow() or saving the entry tries again.
        setState(TunnelState::failed(Phrase::piece(
            QStringLiteral("Corvane cannot read its known-hosts file {file}, so it cannot check "
                           "{server}'s identity. Make the file readable again, then connect."),
            {{QStringLiteral("file"), said(knownHosts.file)},
             {QStringLiteral("server"), said(m_entry.server)}})));
        return;
    }
    try {
        // ssh records a new server's key itself, and cannot into a missing folder.
        knownHosts.prepare();
    } catch (const std::exception& error) {
        scheduleRetry(Phrase::of(error));
        return;
    }
    const bool own = m_entry.login == Login::ssh;
    SSHCommand::Inputs in;
    if (own) {
        try {
            // An ssh login gets its resolved route as a configuration file stored under the
            // entry's id; the command then refers to that file. It is written again at each start,
            // because the route may have changed.
            agent.writeLoginConfig(m_id, SSHConfig::loginConfig(route).toUtf8());
        } catch (const std::exception& error) {
            scheduleRetry(Phrase::of(error));
            return;
        }
        in.loginConfig = agent.loginConfigFile(m_id);
    }
    in.entry = m_entry;
    in.route = route;
    in.proxy = SSHConfig::proxyCommand(route, agent.hopScript(), m_services.sshConfig);
    in.identity = identity;
    in.agent = agent.socketPath();
    in.knownHosts = knownHosts.file;
    in.hostKeyScript = agent.hostKeyScript();
    // Looked up by the same name and port that trust() stores under, so a key trusted there is
    // found at the next start.
    in.known = !knownHosts.keys(hostKeyName(), hostKeyPort()).isEmpty();

    // The scripts mark their lines with this run's token, which no server sees.
    SSHOutput output;
    output.token = SSHOutput::newToken();
    // In an ssh login a refusal counts whatever methods the server offered, since passwords and
    // other answers may have been tried as well as keys.
    output.anyMethod = own;
    ChildProcess::Environment environment =
        own ? loginEnvironment(agent) : ChildProcess::environment();
    environment.insert(QStringLiteral("CORVANE_RUN_TOKEN"), output.token);
    // With a proxy in play the session's agent socket is handed on, as the jump host is reached
    // with this computer's own keys. The agent that serves the tunnel's key is given separately,
    // through in.agent.
    if (in.proxy && qEnvironmentVariableIsSet("SSH_AUTH_SOCK"))
        environment.insert(QStringLiteral("SSH_AUTH_SOCK"), qEnvironmentVariable("SSH_AUTH_SOCK"));
    m_asking = own && agent.asks();
    if (m_asking) {
        QPointer<TunnelRunner> self(this);
        // Registered before the child runs, since ssh may ask as soon as it starts. The token ties
        // a question to this run, and the QPointer guards against one that arrives after the
        // runner is gone.
        agent.askpass().expect(output.token, {[self](const AskpassServer::Question& question) {
                                                  if (self)
                                                      self->asked(question);
                                              },
                                              [self](quint64 id) {
                                                  if (self)
                                                      self->questionEnded(id);
                                              }});
    }

    auto child = ChildProcess::create(QStringLiteral("/usr/bin/ssh"), SSHCommand::arguments(in),
                                      environment);
    // The reader and the two verdict flags are replaced before the child starts, so its first line
    // meets a clean record and nothing from the previous run can colour this one's ending.
    m_output = output;
    m_tooSlow = false;
    m_forbidden.reset();
    QPointer<TunnelRunner> self(this);
    child->onLine = [self](const QString& line) {
        if (self)
            self->read(line);
    };
    child->onExit = [self](int) {
        if (self)
            self->exited();
    };
    if (const auto error = child->run()) {
        // No exit will be reported for a child that never started, so the question registration is
        // undone here rather than in exited().
        if (m_asking)
            agent.askpass().forget(output.token);
        m_asking = false;
        scheduleRetry(Phrase::piece(QStringLiteral("ssh would not start: {error}"),
                                    {{QStringLiteral("error"), said(error->description)}}));
        return;
    }
    // Set only once ssh is running: a failed start leaves m_child empty, so the retry launches at
    // once instead of waiting for an exit. The guard then lets go, and the turn stays held until
    // ssh authenticates, asks something or exits.
    m_child = child;
    guard.keep = true;
    startWatchdog();
}

// Gives the current child watchdogMs to get from connecting to connected. Calling it again
// replaces the timer, so the full time starts over.
void TunnelRunner::startWatchdog()
{
    // A weak pointer, so the timer neither keeps an old child alive nor stops a newer one: it acts
    // only if the child it was set for is still m_child.
    std::weak_ptr<ChildProcess> watched = m_child;
    m_watchdog = std::make_unique<QTimer>();
    m_watchdog->setSingleShot(true);
    connect(m_watchdog.get(), &QTimer::timeout, this, [this, watched] {
        const auto current = watched.lock();
        if (m_state.is(TunnelState::Case::connecting) && current && current == m_child) {
            // Only marks and stops the run; the retry is scheduled in exited(), which passes this
            // flag to ending() as the reason.
            m_tooSlow = true;
            m_child->stop();
        }
    });
    m_watchdog->start(m_clock.watchdogMs);
}

// Takes each line of the running ssh through three readers: service, channel, then the general
// one, which tells when the forwarding is up.
void TunnelRunner::read(const QString& line)
{
    // Must come before the channel check, which returns early: service() also needs the channel
    // lines, to follow the connections it has seen refused.
    if (const auto service = m_output.service(line))
        noteService(*service);
    if (const auto channel = SSHOutput::channel(line)) {
        count(*channel);
        return;
    }
    const bool up = m_output.read(line);
    // Remembered across runs, so that a later refusal can be described as a key that used to work.
    // saved() clears it when the login changes.
    if (m_output.authenticated)
        m_keyTakenBefore = true;
    if (!m_output.serverSoftware.isEmpty() &&
        m_output.serverSoftware != m_activity.serverSoftware) {
        // The window offers the key line this server's software takes.
        Activity activity = m_activity;
        activity.serverSoftware = m_output.serverSoftware;
        setActivity(activity);
    }
    // Past authentication the server no longer counts it as a startup.
    if (m_output.authenticated && m_turn)
        releaseTurn();
    // Must run before the next check. With a question open the state is waiting; ending it moves
    // the state back to connecting, without which the tunnel would be up and never be shown as
    // connected.
    if (up && m_question)
        questionEnded(*m_question);
    if (up && m_state.is(TunnelState::Case::connecting) && m_wanted) {
        if (m_watchdog)
            m_watchdog->stop();
        // A forwarding that came up wipes the count, so the next drop waits about 10 seconds again
        // and not the longer time reached before.
        m_failures = 0;
        setState(TunnelState::connected());
    }
}

// Records what ssh says of the service behind the tunnel, but only while connected, as a refusal
// belongs to a connected period.
void TunnelRunner::noteService(const SSHOutput::Service& service)
{
    if (!m_state.is(TunnelState::Case::connected))
        return;
    // One destination a proxy may not reach leaves the others open.
    if (service.kind == SSHOutput::Service::Kind::forbidden && !isSocks(m_entry.direction)) {
        // Nothing can pass: ending ssh here makes it a failure of its own
        // instead of a green tunnel with a refusing service.
        if (!m_forbidden) {
            // Kept for exited(), which reads it ahead of ssh's own ending. Being set also makes
            // later forbidden lines of the same run do nothing.
            m_forbidden = service;
            Diagnostics::log(logName() +
                             QStringLiteral(" \u2014 forwarding forbidden by the server: ") +
                             service.host + u':' + QString::number(service.port) +
                             QStringLiteral(" (") + service.reason + u')');
            if (m_child)
                m_child->stop();
        }
        return;
    }
    Activity activity = m_activity;
    if (service.kind == SSHOutput::Service::Kind::answering) {
        // A proxy's last refused destination stays until another is refused.
        if (!activity.refusal || activity.refusal->proxied)
            return;
        activity.refusal.reset();
        Diagnostics::log(logName() + QStringLiteral(" \u2014 service answering"));
        setActivity(activity);
        return;
    }
    // A plain tunnel logs the first refusal and stays quiet until the service answers again. A
    // proxy logs each one, since each may name a different destination.
    const bool starting = !activity.refusal || isSocks(m_entry.direction);
    activity.refusal = ServiceRefusal{service.host,
                                      service.port,
                                      service.reason,
                                      m_clock.now(),
                                      listensHere(m_entry.direction),
                                      isSocks(m_entry.direction)};
    // Once when refusals start, not for every connection refused after that.
    if (starting)
        Diagnostics::log(logName() + QStringLiteral(" \u2014 service refused: ") +
                         activity.refusal->service() + QStringLiteral(" (") + service.reason +
                         u')');
    setActivity(activity);
}

// Keeps the set of open channel numbers. An opening seen twice, or a closing for a number not in
// the set, changes nothing, so carried and open stay true to the connections counted.
void TunnelRunner::count(const SSHOutput::Channel& channel)
{
    Activity activity = m_activity;
    if (channel.kind == SSHOutput::Channel::Kind::opened) {
        if (!m_state.is(TunnelState::Case::connected) || m_channels.contains(channel.number))
            return;
        m_channels.insert(channel.number);
        activity.carried += 1;
        // Reported in two steps: with one connection already open and counted, a second first
        // makes carried 2 with open still 1, and then open 2.
        setActivity(activity);
        activity.open = int(m_channels.size());
        setActivity(activity);
        return;
    }
    if (!m_channels.remove(channel.number))
        return;
    activity.lastUsed = m_clock.now();
    setActivity(activity);
    activity.open = int(m_channels.size());
    setActivity(activity);
}

// Runs when ssh has ended, for whatever reason. It clears what belonged to the run, then decides
// in a fixed order: a waiting relaunch, a verdict on a wanted tunnel, or plain "off".
void TunnelRunner::exited()
{
    // Has to be first: launch() and scheduleRetry() are reached from here, and launch() takes a
    // set m_child for an ssh still running.
    m_child.reset();
    if (m_asking && m_services.agent)
        m_services.agent->askpass().forget(m_output.token);
    m_asking = false;
    if (const auto open = m_question) {
        // Cleared before the callback, so an answer given from inside it finds no open question.
        m_question.reset();
        if (onQuestionEnded)
            onQuestionEnded(*open);
    }
    releaseTurn();
    if (m_watchdog)
        m_watchdog->stop();
    // m_output still holds this run's record; it is replaced only when the next start() gets as
    // far as creating a child.
    const SSHOutput::Ending ending = m_output.ending(m_tooSlow);

    if (m_relaunchWhenDown) {
        // The run was stopped to make way for a new one, so how it ended says nothing about the
        // tunnel and counts as no failure.
        m_relaunchWhenDown = false;
        launch();
    } else if (m_wanted) {
        // The drop is recorded while the state still reads connected; the setState() calls below
        // would lose that fact. A run that never came up records none.
        if (m_state.is(TunnelState::Case::connected)) {
            Activity activity = m_activity;
            activity.recordDrop(m_clock.now());
            setActivity(activity);
        }
        const QString server = m_entry.server;
        using Ending = SSHOutput::Ending;
        // Comes before ssh's own ending, because noteService() stopped ssh itself and the ending
        // would only describe that stop. Like the other failed states here it sets no timer but
        // leaves m_wanted true, so saving the entry launches again.
        if (m_forbidden) {
            setState(TunnelState::failed(Phrase::piece(
                QStringLiteral(
                    "{server} does not allow this tunnel to {target}: its administrator "
                    "switched forwarding off (AllowTcpForwarding) or limits where it may "
                    "lead (PermitOpen), or the key's line in authorized_keys has a "
                    "permitopen that does not name it. Nothing can pass until that "
                    "changes."),
                {{QStringLiteral("server"), said(server)},
                 {QStringLiteral("target"),
                  said(m_forbidden->host + u':' + QString::number(m_forbidden->port))}})));
        } else if (const auto* disabled = ending.as<Ending::ForwardingDisabled>()) {
            setState(TunnelState::failed(Phrase::piece(
                QStringLiteral("{server} does not allow reverse tunnels for this account, so it "
                               "will not listen on port {port} (AllowTcpForwarding in its "
                               "sshd_config, or a restriction on the key or the account). Ask its "
                               "administrator to allow them."),
                {{QStringLiteral("server"), said(server)},
                 {QStringLiteral("port"), said(QString::number(disabled->port))}})));
        } else if (const auto* retry = ending.as<SSHOutput::Retry>()) {
            // True only when the server does the listening on one particular address. Then a taken
            // port may equally be an address the server does not have, and describe() gets the
            // address so that it can say both.
            const bool literal = !listensHere(m_entry.direction) && !m_entry.listen.isEmpty() &&
                                 !m_entry.listensEverywhere();
            scheduleRetry(describe(*retry, server, literal ? m_entry.listen : QString()));
        } else if (const auto* changed = ending.as<Ending::HostKeyChanged>()) {
            // The presented key is what the user can choose to trust. Without it there is nothing
            // to compare or accept, so the failure carries no change.
            if (changed->presented) {
                QList<HostKey> remembered =
                    m_services.knownHosts.keys(hostKeyName(), hostKeyPort());
                // An ssh login also trusts the user's own files, read only.
                for (const QString& file : m_entry.login == Login::ssh && m_route
                                               ? m_route->userKnownHostsFiles
                                               : QStringList()) {
                    // Stops at the first file that gave keys, with Corvane's own file asked before
                    // the user's, so the fingerprint shown comes from the first place that knows
                    // the server.
                    if (!remembered.isEmpty())
                        break;
                    remembered = KnownHosts{file}.keys(hostKeyName(), hostKeyPort());
                }
                const HostKeyChange change{HostKeyChange::rememberedFingerprint(
                                               remembered.isEmpty()
                                                   ? std::nullopt
                                                   : std::optional<HostKey>(remembered.first())),
                                           *changed->presented};
                setState(TunnelState::failed(
                    withServer(QStringLiteral("{server}'s identity has changed."), server),
                    change));
            } else {
                setState(TunnelState::failed(withServer(
                    QStringLiteral("{server}'s identity could not be checked."), server)));
            }
        } else if (ending.as<Ending::RefusedKey>() && m_entry.login == Login::ssh) {
            setState(TunnelState::failed(withServer(
                QStringLiteral("{server} refused the login: none of the keys, certificates or "
                               "answers your SSH setup offered was accepted. Check that ssh "
                               "{server} logs in from a terminal, then connect again."),
                server)));
        } else if (ending.as<Ending::RefusedKey>()) {
            setState(TunnelState::failed(
                describeRefusedKey(m_entry, m_keyTakenBefore, m_output.isDropbear())));
        } else if (const auto* hop = ending.as<Ending::HopRefused>();
                   hop && m_route && m_route->proxyJump) {
            setState(TunnelState::failed(Phrase::piece(
                QStringLiteral(
                    "On the way to {server} through the jump host {jump}: {said} Corvane "
                    "reaches {jump} as ssh in a terminal does, with this computer's own "
                    "keys and known hosts: if ssh never connected to {jump}, run ssh "
                    "{jump} once and accept its key."),
                {{QStringLiteral("server"), said(server)},
                 {QStringLiteral("jump"), said(*m_route->proxyJump)},
                 {QStringLiteral("said"), said(hop->said)}})));
        } else if (const auto* hop = ending.as<Ending::HopRefused>()) {
            setState(TunnelState::failed(Phrase::piece(
                QStringLiteral("On the way to {server}: {said} The jump host is reached as ssh in "
                               "a terminal reaches it, with this computer's own keys."),
                {{QStringLiteral("server"), said(server)},
                 {QStringLiteral("said"), said(hop->said)}})));
        }
    } else if (!m_cancelled) {
        // After cancelQuestion() this is skipped, so the message about the cancelled login stays
        // on show instead of turning into "off" when ssh exits.
        setState(TunnelState::off());
    }
    // Called after every exit, whatever was decided above, even when a relaunch is already under
    // way.
    if (onDown)
        onDown();
}

// Chooses the advice for a refused key: Dropbear first, then a key that worked before, then the
// general case. Dropbear wins even over a key accepted earlier, because there the wording of the
// authorized_keys line is the likely trouble.
Phrase TunnelRunner::describeRefusedKey(const Entry& entry, bool takenBefore, bool dropbear)
{
    const Phrase server = said(entry.server);
    if (dropbear) {
        // Dropbear throws out a whole line with an option it does not know.
        QString line;
        const auto tunnel = entry.keyTunnel();
        if (const auto key = parsedKey(entry); key && tunnel)
            line = key->dropbearKeysLine(*tunnel);
        return Phrase::piece(
            QStringLiteral("{server} refused the key. It runs Dropbear, which ignores a whole "
                           "authorized_keys line when the line holds an option it does not know "
                           "(restrict, port-forwarding, permitlisten). Put this line in its "
                           "authorized_keys instead: {line}"),
            {{QStringLiteral("server"), server}, {QStringLiteral("line"), said(line)}});
    }
    if (takenBefore)
        return Phrase::piece(
            QStringLiteral("{server} no longer accepts the key it accepted before: its line may "
                           "have gone from the account's authorized_keys, or the server now "
                           "refuses this account or this kind of key (ssh-ed25519)."),
            {{QStringLiteral("server"), server}});
    return Phrase::piece(
        QStringLiteral("{server} refused the key. Most likely its public key is not in the "
                       "account's authorized_keys: add it there, then connect again. Otherwise "
                       "the server refuses this account (an AllowUsers, DenyUsers or Match rule "
                       "in its sshd_config), or does not accept this kind of key (ssh-ed25519)."),
        {{QStringLiteral("server"), server}});
}

// Counts a failure and sets the timer for the next launch. The waits double from 10 seconds: 10,
// 20, 40, 80, 160, then 300 from the sixth failure on, each multiplied by the jitter, so the
// longest is just under 330 seconds.
void TunnelRunner::scheduleRetry(const Phrase& reason)
{
    releaseTurn();
    m_failures += 1;
    const int exponent = std::max(m_failures, 1) - 1;
    // The sixth failure has exponent 5, where doubling would give 320, so the limit of 300 takes
    // over; the early test also keeps pow() away from large exponents after many failures.
    const double base = exponent >= 5 ? 300.0 : std::min(300.0, 10.0 * std::pow(2.0, exponent));
    const double delay = base * m_clock.jitter();
    const qint64 delayMs = qint64(std::llround(delay * 1000.0));
    setState(TunnelState::reconnecting(m_failures, m_clock.now().addMSecs(delayMs), reason));

    const quint64 generation = m_generation;
    m_retry = std::make_unique<QTimer>();
    m_retry->setSingleShot(true);
    m_retry->setTimerType(Qt::PreciseTimer);
    connect(m_retry.get(), &QTimer::timeout, this, [this, generation] {
        // A stop or a newer attempt has raised m_generation, and then this timer no longer speaks
        // for the tunnel.
        if (generation == m_generation)
            launch();
    });
    m_retry->start(int(delayMs));
}

// Puts a retryable ending into words for the user. The branches are tried in order, and
// listenAddress is empty unless the server was to listen on one particular address.
Phrase TunnelRunner::describe(const SSHOutput::Retry& retry, const QString& server,
                              const QString& listenAddress)
{
    using Retry = SSHOutput::Retry;
    const auto port = [](qint64 p) { return said(QString::number(p)); };
    const Phrase host = said(server);
    if (const auto* r = retry.as<Retry::LocalPortInUse>())
        return Phrase::piece(QStringLiteral("Port {port} is in use on this machine."),
                             {{QStringLiteral("port"), port(r->port)}});
    if (const auto* r = retry.as<Retry::LocalAddressMissing>())
        return Phrase::piece(
            QStringLiteral("This computer has no address {address} to listen on; Corvane tries "
                           "again, as the address may come with a network."),
            {{QStringLiteral("address"), said(r->address)}});
    // Must stand before the general RemotePortHeld branch below, which would otherwise catch this
    // case and leave the address out.
    if (const auto* r = retry.as<Retry::RemotePortHeld>(); r && !listenAddress.isEmpty())
        return Phrase::piece(
            QStringLiteral("{server} could not listen on {address} port {port}: the port is taken "
                           "there, or the address is not one of the server's own."),
            {{QStringLiteral("server"), host},
             {QStringLiteral("address"), said(listenAddress)},
             {QStringLiteral("port"), port(r->port)}});
    if (const auto* r = retry.as<Retry::RemoteListenRefused>())
        return Phrase::piece(
            QStringLiteral("{server} does not let this key listen on port {port}."),
            {{QStringLiteral("server"), host}, {QStringLiteral("port"), port(r->port)}});
    if (const auto* r = retry.as<Retry::RemotePortHeld>())
        return Phrase::piece(
            QStringLiteral("{server} is still holding port {port}, usually for the connection that "
                           "dropped, until it notices. A ClientAliveInterval in its sshd_config "
                           "makes that seconds."),
            {{QStringLiteral("server"), host}, {QStringLiteral("port"), port(r->port)}});
    if (const auto* r = retry.as<Retry::Unreachable>())
        return Phrase::piece(
            QStringLiteral("Cannot reach {server}: {detail}."),
            {{QStringLiteral("server"), host}, {QStringLiteral("detail"), said(r->detail)}});
    if (const auto* r = retry.as<Retry::Dropped>()) {
        if (r->last)
            return Phrase::piece(QStringLiteral("The connection closed: {said}"),
                                 {{QStringLiteral("said"), said(*r->last)}});
        return Phrase::piece(QStringLiteral("The connection dropped."));
    }
    if (const auto* r = retry.as<Retry::OnTheWay>())
        return Phrase::piece(
            QStringLiteral("On the way to {server}: {said}"),
            {{QStringLiteral("server"), host}, {QStringLiteral("said"), said(r->said)}});
    if (retry.as<Retry::StoppedAnswering>())
        return withServer(QStringLiteral("{server} stopped answering."), server);
    if (retry.as<Retry::UnknownName>())
        return withServer(QStringLiteral("Cannot reach {server}: its name could not be found."),
                          server);
    // What remains is TooSlow, the one reason without a test of its own. A reason added to the
    // variant needs its branch above, or it would be reported with this text.
    return withServer(QStringLiteral("{server} did not finish connecting within 30 seconds."),
                      server);
}

// The user's connect: takes the entry as given, forgets earlier failures and a cancelled login,
// and launches. If ssh is still running from before, launch() stops it and waits for its exit.
void TunnelRunner::start(const Entry& e)
{
    m_entry = e;
    m_wanted = true;
    m_cancelled = false;
    m_failures = 0;
    launch();
}

// Skips the waiting time and starts the backoff over. It does not set m_wanted, so a stopped
// tunnel stays stopped.
void TunnelRunner::retryNow()
{
    m_failures = 0;
    launch();
}

// Shows "off" at once, without waiting for ssh to go. m_child stays set until exited(), so a
// start() in between takes the relaunch path.
void TunnelRunner::stop()
{
    m_wanted = false;
    m_cancelled = false;
    // Outdates key, route and turn answers still on their way, so none of them can start ssh after
    // the stop.
    ++m_generation;
    cancelTimers();
    releaseTurn();
    if (m_child)
        m_child->stop();
    setState(TunnelState::off());
}

// Takes over an edited entry. The comparisons need the old entry, so m_entry is replaced only
// after them; a wanted tunnel is then launched anew, including one that was waiting to retry or
// had failed.
void TunnelRunner::saved(const Entry& newEntry)
{
    // An earlier acceptance says something only about the same server, user, key and kind of
    // login.
    if (newEntry.server != m_entry.server || newEntry.privateKey != m_entry.privateKey ||
        newEntry.user != m_entry.user || newEntry.login != m_entry.login)
        m_keyTakenBefore = false;
    // The software name was read from the old server and port, and would give wrong advice on the
    // key line for another.
    if (newEntry.server != m_entry.server || newEntry.sshPort != m_entry.sshPort) {
        Activity activity = m_activity;
        activity.serverSoftware.clear();
        setActivity(activity);
    }
    if (newEntry.privateKey != m_entry.privateKey && m_services.agent) {
        // m_entry still holds the old key here; it is withdrawn from the agent under this entry's
        // id before the new one takes its place.
        if (const auto key = parsedKey(m_entry))
            m_services.agent->forget(*key, m_id);
    }
    m_entry = newEntry;
    if (m_wanted) {
        m_failures = 0;
        launch();
    }
}

// Accepts a changed host key: stores it under the name and port that start() and exited() look up,
// then launches with the failures forgotten. If storing fails nothing is launched, since the next
// run would meet the same mismatch.
void TunnelRunner::trust(const HostKey& key)
{
    try {
        m_services.knownHosts.trust(key, hostKeyName(), hostKeyPort());
    } catch (const std::exception& error) {
        setState(TunnelState::failed(
            Phrase::piece(QStringLiteral("The new key could not be remembered: {error}"),
                          {{QStringLiteral("error"), said(Phrase::of(error).text())}})));
        return;
    }
    m_wanted = true;
    m_cancelled = false;
    m_failures = 0;
    launch();
}

// The name host keys are filed under. An ssh login uses what its resolved route says, such as an
// alias; before the first route is known, and for key logins, it is the entry's server.
QString TunnelRunner::hostKeyName() const
{
    if (m_entry.login == Login::ssh && m_route)
        return m_route->hostKeyName();
    return m_entry.server;
}

int TunnelRunner::hostKeyPort() const
{
    // ssh looks up an alias without any port, and known_hosts leaves the port out only for 22. So
    // alias "box" on port 2222 is sought as "box", not as "[box]:2222".
    if (m_entry.login == Login::ssh && m_route)
        return m_route->hostKeyAlias.isEmpty() ? m_route->port : 22;
    return sshPort();
}

// Shows a question from ssh to the user and holds the run in the waiting state until it is
// answered, cancelled or over.
void TunnelRunner::asked(const AskpassServer::Question& question)
{
    // A question from a run that is being stopped has nobody to answer it; cancelling it keeps ssh
    // from waiting.
    if (!m_wanted || !m_child || !m_services.agent) {
        if (m_services.agent)
            m_services.agent->askpass().cancel(question.id);
        return;
    }
    // ssh asks one thing at a time: a new question means the last is over.
    if (m_question && *m_question != question.id)
        questionEnded(*m_question);
    m_question = question.id;
    // The user may take minutes; that is no slow server, and no turn is held.
    if (m_watchdog)
        m_watchdog->stop();
    releaseTurn();
    Diagnostics::log(logName() + QStringLiteral(" \u2014 ssh asks: ") + question.prompt.trimmed());
    setState(TunnelState::waiting(
        Phrase::piece(QStringLiteral("{server} asks: {question}"),
                      {{QStringLiteral("server"), said(m_entry.server)},
                       {QStringLiteral("question"), said(question.prompt.trimmed())}})));
    if (onQuestion)
        onQuestion(question);
}

// Closes the question with this id and tells the observer. Other ids are ignored, so it does not
// matter that the answer, the askpass server and a new question may each report the same end.
void TunnelRunner::questionEnded(quint64 id)
{
    if (m_question != id)
        return;
    m_question.reset();
    if (m_state.is(TunnelState::Case::waiting)) {
        setState(TunnelState::connecting());
        // The watchdog starts over with its full time, so minutes spent on an answer are not
        // charged to the server.
        if (m_child)
            startWatchdog();
    }
    if (onQuestionEnded)
        onQuestionEnded(id);
}

// Passes the user's answer on to ssh through the askpass server, and returns the tunnel to
// connecting.
void TunnelRunner::answer(quint64 id, QByteArray& text)
{
    if (m_question != id || !m_services.agent) {
        // An answer that comes after its question has ended is passed to nobody; the caller's
        // array is zeroed and emptied, as it may hold a password.
        text.fill('\0');
        text.clear();
        return;
    }
    m_services.agent->askpass().answer(id, text);
    questionEnded(id);
}

// Cancels the login and with it the tunnel. The state ends as failed, with a message, and no retry
// follows.
void TunnelRunner::cancelQuestion(quint64 id)
{
    if (m_question != id || !m_services.agent)
        return;
    m_services.agent->askpass().cancel(id);
    // Done here and not through questionEnded(), which would put the state back to connecting and
    // start the watchdog for a run about to be stopped.
    m_question.reset();
    if (onQuestionEnded)
        onQuestionEnded(id);
    m_wanted = false;
    // Tells exited() to leave the failed state alone once the child has gone; start(), stop() and
    // trust() clear it.
    m_cancelled = true;
    ++m_generation;
    cancelTimers();
    releaseTurn();
    setState(TunnelState::failed(withServer(
        QStringLiteral("You cancelled the login to {server}, so the tunnel stopped. Connect it "
                       "again to log in."),
        m_entry.server)));
    if (m_child)
        m_child->stop();
}

// Stops the tunnel for good and withdraws its key from the agent. The stop comes first, so that a
// pending launch cannot go on with a key that has just been withdrawn.
void TunnelRunner::remove()
{
    stop();
    if (!m_services.agent)
        return;
    if (const auto key = parsedKey(m_entry))
        m_services.agent->forget(*key, m_id);
}

// Makes a waiting retry due at the next turn of the event loop, with its failure count kept,
// unlike retryNow(). False means no retry was waiting.
bool TunnelRunner::hurryRetry()
{
    if (!m_retry || !m_retry->isActive())
        return false;
    m_retry->start(0);
    return true;
}

// Lets the watchdog run out at once, by the same path as a real timeout. False means it was not
// running, as while a question is open.
bool TunnelRunner::hurryWatchdog()
{
    if (!m_watchdog || !m_watchdog->isActive())
        return false;
    m_watchdog->start(0);
    return true;
}

// Gives the whole interval the retry timer was set to, jitter included, not the time left; it is 0
// after hurryRetry() and -1 when no retry is waiting.
int TunnelRunner::pendingRetryMs() const
{
    return m_retry && m_retry->isActive() ? m_retry->interval() : -1;
}

} // namespace corvane
