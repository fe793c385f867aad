/*
 * Answers D-Bus calls by passing them to the model and to the shared lookup, and sends tunnel
 * changes out as a bus signal. A call is first matched by method name, then by argument signature,
 * and only then acted on. Methods about one entry share a step that finds it or answers with an
 * error, so the actions themselves start from an id that was found. Failures carry an error name
 * for programs and a sentence in the interface language for people.
 */
#include "app/ControlBus.h"

#include "language/Language.h"

#include <QJsonObject>

namespace corvane {

const QString ControlBus::service = QStringLiteral("io.github.corvane.Corvane");
const QString ControlBus::path = QStringLiteral("/io/github/corvane/Corvane");
const QString ControlBus::interface = QStringLiteral("io.github.corvane.Corvane1");

namespace {

// Builds names under the interface, so "NoWindow" becomes
// io.github.corvane.Corvane1.Error.NoWindow. Scripts may match on these, so changing one changes
// the interface.
QString errorName(const char* name)
{
    return ControlBus::interface + QStringLiteral(".Error.") + QLatin1String(name);
}

} // namespace

// The bus object is a child of this one and its callback captures `this`, so the two must live and
// end together. The model and control are held by reference and must outlive both.
ControlBus::ControlBus(AppModel& model, Control& control, QObject* parent)
    : QObject(parent), m_model(model), m_control(control),
      m_object(new BusObject(
          path, interface, introspection(),
          [this](const BusObject::Call& call) { return answer(call); }, this))
{
    m_object->refusal = [] {
        return Language::say(QStringLiteral("Only the user running Corvane can control it."));
    };
    m_object->unknownMethod = [](const QString& method) {
        return Language::say(
            QStringLiteral("{method} is not a method of {interface}."),
            {{QStringLiteral("method"), method}, {QStringLiteral("interface"), interface}});
    };
    connect(&m_control, &Control::tunnelChanged, this,
            [this](const QUuid& id, const QString& state, const QString& reason) {
                // The order must match the signal's arguments in introspection(). A state without
                // a reason arrives as an empty string, since D-Bus has no null.
                m_object->emitSignal(QStringLiteral("TunnelChanged"),
                                     {id.toString(QUuid::WithoutBraces), state, reason});
            });
}

bool ControlBus::publish(const QDBusConnection& bus)
{
    return m_object->publish(bus, service);
}

// A method added here also needs its name, signature and action in answer(), and the other way
// round; nothing in the code ties the two together.
QString ControlBus::introspection()
{
    return QStringLiteral(R"xml(  <interface name="io.github.corvane.Corvane1">
    <method name="ListTunnels">
      <arg name="tunnels" type="aa{sv}" direction="out"/>
    </method>
    <method name="Connect">
      <arg name="entry" type="s" direction="in"/>
    </method>
    <method name="Disconnect">
      <arg name="entry" type="s" direction="in"/>
    </method>
    <method name="ConnectAll"/>
    <method name="DisconnectAll"/>
    <method name="Show">
      <arg name="entry" type="s" direction="in"/>
    </method>
    <signal name="TunnelChanged">
      <arg name="id" type="s"/>
      <arg name="state" type="s"/>
      <arg name="reason" type="s"/>
    </signal>
  </interface>
)xml");
}

// Nothing returned means the method is unknown, which is a different answer from a failure.
std::optional<BusObject::Answer> ControlBus::answer(const BusObject::Call& call)
{
    using Answer = BusObject::Answer;
    const QString& method = call.method;
    const bool none = method == QLatin1String("ListTunnels") ||
                      method == QLatin1String("ConnectAll") ||
                      method == QLatin1String("DisconnectAll");
    const bool one = method == QLatin1String("Connect") || method == QLatin1String("Disconnect") ||
                     method == QLatin1String("Show");
    if (!none && !one)
        return std::nullopt;
    // The signature must match exactly: Connect needs "s", and ConnectAll with a string is
    // refused. Past this check the first argument of a one-entry method is known to be a string.
    if (call.signature != (one ? QLatin1String("s") : QLatin1String("")))
        return Answer::failure(
            QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
            Language::say(one ? QStringLiteral("{method} takes one string: an entry's id or name.")
                              : QStringLiteral("{method} takes no arguments."),
                          {{QStringLiteral("method"), method}}));

    if (method == QLatin1String("ListTunnels"))
        return Answer::of({QVariant::fromValue(tunnels())});
    if (method == QLatin1String("ConnectAll")) {
        m_model.connectAll();
        return Answer::of();
    }
    if (method == QLatin1String("DisconnectAll")) {
        m_model.disconnectAll();
        return Answer::of();
    }
    if (method == QLatin1String("Disconnect"))
        return onEntry(call, [this](const QUuid& id) {
            m_model.disconnectTunnel(id);
            return Answer::of();
        });
    // Success does not mean the tunnel is up, only that no refusal was seen; the outcome follows
    // as TunnelChanged. The notice alone proves nothing, as it may be about something else, so a
    // missing runner is required too.
    if (method == QLatin1String("Connect"))
        return onEntry(call, [this](const QUuid& id) {
            m_model.connectTunnel(id);
            // An entry that cannot connect says why in the window's notice.
            if (m_model.notice() && !m_model.runner(id))
                return Answer::failure(errorName("CannotConnect"), m_model.notice()->text());
            return Answer::of();
        });

    // Show. Without a window there is nothing to bring forward, whatever
    // the entry.
    if (!showWindow)
        return Answer::failure(
            errorName("NoWindow"),
            Language::say(
                QStringLiteral("This Corvane runs without a window, so there is none to show.")));
    // The signature still demands a string, so a caller who only wants the window passes "" or
    // blanks. The selection then stays as it was.
    if (call.arguments.value(0).toString().trimmed().isEmpty()) {
        showWindow();
        return Answer::of();
    }
    return onEntry(call, [this](const QUuid& id) {
        m_model.setSelection(id);
        showWindow();
        return Answer::of();
    });
}

// Runs `act` only with the id of an entry that was found. Otherwise the error repeats the caller's
// text untrimmed, so it shows just what was asked for.
BusObject::Answer ControlBus::onEntry(const BusObject::Call& call,
                                      const std::function<BusObject::Answer(const QUuid&)>& act)
{
    const QString entry = call.arguments.value(0).toString();
    const std::optional<QUuid> id = m_control.find(entry);
    if (!id)
        return BusObject::Answer::failure(
            errorName("NoSuchEntry"), Language::say(QStringLiteral("No entry is called {entry}."),
                                                    {{QStringLiteral("entry"), entry}}));
    return act(*id);
}

QList<QVariantMap> ControlBus::tunnels() const
{
    // D-Bus has no null: a field the record leaves null is not in the
    // dictionary at all. The record's numbers are ports, sent as int32.
    QList<QVariantMap> all;
    for (const Entry& e : m_model.entries()) {
        const QJsonObject record = m_control.describe(e);
        QVariantMap map;
        for (auto it = record.begin(); it != record.end(); ++it) {
            if (it->isNull())
                continue;
            // A port such as 22 goes out as an integer and everything else as a string. A boolean
            // or nested value would turn into an empty string here, so a new field of such a type
            // needs its own case.
            map.insert(it.key(), it->isDouble() ? QVariant(it->toInt()) : QVariant(it->toString()));
        }
        all.append(map);
    }
    return all;
}

} // namespace corvane
