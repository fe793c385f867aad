/*
 * Compares each entry's tunnel state with the one last seen whenever the model changes, and turns
 * the differences into desktop notifications. A drop from connected starts a single-shot timer,
 * and only if the tunnel is still down when it fires is the user told. A later return to connected
 * is announced only after such a notice. Questions are followed by id in the same pass, and every
 * notification goes out through tell(). The desktop object holds a callback into this one, which
 * the destructor takes back.
 */
#include "app/TunnelNotices.h"

#include "language/Language.h"

namespace corvane {

namespace {

bool isDown(const TunnelState& state)
{
    return state.is(TunnelState::Case::reconnecting) || state.is(TunnelState::Case::connecting);
}

} // namespace

TunnelNotices::TunnelNotices(AppModel& model, DesktopNotifications& desktop, int downMs,
                             QObject* parent)
    : QObject(parent), m_model(model), m_desktop(desktop), m_downMs(downMs)
{
    // Seeds the last seen states, so tunnels already failed or connected at start are not
    // announced on the first change.
    for (const Entry& e : m_model.entries())
        m_seen.insert(e.id, m_model.state(e.id));
    QObject::connect(&m_model, &AppModel::changed, this, &TunnelNotices::changed);
    m_desktop.onActivated = [this](const QString& tag) {
        // The tag is the id as tell() wrote it. The entry may have been deleted while its
        // notification stayed up, so it is looked up again.
        const QUuid id(tag);
        if (onOpen && m_model.entry(id))
            onOpen(id);
    };
}

TunnelNotices::~TunnelNotices()
{
    // The notifications may outlive us; a click then finds no one.
    m_desktop.onActivated = nullptr;
}

void TunnelNotices::changed()
{
    QHash<QUuid, TunnelState> seen;
    for (const Entry& e : m_model.entries()) {
        const TunnelState now = m_model.state(e.id);
        // An entry not seen before counts as off, so a new one that starts connecting is no drop.
        const TunnelState before = m_seen.value(e.id, TunnelState::off());
        seen.insert(e.id, now);
        if (now == before)
            continue;
        // Dropping the timer here keeps a late "still trying" from following the failure.
        if (now.is(TunnelState::Case::failed)) {
            m_down.erase(e.id);
            m_toldDown.remove(e.id);
            tell(e.id, now.reason ? now.reason->text() : QString());
        } else if (now.is(TunnelState::Case::connected)) {
            m_down.erase(e.id);
            if (m_toldDown.remove(e.id))
                tell(e.id, Language::say(QStringLiteral("Connected again.")));
        } else if (isDown(now) && before.is(TunnelState::Case::connected)) {
            // Going on from reconnecting to connecting does not come here, so the timer keeps
            // counting from the first drop.
            auto timer = std::make_unique<QTimer>();
            timer->setSingleShot(true);
            const QUuid id = e.id;
            QObject::connect(timer.get(), &QTimer::timeout, this, [this, id] { stillDown(id); });
            timer->start(m_downMs);
            m_down[e.id] = std::move(timer);
        } else if (now.is(TunnelState::Case::off)) {
            m_down.erase(e.id);
            m_toldDown.remove(e.id);
        }
    }
    QSet<quint64> asked;
    for (const AppModel::Question& q : m_model.questions()) {
        asked.insert(q.asked.id);
        // A question first seen with the window shown still goes into `asked`, so hiding the
        // window later does not announce it.
        if (m_asked.contains(q.asked.id) || (windowShown && windowShown()))
            continue;
        tell(q.entry,
             Language::say(QStringLiteral("Waiting for you: {question}"),
                           {{QStringLiteral("question"), q.asked.prompt.trimmed()}}),
             true);
    }
    m_asked = asked;
    // Deleted entries are forgotten.
    for (auto it = m_down.begin(); it != m_down.end();)
        it = seen.contains(it->first) ? std::next(it) : m_down.erase(it);
    m_seen = seen;
}

void TunnelNotices::stillDown(const QUuid& id)
{
    // This runs in the timer's own signal: it goes once that has returned.
    if (const auto it = m_down.find(id); it != m_down.end()) {
        it->second.release()->deleteLater();
        m_down.erase(it);
    }
    const TunnelState state = m_model.state(id);
    // The state is read afresh, since it decides whether there is still anything to tell.
    if (!isDown(state))
        return;
    m_toldDown.insert(id);
    if (state.reason)
        tell(id, Language::say(QStringLiteral("Down for a minute, still trying: {reason}"),
                               {{QStringLiteral("reason"), state.reason->text()}}));
    else
        tell(id, Language::say(QStringLiteral("Down for a minute, still trying.")));
}

void TunnelNotices::tell(const QUuid& id, const QString& body, bool always)
{
    // `always` passes over the notifications setting, but not over a missing entry.
    const std::optional<Entry> e = m_model.entry(id);
    if (!e || (!m_model.settings().notifications && !always))
        return;
    // The name or server and the ports, as the list shows them.
    const QString title =
        e->title() + QStringLiteral(" \u00b7 ") + QChar(0x2066) + e->portsLine() + QChar(0x2069);
    m_desktop.show(id.toString(QUuid::WithoutBraces),
                   {title, body, Language::say(QStringLiteral("Open"))});
}

} // namespace corvane
