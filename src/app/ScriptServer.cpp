/*
 * Carries out script commands inside the running program and answers each with text and an exit
 * status. answer decodes the request and hands it to the part for its verb; names are turned into
 * ids by resolve, which ends the request itself when one is unknown. Most commands finish at once,
 * but a wait may stay in m_waits until a change in the model or its own timer decides it. Text has
 * to be written before finish is called, and each path should finish its request exactly once.
 */
#include "app/ScriptServer.h"

#include "language/Language.h"

#include <QJsonDocument>
#include <QTimer>
#include <cmath>

namespace corvane {

namespace {

// A foreign entry shows the direction text it carries, untranslated, because its own direction
// field does not describe it. For the others the last case leaves the switch, so the function
// still returns a label after it.
QString kindText(const Entry& e)
{
    if (e.isForeign())
        return e.foreign.value(QStringLiteral("direction")).toString();
    switch (e.direction) {
    case Direction::forward:
        return Language::say(QStringLiteral("forward"));
    case Direction::reverse:
        return Language::say(QStringLiteral("reverse"));
    case Direction::socks:
        return Language::say(QStringLiteral("SOCKS"));
    case Direction::reverseSocks:
        break;
    }
    return Language::say(QStringLiteral("Reverse SOCKS"));
}

// Gives "ann@host:2222", leaving out the user when empty and the port when none is set.
QString serverText(const Entry& e)
{
    QString text = e.user.isEmpty() ? e.server : e.user + u'@' + e.server;
    if (e.sshPort)
        text += u':' + QString::number(*e.sshPort);
    return text;
}

QString line(const Phrase& phrase)
{
    return phrase.text() + u'\n';
}

// The window's label of a field, to say which one the command got wrong.
QString fieldLabel(Draft::Field field)
{
    switch (field) {
    case Draft::Field::name:
        return Language::say(QStringLiteral("Name"));
    case Draft::Field::server:
        return Language::say(QStringLiteral("Server"));
    case Draft::Field::sshPort:
        return Language::say(QStringLiteral("SSH port"));
    case Draft::Field::user:
        return Language::say(QStringLiteral("User"));
    case Draft::Field::localPort:
        return Language::say(QStringLiteral("Local port"));
    case Draft::Field::remotePort:
        return Language::say(QStringLiteral("Remote port"));
    case Draft::Field::targetHost:
        return Language::say(QStringLiteral("Target host, as the server sees it"));
    case Draft::Field::listen:
        break;
    }
    return Language::say(QStringLiteral("Address"));
}

// The text as it stands in the draft, untrimmed and unconverted, so that an error message can
// quote what the script gave.
QString fieldText(const Draft& d, Draft::Field field)
{
    switch (field) {
    case Draft::Field::name:
        return d.name;
    case Draft::Field::server:
        return d.server;
    case Draft::Field::sshPort:
        return d.sshPort;
    case Draft::Field::user:
        return d.user;
    case Draft::Field::localPort:
        return d.localPort;
    case Draft::Field::remotePort:
        return d.remotePort;
    case Draft::Field::targetHost:
        return d.targetHost;
    case Draft::Field::listen:
        break;
    }
    return d.listen;
}

} // namespace

// An empty showWindow is allowed and means there is no window; the show command then refuses.
ScriptServer::ScriptServer(AppModel& model, Control& control, std::function<void()> showWindow,
                           QObject* parent)
    : QObject(parent), m_model(model), m_control(control), m_showWindow(std::move(showWindow))
{
    // Any change may decide a wait: a state, or an entry deleted.
    connect(&m_model, &AppModel::changed, this, &ScriptServer::settleAll);
}

// Apart from wait, which may keep it open, the branches finish the request before they return,
// directly or through the method they call. Where resolve gives nothing, the request is already
// finished and the caller must simply return.
void ScriptServer::answer(ScriptRequest* request)
{
    const std::optional<ScriptCommand> command = ScriptCommand::fromRequest(request->body());
    if (!command) {
        request->err(line(Phrase::piece(
            QStringLiteral("{option} is not a command of corvane."),
            {{QStringLiteral("option"),
              Phrase::said(request->body().value(QStringLiteral("command")).toString())}})));
        request->finish(usage);
        return;
    }
    switch (command->verb) {
    case ScriptCommand::Verb::list:
    case ScriptCommand::Verb::status:
        describe(*request, *command);
        return;
    case ScriptCommand::Verb::wait:
        wait(*request, *command);
        return;
    case ScriptCommand::Verb::add:
        add(*request, *command);
        return;
    case ScriptCommand::Verb::connect:
    case ScriptCommand::Verb::disconnect: {
        const bool on = command->verb == ScriptCommand::Verb::connect;
        if (command->all) {
            // Success here means that the order was given, not that the tunnels are up. A script
            // that needs them up follows with wait.
            on ? m_model.connectAll() : m_model.disconnectAll();
            request->finish(done);
            return;
        }
        // The names are resolved together before the first tunnel is touched, so one unknown name
        // leaves the others unchanged.
        const auto ids = resolve(*request, *command);
        if (!ids)
            return;
        for (const QUuid& id : *ids)
            on ? m_model.connectTunnel(id) : m_model.disconnectTunnel(id);
        request->finish(done);
        return;
    }
    case ScriptCommand::Verb::show: {
        if (!m_showWindow) {
            request->err(line(Phrase::piece(
                QStringLiteral("This Corvane runs without a window, so there is none to show."))));
            request->finish(notSo);
            return;
        }
        const auto ids = resolve(*request, *command);
        if (!ids)
            return;
        // show may come without an entry; the window then opens with the selection as it was.
        if (!ids->isEmpty())
            m_model.setSelection(ids->first());
        m_showWindow();
        request->finish(done);
        return;
    }
    case ScriptCommand::Verb::remove:
    case ScriptCommand::Verb::keyLine: {
        // Both verbs use the first id, which relies on the rule in ScriptCommand::parse that they
        // are given exactly one entry.
        const auto ids = resolve(*request, *command);
        if (!ids)
            return;
        if (command->verb == ScriptCommand::Verb::keyLine) {
            keyLine(*request, ids->first());
            return;
        }
        m_model.deleteEntry(ids->first());
        request->finish(done);
        return;
    }
    }
}

std::optional<QList<QUuid>> ScriptServer::resolve(ScriptRequest& request,
                                                  const ScriptCommand& command)
{
    // The result holds either the ids or the first kind of failure, a name that was not found, and
    // never a partial list.
    const auto found = m_control.findAll(command.entries);
    if (const auto* missing = std::get_if<QString>(&found)) {
        request.err(line(Phrase::piece(QStringLiteral("No entry is called {entry}."),
                                       {{QStringLiteral("entry"), Phrase::said(*missing)}})));
        request.finish(noEntry);
        return std::nullopt;
    }
    return std::get<QList<QUuid>>(found);
}

QString ScriptServer::table(const QList<QUuid>& ids) const
{
    QList<QStringList> rows{
        {Language::say(QStringLiteral("Name")), Language::say(QStringLiteral("Server")),
         Language::say(QStringLiteral("Direction")), Language::say(QStringLiteral("Ports")),
         Language::say(QStringLiteral("State"))}};
    // Runs parallel to rows, so the heading gets an empty reason. An entry that no longer exists
    // is skipped before either list grows, which keeps their indexes equal.
    QStringList reasons{QString()};
    for (const QUuid& id : ids) {
        const std::optional<Entry> e = m_model.entry(id);
        if (!e)
            continue;
        const TunnelState state = m_model.state(id);
        rows.append({e->title(), serverText(*e), kindText(*e), e->portsLine(), state.label()});
        reasons.append(state.reason ? state.reason->text() : QString());
    }
    QList<qsizetype> widths(rows.first().size(), 0);
    for (const QStringList& row : rows) {
        for (qsizetype c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    }
    QString text;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        QString out;
        // Each column is padded to its widest cell plus two spaces; with "Name" and "db" the width
        // is 4 and both fill 6 places. The last column is not padded, so lines carry no trailing
        // blanks.
        for (qsizetype c = 0; c < rows[r].size(); ++c)
            out += c + 1 < rows[r].size() ? rows[r][c].leftJustified(widths[c] + 2) : rows[r][c];
        text += out + u'\n';
        // Why a tunnel is down goes under its line, where it has room.
        if (!reasons[r].isEmpty())
            text += QStringLiteral("  ") + reasons[r] + u'\n';
    }
    return text;
}

void ScriptServer::describe(ScriptRequest& request, const ScriptCommand& command)
{
    QList<QUuid> ids;
    // No names means every entry, in the model's order.
    if (command.entries.isEmpty()) {
        for (const Entry& e : m_model.entries())
            ids.append(e.id);
    } else {
        const auto named = resolve(request, command);
        if (!named)
            return;
        ids = *named;
    }
    if (command.json) {
        QJsonArray all;
        for (const QUuid& id : ids)
            all.append(m_control.describe(*m_model.entry(id)));
        request.out(QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Indented)));
    } else {
        request.out(table(ids));
    }
    // list and status print the same and differ in the exit status: list succeeds whatever the
    // states are.
    if (command.verb == ScriptCommand::Verb::list) {
        request.finish(done);
        return;
    }
    // One tunnel that is not connected is enough for notSo. With no entries at all the test holds
    // and status answers done.
    const bool allUp = std::all_of(ids.cbegin(), ids.cend(), [this](const QUuid& id) {
        return m_model.state(id).which == TunnelState::Case::connected;
    });
    request.finish(allUp ? done : notSo);
}

