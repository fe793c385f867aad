/*
 * Holds the tunnel entries with their drafts, states, activities and questions, and drives one
 * runner for each entry that has been started. An action edits a copy of a field, hands it to
 * assign(), which signals around the change, and then saves through the store where the change is
 * meant to last. Runners report back through the callbacks set in runnerFor(), which update the
 * same fields by entry id. A bulk operation sets a caption that settleBulk() takes away once the
 * runners' reports show it is over.
 */
#include "app/AppModel.h"

#include "engine/ImportPlan.h"
#include "language/Language.h"
#include "language/Trimmed.h"
#include "platform/Diagnostics.h"
#include "ssh/SSHKey.h"

#include <QPointer>
#include <QScopedValueRollback>
#include <QStringList>
#include <algorithm>

namespace corvane {

namespace {

// The names under which the store keeps the two records; load and save must use the same ones, or
// saved data is not found again.
const QString kEntries = QStringLiteral("entries");
const QString kSettings = QStringLiteral("settings");

// Puts the text of the failure into the phrase `key` as its {error} value.
Phrase errorPiece(const QString& key, const std::exception& error)
{
    return Phrase::piece(key, {{QStringLiteral("error"), Phrase::said(Phrase::of(error).text())}});
}

} // namespace

QString AppModel::label(Bulk bulk)
{
    switch (bulk) {
    case Bulk::connecting:
        return Language::say(QStringLiteral("Connecting all\u2026"));
    case Bulk::disconnecting:
        return Language::say(QStringLiteral("Disconnecting all\u2026"));
    case Bulk::reconnecting:
        return Language::say(QStringLiteral("Reconnecting all\u2026"));
    }
    return {};
}

// A null login item is replaced by the system's. Without a store the model starts with an empty
// list and default settings. A failure thrown while loading is not caught here and reaches the
// caller.
AppModel::AppModel(std::unique_ptr<Store> store, std::optional<TunnelServices> services,
                   std::unique_ptr<LoginItem> loginItem, TunnelClock clock, QObject* parent)
    : QObject(parent), m_store(std::move(store)), m_services(std::move(services)),
      m_loginItem(std::move(loginItem)), m_clock(std::move(clock))
{
    if (!m_loginItem)
        m_loginItem = LoginItem::system();
    if (m_store) {
        m_entries = m_store->load(kEntries, QList<Entry>());
        m_settings = m_store->load(kSettings, Settings());
    }
    Language::use(m_settings.language);
    for (const Entry& e : std::as_const(m_entries))
        m_states.insert(e.id, TunnelState::off());
    if (!m_entries.isEmpty())
        m_selection = m_entries.first().id;
}

// Runners go first: their destructors stop children while the services they
// point at are still here.
AppModel::~AppModel()
{
    m_runners.clear();
}

// Listeners hear aboutToChange() while the old value is still in place and changed() once the new
// one is. An equal value emits nothing, so repeated reports cost no redraw. This is why callers
// change a copy and pass it here: editing the member directly would skip both signals.
template <typename T> void AppModel::assign(T& field, const T& value)
{
    if (field == value)
        return;
    Q_EMIT aboutToChange();
    field = value;
    Q_EMIT changed();
}

void AppModel::setSelection(const std::optional<QUuid>& id)
{
    assign(m_selection, id);
}

void AppModel::setDraft(const QUuid& id, const Draft& draft)
{
    QHash<QUuid, Draft> drafts = m_drafts;
    drafts.insert(id, draft);
    assign(m_drafts, drafts);
}

void AppModel::setSettings(const Settings& settings)
{
    assign(m_settings, settings);
}

void AppModel::setNotice(const std::optional<Phrase>& notice)
{
    assign(m_notice, notice);
}

// An id without a recorded state reads as off, so callers need not check that the entry exists.
TunnelState AppModel::state(const QUuid& id) const
{
    return m_states.value(id, TunnelState::off());
}

Activity AppModel::activity(const QUuid& id) const
{
    return m_activities.value(id, Activity());
}

// Null until the entry is first started. The map keeps ownership, and the pointer is good only
// until the entry is deleted.
TunnelRunner* AppModel::runner(const QUuid& id) const
{
    const auto found = m_runners.find(id);
    return found == m_runners.end() ? nullptr : found->second.get();
}

// True means that not one entry is complete, so there is nothing yet that could connect. Without a
// window the answer is always false, and everything complete is connected whatever autoEnable
// says.
bool AppModel::startUp(bool withWindow)
{
    // A service without a window connects what it keeps and makes no blank
    // entry for a form nobody sees.
    if (!withWindow) {
        connectAll();
        return false;
    }
    // After this the list holds at least one entry, and the form has something to edit.
    if (m_entries.isEmpty())
        addEntry();
    if (m_settings.autoEnable) {
        m_loginItem->set(true);
        connectAll();
    }
    return std::none_of(m_entries.cbegin(), m_entries.cend(),
                        [](const Entry& e) { return e.isComplete(); });
}

// Only asks the runners to stop. They stay in the map, so their children can still be followed
// while they end.
void AppModel::shutDown()
{
    for (auto& [id, runner] : m_runners)
        runner->stop();
}

void AppModel::addEntry()
{
    const SSHKey key = SSHKey::generate(SSHKey::newKeyComment());
    Entry e;
    e.id = QUuid::createUuid();
    e.direction = Direction::forward;
    e.privateKey = key.pem;

    QList<Entry> entries = m_entries;
    entries.append(e);
    // Listeners are told of the entry before its state is recorded; in between, state() answers
    // off for it, which is the value that follows.
    assign(m_entries, entries);
    QHash<QUuid, TunnelState> states = m_states;
    states.insert(e.id, TunnelState::off());
    assign(m_states, states);
    setSelection(e.id);
    persistEntries();
}

std::optional<Entry> AppModel::entry(const QUuid& id) const
{
    for (const Entry& e : m_entries) {
        if (e.id == id)
            return e;
    }
    return std::nullopt;
}

namespace {

// What ssh -G is asked about a draft: its server, port and user as typed.
SSHConfig::Target loginTarget(const Draft& d)
{
    const auto port = Draft::port(d.sshPort);
    // A port outside 1 to 65535 is left out of the question: 0 and 70000 both count as not given.
    return {trimmedSpaces(d.server),
            port && *port > 0 && *port < 65536 ? std::optional<int>(int(*port)) : std::nullopt,
            trimmedSpaces(d.user)};
}

} // namespace

// Asks what ssh's own configuration makes of the draft's login and records the answer in
// m_loginSources. The answer arrives by callback, so both the entry and its draft may have changed
// by then.
void AppModel::lookUpLogin(const QUuid& id)
{
    const SSHConfig::Target target = loginTarget(draft(id));
    // A server or user that is not a valid name is never looked up. An earlier answer is removed
    // too, since it belonged to other text.
    if (!Entry::isName(target.server) ||
        (!target.user.isEmpty() && !Entry::isUserName(target.user))) {
        if (m_loginSources.contains(id)) {
            auto sources = m_loginSources;
            sources.remove(id);
            assign(m_loginSources, sources);
        }
        return;
    }
    const std::optional<QString> file = m_services ? m_services->sshConfig : std::nullopt;
    SSHConfig::resolve(target, file, this, [this, id, target](SSHConfig::Resolved resolved) {
        // The entry may have been deleted while the lookup ran; recording the answer would bring
        // its id back into the map.
        if (!entry(id) && !m_drafts.contains(id))
            return;
        // A slower, older lookup must not overwrite the answer for what the
        // draft says now.
        if (loginTarget(draft(id)) != target)
            return;
        auto sources = m_loginSources;
        sources.insert(id, resolved);
        assign(m_loginSources, sources);
    });
}

// The unsaved draft comes first, then one made from the saved entry, then a blank one for an
// unknown id.
Draft AppModel::draft(const QUuid& id) const
{
    if (const auto found = m_drafts.constFind(id); found != m_drafts.cend())
        return *found;
    if (const auto e = entry(id))
        return Draft(*e);
    return Draft();
}

// Adds all entries in one change, selects the first and returns the ids in the order given. A null
// id is replaced; any other is kept, so it must not belong to an entry already listed.
QList<QUuid> AppModel::addEntries(const QList<Entry>& added)
{
    if (added.isEmpty())
        return {};
    QList<Entry> entries = m_entries;
    QHash<QUuid, TunnelState> states = m_states;
    QStringList names = takenNames(QUuid());
    QList<QUuid> ids;
    for (Entry e : added) {
        if (e.id.isNull())
            e.id = QUuid::createUuid();
        // Each accepted name joins `names` at once, so two added entries with the same name also
        // get different ones. Unnamed entries stay unnamed.
        if (!e.name.isEmpty()) {
            e.name = ImportPlan::uniqueName(e.name, names);
            names.append(e.name);
        }
        entries.append(e);
        states.insert(e.id, TunnelState::off());
        ids.append(e.id);
    }
    assign(m_entries, entries);
    assign(m_states, states);
    setSelection(ids.first());
    persistEntries();
    return ids;
}

// Leaves out the entry `id` itself, so that saving it under its present name is no clash.
// addEntries() passes a null id because its entries are not in the list yet.
QStringList AppModel::takenNames(const QUuid& id) const
{
    QStringList names;
    for (const Entry& e : m_entries) {
        if (e.id != id && !e.name.isEmpty())
            names.append(e.name);
    }
    return names;
}

// A draft that has been edited back to the saved values is not dirty, and neither is one whose
// entry does not exist.
bool AppModel::isDirty(const QUuid& id) const
{
    const auto found = m_drafts.constFind(id);
    if (found == m_drafts.cend())
        return false;
    const auto e = entry(id);
    return e && *found != Draft(*e);
}

// Turns the draft into the saved entry. The checks come before any change, so a refused draft
// leaves the list as it was. Foreign entries and unknown ids are refused without a notice.
bool AppModel::save(const QUuid& id)
{
    const auto position = std::find_if(m_entries.cbegin(), m_entries.cend(),
                                       [&id](const Entry& e) { return e.id == id; }) -
                          m_entries.cbegin();
    if (position == m_entries.size() || m_entries.at(position).isForeign())
        return false;
    const Draft d = draft(id);
    if (d.problems(takenNames(id)).contains(Draft::Field::name)) {
        setNotice(Phrase::piece(QStringLiteral("Another entry already has the name {name}."),
                                {{QStringLiteral("name"), Phrase::said(trimmedSpaces(d.name))}}));
        return false;
    }
    const std::optional<Entry> saved = d.entry(id);
    if (!saved) {
        setNotice(Phrase::piece(QStringLiteral("A field holds something that cannot be saved.")));
        return false;
    }
    QList<Entry> entries = m_entries;
    entries[position] = *saved;
    assign(m_entries, entries);
    // When the write fails, persistEntries() has already set the notice; the draft is kept and the
    // runner is not told.
    if (!persistEntries())
        return false;
    QHash<QUuid, Draft> drafts = m_drafts;
    drafts.remove(id);
    assign(m_drafts, drafts);
    // A runner made earlier holds its own version of the entry and must hear of the new one.
    // Without a runner nothing is needed, as starting passes the entry along.
    if (TunnelRunner* r = runner(id))
        r->saved(*saved);
    return true;
}

// The key goes into the draft only and reaches the store when the entry is saved. Text that does
// not parse leaves the draft untouched and shows the reason.
void AppModel::pasteKey(const QUuid& id, const QString& text)
{
    SSHKey key;
    try {
        key = SSHKey::parse(text);
    } catch (const std::exception& error) {
        setNotice(Phrase::of(error));
        return;
    }
    Draft d = draft(id);
    d.privateKey = key.pem;
    setDraft(id, d);
    setNotice(std::nullopt);
}

// The runner goes first, so that none of its reports can put the id back into the maps cleared
// below.
void AppModel::deleteEntry(const QUuid& id)
{
    if (const auto found = m_runners.find(id); found != m_runners.end()) {
        found->second->remove();
        // Erase before destroying, so that nothing the runner's end sets off
        // finds it still listed.
        std::unique_ptr<TunnelRunner> gone = std::move(found->second);
        m_runners.erase(found);
    }
    if (std::any_of(m_questions.cbegin(), m_questions.cend(),
                    [&id](const Question& q) { return q.entry == id; })) {
        QList<Question> questions = m_questions;
        questions.removeIf([&id](const Question& q) { return q.entry == id; });
        assign(m_questions, questions);
    }

    // Taken before the removal, because the choice of the next selection needs the old place.
    const qsizetype position = std::find_if(m_entries.cbegin(), m_entries.cend(),
                                            [&id](const Entry& e) { return e.id == id; }) -
                               m_entries.cbegin();
    const bool wasThere = position < m_entries.size();
    QList<Entry> entries = m_entries;
    entries.removeIf([&id](const Entry& e) { return e.id == id; });
    assign(m_entries, entries);

    QHash<QUuid, Draft> drafts = m_drafts;
    drafts.remove(id);
    assign(m_drafts, drafts);
    QHash<QUuid, TunnelState> states = m_states;
    states.remove(id);
    assign(m_states, states);
    QHash<QUuid, Activity> activities = m_activities;
    activities.remove(id);
    assign(m_activities, activities);

    if (m_selection == id) {
        // The entry that moves up into the gap is selected, or the new last one. Deleting index 0
        // of three selects the new index 0; deleting index 2 leaves two entries, and min(2, 1)
        // selects index 1.
        std::optional<QUuid> next;
        if (wasThere && !m_entries.isEmpty())
            next = m_entries.at(std::min(position, m_entries.size() - 1)).id;
        setSelection(next);
    }
    // The dropped runner never reports its child's end, and its state has
    // gone from the map: the caption may be due to settle now.
    settleBulk();
    persistEntries();
}

// Connects what the form shows: a changed draft is saved first, and if that is refused nothing
// starts. The old notice is cleared up front, so any notice left afterwards comes from this
// attempt.
void AppModel::connectTunnel(const QUuid& id)
{
    setNotice(std::nullopt);
    if (isDirty(id) && !save(id))
        return;
    const auto e = entry(id);
    if (!e)
        return;
    if (!e->isComplete()) {
        // A proxy has one port; an ssh login brings no key of its own.
        const bool one = isSocks(e->direction);
        setNotice(Phrase::piece(
            e->login == Login::ssh
                ? (one ? QStringLiteral("It needs a server and a port before it can connect.")
                       : QStringLiteral("It needs a server and both ports before it can connect."))
            : one ? QStringLiteral("It needs a server, a port and a key before it can connect.")
                  : QStringLiteral(
                        "It needs a server, both ports and a key before it can connect.")));
        return;
    }
    startRunner(*e);
}

// The runner stays in the map after stopping and is used again by the next connect.
void AppModel::disconnectTunnel(const QUuid& id)
{
    if (TunnelRunner* r = runner(id))
        r->stop();
}

// Works on the saved entries, not on drafts, and passes over incomplete ones without a notice.
void AppModel::connectAll()
{
    {
        // The inner block ends the flag's life before settleBulk() below. With the flag still set
        // that call would return at once, and if no further report came the caption would stay.
        const QScopedValueRollback<bool> busy(m_bulkStarting, true);
        assign(m_bulk, std::optional<Bulk>(Bulk::connecting));
        // A copy: a runner's report must not change the list under the loop.
        const QList<Entry> entries = m_entries;
        for (const Entry& e : entries) {
            if (e.isComplete())
                startRunner(e);
        }
    }
    settleBulk();
}

// The caption lasts until no runner has a child left, which can be well after this returns; onDown
// then brings settleBulk() back.
void AppModel::disconnectAll()
{
    {
        const QScopedValueRollback<bool> busy(m_bulkStarting, true);
        assign(m_bulk, std::optional<Bulk>(Bulk::disconnecting));
        // A runner's reports change m_states and other fields but not m_runners, so this loop
        // needs no copy.
        for (auto& [id, runner] : m_runners)
            runner->stop();
    }
    settleBulk();
}

void AppModel::restart()
{
    {
        // Stopping every tunnel first leaves nothing connecting for a moment;
        // the caption must not settle on that.
        const QScopedValueRollback<bool> busy(m_bulkStarting, true);
        assign(m_bulk, std::optional<Bulk>(Bulk::reconnecting));
        // The runners are stopped, not destroyed, and startRunner() below finds the same ones
        // again.
        for (auto& [id, runner] : m_runners)
            runner->stop();
        const QList<Entry> entries = m_entries;
        for (const Entry& e : entries) {
            if (e.isComplete())
                startRunner(e);
        }
    }
    settleBulk();
}

// Does something only while the tunnel is in the failed state and carries a changed host key;
// otherwise there is no presented key to trust.
void AppModel::trustNewKey(const QUuid& id)
{
    const TunnelState current = state(id);
    if (!current.is(TunnelState::Case::failed) || !current.hostKey)
        return;
    // A copy, so that a new state reported while the runner takes the key cannot change it.
    const HostKey presented = current.hostKey->presented;
    const auto e = entry(id);
    // The same fingerprint rules as a remembered key: "?" when it does not decode.
    Diagnostics::log((e ? e->server : QStringLiteral("?")) +
                     QStringLiteral(" \u2014 the new host key trusted: ") +
                     HostKeyChange::rememberedFingerprint(presented));
    if (TunnelRunner* r = runner(id))
        r->trust(presented);
}

void AppModel::setLanguage(const QString& name)
{
    const bool languageChanged = Language::use(name);
    // Stops only when neither the language in use nor the stored name would change. A new name
    // that leads to the language already in use is still stored.
    if (!languageChanged && m_settings.language == name)
        return;
    Settings settings = m_settings;
    settings.language = name;
    setSettings(settings);
    persistSettings();
}

// Switching on also connects every complete entry now. Switching off changes the setting and the
// login item but leaves running tunnels alone.
void AppModel::setAutoEnable(bool on)
{
    Settings settings = m_settings;
    settings.autoEnable = on;
    setSettings(settings);
    persistSettings();
    m_loginItem->set(on);
    if (on)
        connectAll();
}

void AppModel::setNotifications(bool on)
{
    Settings settings = m_settings;
    settings.notifications = on;
    setSettings(settings);
    persistSettings();
}

// Having no store counts as success, so that save() can finish on a model kept only in memory. A
// failed write sets the notice and returns false; the list in memory keeps the change.
bool AppModel::persistEntries()
{
    if (!m_store)
        return true;
    try {
        m_store->save(kEntries, m_entries);
    } catch (const std::exception& error) {
        setNotice(errorPiece(QStringLiteral("Corvane could not save: {error}"), error));
        return false;
    }
    return true;
}

// Gives no result: the notice is the only sign of a failed write, and the new settings stay in
// force for this run.
void AppModel::persistSettings()
{
    if (!m_store)
        return;
    try {
        m_store->save(kSettings, m_settings);
    } catch (const std::exception& error) {
        setNotice(
            errorPiece(QStringLiteral("Corvane could not save its settings: {error}"), error));
    }
}

// Counts every entry whose state is not off, so failed, waiting and reconnecting tunnels are
// included.
int AppModel::meantCount() const
{
    return int(std::count_if(m_entries.cbegin(), m_entries.cend(), [this](const Entry& e) {
        return !state(e.id).is(TunnelState::Case::off);
    }));
}

int AppModel::connectedCount() const
{
    return int(std::count_if(m_entries.cbegin(), m_entries.cend(), [this](const Entry& e) {
        return state(e.id).is(TunnelState::Case::connected);
    }));
}

StateColour AppModel::colour() const
{
    QList<TunnelState> all;
    all.reserve(m_entries.size());
    for (const Entry& e : m_entries)
        all.append(state(e.id));
    return colourOf(all);
}

// A running bulk operation's caption comes first. Otherwise one tunnel that is not off is enough
// to offer disconnecting, even if it has failed.
QString AppModel::allLabel() const
{
    if (m_bulk)
        return label(*m_bulk);
    return meantCount() > 0 ? Language::say(QStringLiteral("Disconnect all"))
                            : Language::say(QStringLiteral("Connect all"));
}

QString AppModel::tooltip() const
{
    QStringList lines;
    // The total is the tunnels meant to be up, not all entries: of five with three connected, one
    // failed and one off, this says 3 of 4.
    lines.append(QStringLiteral("Corvane - ") +
                 Language::sayCounted(QStringLiteral("{count}/{total} connected"), connectedCount(),
                                      {{QStringLiteral("total"), QString::number(meantCount())}}));
    for (const Entry& e : m_entries) {
        const TunnelState s = state(e.id);
        if (s.is(TunnelState::Case::failed) || s.is(TunnelState::Case::reconnecting) ||
            s.is(TunnelState::Case::waiting))
            lines.append(e.title() + QStringLiteral(": ") +
                         (s.reason ? s.reason->text() : QString()));
    }
    // An activity stays recorded after its tunnel drops, so only tunnels connected now are
    // counted.
    const auto refused =
        std::count_if(m_entries.cbegin(), m_entries.cend(), [this](const Entry& e) {
            return state(e.id).is(TunnelState::Case::connected) && activity(e.id).serviceRefused();
        });
    if (refused > 0)
        lines.append(Language::sayCounted(QStringLiteral("service refused behind {count} tunnels"),
                                          refused));
    for (const Entry& e : m_entries) {
        const int open = activity(e.id).open;
        if (open > 0)
            lines.append(Language::sayCounted(QStringLiteral("{server}: {count} open"), open,
                                              {{QStringLiteral("server"), e.title()}}));
    }
    return lines.join(QLatin1Char('\n'));
}

// Gives the entry's one runner, making it on first use. Null when the model has no services, and
// then nothing can be started.
TunnelRunner* AppModel::runnerFor(const Entry& e)
{
    if (TunnelRunner* existing = runner(e.id))
        return existing;
    if (!m_services)
        return nullptr;
    auto made = std::make_unique<TunnelRunner>(e, *m_services, m_clock);
    const QUuid id = e.id;
    // The callbacks check this pointer, so a report that comes after the model has gone does
    // nothing. They hold a copy of the id because `e` is only borrowed for this call.
    QPointer<AppModel> self(this);
    made->onChange = [self, id](const TunnelState& s) {
        if (!self)
            return;
        QHash<QUuid, TunnelState> states = self->m_states;
        states.insert(id, s);
        self->assign(self->m_states, states);
        self->settleBulk();
    };
    // Disconnecting is judged by children and not by states, so a child's end must prompt the
    // check as well.
    made->onDown = [self] {
        if (self)
            self->settleBulk();
    };
    made->onActivity = [self, id](const Activity& a) {
        if (!self)
            return;
        QHash<QUuid, Activity> activities = self->m_activities;
        activities.insert(id, a);
        self->assign(self->m_activities, activities);
    };
    made->onQuestion = [self, id](const AskpassServer::Question& asked) {
        if (!self)
            return;
        QList<Question> questions = self->m_questions;
        // An entry has at most one question waiting: a new one replaces the one before it.
        questions.removeIf([&id](const Question& q) { return q.entry == id; });
        questions.append({id, asked});
        self->assign(self->m_questions, questions);
    };
    made->onQuestionEnded = [self](quint64 ended) {
        if (!self)
            return;
        QList<Question> questions = self->m_questions;
        // Matched by the question's own id and not by entry, so the late end of a replaced
        // question leaves its successor in place.
        questions.removeIf([ended](const Question& q) { return q.asked.id == ended; });
        self->assign(self->m_questions, questions);
    };
    // Taken before the move, which empties `made`; the runner itself stays at the same address.
    TunnelRunner* r = made.get();
    m_runners.emplace(id, std::move(made));
    return r;
}

// Hands the text to the runner of the entry that asked. If the question or its runner has gone,
// nobody takes the answer, and it is overwritten and emptied here so that it does not linger with
// the caller.
void AppModel::answerQuestion(quint64 id, QByteArray& text)
{
    for (const Question& q : m_questions) {
        if (q.asked.id != id)
            continue;
        if (TunnelRunner* r = runner(q.entry)) {
            r->answer(id, text);
            return;
        }
    }
    text.fill('\0');
    text.clear();
}

// Only passes the wish on. The question leaves m_questions when the runner reports its end through
// onQuestionEnded.
void AppModel::cancelQuestion(quint64 id)
{
    for (const Question& q : m_questions) {
        if (q.asked.id != id)
            continue;
        if (TunnelRunner* r = runner(q.entry))
            r->cancelQuestion(id);
        return;
    }
}

void AppModel::startRunner(const Entry& e)
{
    TunnelRunner* r = runnerFor(e);
    if (!r)
        return;
    // The entry is passed again because an existing runner may have been made from an older
    // version of it.
    r->start(e);
}

// Takes the bulk caption away once its operation is over. It is called after each state change,
// child's end, deletion and bulk start, and does nothing while work remains.
void AppModel::settleBulk()
{
    // Reports that come while a bulk operation is still starting wait for
    // the settling at its end.
    if (!m_bulk || m_bulkStarting)
        return;
    bool busy = false;
    if (*m_bulk == Bulk::disconnecting) {
        busy = std::any_of(m_runners.cbegin(), m_runners.cend(),
                           [](const auto& item) { return item.second->hasChild(); });
    } else {
        // Only the connecting state holds the caption. With two tunnels connected and one failed
        // it ends, and a tunnel waiting to try again does not hold it either.
        busy = std::any_of(m_states.cbegin(), m_states.cend(), [](const TunnelState& s) {
            return s.is(TunnelState::Case::connecting);
        });
    }
    if (!busy)
        assign(m_bulk, std::optional<Bulk>());
}

} // namespace corvane