void ScriptServer::wait(ScriptRequest& request, const ScriptCommand& command)
{
    const auto ids = resolve(request, command);
    if (!ids)
        return;
    Wait w{&request, *ids};
    // The answer may be known already, with everything connected or something failed. Without this
    // check such a wait would hang until the next change in the model.
    if (settle(w))
        return;
    if (command.timeoutSeconds) {
        // The request owns the timer, so the timer goes when the request does and cannot fire for
        // one that is gone.
        auto* timer = new QTimer(&request);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, &request, [this, r = &request] {
            QStringList waiting;
            // Looks the wait up again when the time is over, to name the entries that are still
            // down at that moment. The finished wait stays in m_waits until the next settleAll,
            // where settle reports it as settled.
            for (const Wait& w : std::as_const(m_waits)) {
                if (w.request != r)
                    continue;
                for (const QUuid& id : w.ids) {
                    const std::optional<Entry> e = m_model.entry(id);
                    if (e && m_model.state(id).which != TunnelState::Case::connected)
                        waiting.append(e->title());
                }
            }
            r->err(line(Phrase::piece(
                QStringLiteral("Still not connected when the time ran out: {entries}"),
                {{QStringLiteral("entries"), Phrase::said(waiting.join(QStringLiteral(", ")))}})));
            r->finish(timedOut);
        });
        // Rounded up to whole milliseconds, so 0.0001 seconds becomes 1 and not 0. The cap keeps
        // the number within an int: 3000000 seconds would be 3.0e9 milliseconds and is cut to
        // 2.0e9, about 23 days.
        timer->start(int(std::min(std::ceil(*command.timeoutSeconds * 1000), 2.0e9)));
    }
    // Adding the wait after starting the timer is fine even for a timeout of 0, since the timer
    // fires from the event loop and not inside start.
    m_waits.append(w);
}

// Returns true when the wait is over and can be dropped. It finishes the request with done once
// all its tunnels are connected, or at the first entry that is missing or failed; otherwise it
// writes nothing and returns false.
bool ScriptServer::settle(Wait& w)
{
    // Covers a request the timer has finished as well as one that no longer exists, so nothing is
    // written to either.
    if (!w.request || w.request->finished())
        return true;
    bool allUp = true;
    for (const QUuid& id : std::as_const(w.ids)) {
        const std::optional<Entry> e = m_model.entry(id);
        if (!e) {
            // The entry was found when the wait began and has been deleted since, so its title is
            // gone and the id is shown.
            w.request->err(line(Phrase::piece(
                QStringLiteral("No entry is called {entry}."),
                {{QStringLiteral("entry"), Phrase::said(id.toString(QUuid::WithoutBraces))}})));
            w.request->finish(noEntry);
            return true;
        }
        const TunnelState state = m_model.state(id);
        // Reconnecting and waiting for the user may still end connected.
        if (state.which == TunnelState::Case::failed) {
            const QString reason = state.reason ? state.reason->text() : state.label();
            w.request->err(e->title() + QStringLiteral(": ") + reason + u'\n');
            w.request->finish(notSo);
            return true;
        }
        allUp = allUp && state.which == TunnelState::Case::connected;
    }
    if (allUp)
        w.request->finish(done);
    return allUp;
}

void ScriptServer::settleAll()
{
    // Removing a wait moves the next one into its place, so i advances only when the wait stays.
    for (qsizetype i = 0; i < m_waits.size();) {
        if (settle(m_waits[i]))
            m_waits.removeAt(i);
        else
            ++i;
    }
}

// The key is prepared first, then the fields are checked, and the entry is added last, so a
// refusal on the way leaves the model unchanged.
void ScriptServer::add(ScriptRequest& request, const ScriptCommand& command)
{
    Draft d = command.draft;
    const auto refuse = [&](const Phrase& why) {
        request.err(line(why));
        request.finish(notSo);
    };
    if (command.key == ScriptCommand::Key::fresh) {
        d.privateKey = SSHKey::generate(SSHKey::newKeyComment()).pem;
    } else if (command.key == ScriptCommand::Key::file) {
        try {
            // The draft carries the text of the key file here. Parsing it rejects what is not a
            // usable key, and the entry stores the parser's own PEM form instead of the text as
            // received.
            d.privateKey = SSHKey::parse(d.privateKey).pem;
        } catch (const std::exception& error) {
            refuse(Phrase::of(error));
            return;
        }
    }
    const QSet<Draft::Field> problems = d.problems(m_model.takenNames(QUuid()));
    if (!problems.isEmpty()) {
        // Walks the fields in a fixed order because a QSet has none, so the messages come out the
        // same way each time. Every wrong field is reported, not just the first.
        for (const Draft::Field field :
             {Draft::Field::name, Draft::Field::server, Draft::Field::sshPort, Draft::Field::user,
              Draft::Field::localPort, Draft::Field::remotePort, Draft::Field::targetHost,
              Draft::Field::listen}) {
            if (!problems.contains(field))
                continue;
            const QString name = d.name.trimmed();
            const QStringList others = m_model.takenNames(QUuid());
            // A name can be wrong in itself or already in use, and the set of problems does not
            // say which. Comparing through Entry::nameKey finds the second case, so the message
            // can say so.
            const bool taken =
                field == Draft::Field::name &&
                std::any_of(others.cbegin(), others.cend(), [&name](const QString& other) {
                    return Entry::nameKey(other) == Entry::nameKey(name);
                });
            request.err(taken
                            ? line(Phrase::piece(
                                  QStringLiteral("Another entry already has the name {name}."),
                                  {{QStringLiteral("name"), Phrase::said(name)}}))
                            : line(Phrase::piece(
                                  QStringLiteral("{field}: {value} is not valid."),
                                  {{QStringLiteral("field"), Phrase::said(fieldLabel(field))},
                                   {QStringLiteral("value"), Phrase::said(fieldText(d, field))}})));
        }
        request.finish(notSo);
        return;
    }
    const std::optional<Entry> entry = d.entry(QUuid::createUuid());
    // Fields can each be valid and the entry still lack something it needs to connect; a script's
    // entry is refused then instead of being stored half done.
    if (!entry || !entry->isComplete()) {
        refuse(Phrase::piece(
            QStringLiteral("It needs a server, both ports and a key before it can connect.")));
        return;
    }
    const QList<QUuid> ids = m_model.addEntries({*entry});
    if (entry->login == Login::key)
        keyLine(request, ids.first());
    else
        request.finish(done);
}

void ScriptServer::keyLine(ScriptRequest& request, const QUuid& id)
{
    // The id must belong to an existing entry, as the result is used without a check. The callers
    // pass one just resolved or just added.
    const Entry e = *m_model.entry(id);
    const auto refuse = [&](const Phrase& why) {
        request.err(line(why));
        request.finish(notSo);
    };
    if (e.login == Login::ssh) {
        refuse(Phrase::piece(
            QStringLiteral("{entry} logs in with your SSH setup, so it has no key line."),
            {{QStringLiteral("entry"), Phrase::said(e.title())}}));
        return;
    }
    if (e.privateKey.isEmpty()) {
        refuse(Phrase::piece(QStringLiteral("{entry} has no key yet."),
                             {{QStringLiteral("entry"), Phrase::said(e.title())}}));
        return;
    }
    // The line restricts the key to this tunnel, so without the tunnel's details there is no line
    // to print.
    const std::optional<SSHKey::Tunnel> tunnel = e.keyTunnel();
    if (!tunnel) {
        refuse(Phrase::piece(
            QStringLiteral("Set the remote port first - the line limits the key to it.")));
        return;
    }
    SSHKey key;
    // The stored text is parsed anew, and a failure becomes a refusal to the script instead of an
    // exception leaving this method.
    try {
        key = SSHKey::parse(e.privateKey);
    } catch (const std::exception& error) {
        refuse(Phrase::of(error));
        return;
    }
    // Dropbear ignores the whole usual line, so its servers get the one it takes.
    const bool dropbear = m_model.activity(id).serverIsDropbear();
    request.out((dropbear ? key.dropbearKeysLine(*tunnel) : key.authorizedKeysLine(*tunnel)) +
                u'\n');
    request.finish(done);
}

} // namespace corvane
