/*
 * Serves a QMenu over D-Bus as a com.canonical.dbusmenu object. Each action gets a number, and
 * handleMessage() answers a host's calls by looking up those numbers and reading the live actions.
 * In the other direction, an event filter on the menus notes what changed, and announce() sends
 * one signal per burst from the event loop. The id maps tie both paths together: a host can name
 * an item only by a number that idOf() gave out, with 0 standing for the root menu. Signals go out
 * only while publish() has succeeded and withdraw() has not followed.
 */
#include "windows/DBusMenuExporter.h"

#include <QAction>
#include <QActionEvent>
#include <QActionGroup>
#include <QBuffer>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QMenu>
#include <QTimer>

namespace corvane {

namespace {

const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// One node of GetLayout's answer, (ia{sv}av), its children nested in variants.
struct LayoutItem {
    int id = 0;
    QVariantMap properties;
    QList<LayoutItem> children;
};

// One line of GetGroupProperties and ItemsPropertiesUpdated, (ia{sv}).
struct ItemProperties {
    int id = 0;
    QVariantMap properties;
};

// One line of ItemsPropertiesUpdated's removed properties, (ias).
struct RemovedProperties {
    int id = 0;
    QStringList names;
};

// A D-Bus signature cannot be recursive, so each child travels as a variant holding the same
// structure. Writing that variant comes back to this operator through the registered metatype, one
// level deeper each time.
QDBusArgument& operator<<(QDBusArgument& out, const LayoutItem& item)
{
    out.beginStructure();
    out << item.id << item.properties;
    // The element type is named up front, so an item without children still writes a well-formed
    // empty av.
    out.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const LayoutItem& child : item.children)
        out << QDBusVariant(QVariant::fromValue(child));
    out.endArray();
    out.endStructure();
    return out;
}

// qDBusRegisterMetaType() needs both directions, so each type here has a reader beside its writer;
// the fields must be read in the order they were written.
const QDBusArgument& operator>>(const QDBusArgument& in, LayoutItem& item)
{
    in.beginStructure();
    in >> item.id >> item.properties;
    in.beginArray();
    while (!in.atEnd()) {
        QDBusVariant child;
        in >> child;
        // The variant holds the child still marshalled; the cast calls this operator again for the
        // level below.
        item.children.append(qdbus_cast<LayoutItem>(child.variant()));
    }
    in.endArray();
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const ItemProperties& item)
{
    out.beginStructure();
    out << item.id << item.properties;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, ItemProperties& item)
{
    in.beginStructure();
    in >> item.id >> item.properties;
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const RemovedProperties& item)
{
    out.beginStructure();
    out << item.id << item.names;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, RemovedProperties& item)
{
    in.beginStructure();
    in >> item.id >> item.names;
    in.endStructure();
    return in;
}

void registerTypes()
{
    // The static's initialiser runs once however many exporters are made. It has to run before the
    // first reply or signal, as Qt cannot marshal these types unregistered.
    static const bool registered = [] {
        qDBusRegisterMetaType<LayoutItem>();
        qDBusRegisterMetaType<ItemProperties>();
        qDBusRegisterMetaType<QList<ItemProperties>>();
        qDBusRegisterMetaType<RemovedProperties>();
        qDBusRegisterMetaType<QList<RemovedProperties>>();
        qDBusRegisterMetaType<QList<int>>();
        return true;
    }();
    Q_UNUSED(registered);
}

// "ai" arrives either as a list Qt already knows or as a raw argument.
QList<int> intList(const QVariant& value)
{
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QList<int>>(value.value<QDBusArgument>());
    return value.value<QList<int>>();
}

// An empty list of names asks for all properties. Otherwise a name the item lacks is left out
// without an error: asking a separator for "type" and "label" gives "type" alone.
QVariantMap only(const QVariantMap& properties, const QStringList& names)
{
    if (names.isEmpty())
        return properties;
    QVariantMap out;
    for (const QString& name : names) {
        if (const auto it = properties.constFind(name); it != properties.cend())
            out.insert(name, it.value());
    }
    return out;
}

} // namespace

} // namespace corvane

// The macro specialises a Qt template, so it stands at global scope, outside corvane, with
// qualified names.
Q_DECLARE_METATYPE(corvane::LayoutItem)
Q_DECLARE_METATYPE(corvane::ItemProperties)
Q_DECLARE_METATYPE(corvane::RemovedProperties)

namespace corvane {

// With a null menu nothing is watched, and the root is then served without children.
DBusMenuExporter::DBusMenuExporter(QMenu* menu, QObject* parent)
    : QDBusVirtualObject(parent), m_menu(menu), m_bus(QString())
{
    registerTypes();
    if (menu)
        watch(menu);
}

DBusMenuExporter::~DBusMenuExporter()
{
    withdraw();
}

// Moves the object to a new bus or path. On failure it returns false and the exporter is left
// unpublished, even if it was published before.
bool DBusMenuExporter::publish(const QDBusConnection& bus, const QString& path)
{
    // Before m_bus is replaced, because the old path has to be unregistered on the old connection.
    withdraw();
    m_bus = bus;
    if (!m_bus.isConnected() || !m_bus.registerVirtualObject(path, this))
        return false;
    // Set only after the registration succeeded: a non-empty m_path is what withdraw() and
    // announce() take to mean published.
    m_path = path;
    return true;
}

void DBusMenuExporter::withdraw()
{
    if (m_path.isEmpty())
        return;
    m_bus.unregisterObject(m_path);
    m_path.clear();
}

// Gives the action's number, making one at the first call. The counter only goes up, so a host
// holding the number of a deleted action gets an error and not some newer item. A null action
// gives -1, which no lookup finds.
int DBusMenuExporter::idOf(QAction* action)
{
    if (!action)
        return -1;
    if (const auto it = m_ids.constFind(action); it != m_ids.cend())
        return it.value();
    const int id = m_nextId++;
    m_ids.insert(action, id);
    m_actions.insert(id, action);
    // An action's address may be reused once it is gone; its id must not be.
    QObject::connect(action, &QObject::destroyed, this, [this, action, id] {
        // The action is half destroyed here, so its pointer serves only as a key and is not
        // followed.
        m_ids.remove(action);
        m_actions.remove(id);
        m_changed.remove(id);
    });
    // idOf() and watch() call each other down the tree, so one call on the root numbers every
    // submenu. Both record their argument before going deeper, which ends the recursion at a menu
    // met twice.
    if (action->menu())
        watch(action->menu());
    return id;
}

// Translates the shortcut marks: Qt puts & before the letter, dbusmenu an underscore, and each
// writes its own mark doubled to show it plainly. "&Save_as && quit" becomes "_Save__as & quit".
QString DBusMenuExporter::labelOf(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'_') {
            out += QStringLiteral("__");
        } else if (c == u'&') {
            if (i + 1 < text.size() && text.at(i + 1) == u'&') {
                out += u'&';
                // Skips the second & of the pair, which would otherwise be read as a mark.
                ++i;
            } else {
                out += u'_';
            }
        } else {
            out += c;
        }
    }
    return out;
}

// Reads the action afresh on each call, so nothing has to be kept in step with it. Keys that do
// not apply are left out: a plain action has no "toggle-state", and GetProperty refuses that name
// for it.
QVariantMap DBusMenuExporter::propertiesOf(const QAction& action)
{
    QVariantMap p;
    p.insert(QStringLiteral("visible"), action.isVisible());
    if (action.isSeparator()) {
        p.insert(QStringLiteral("type"), QStringLiteral("separator"));
        return p;
    }
    p.insert(QStringLiteral("type"), QStringLiteral("standard"));
    p.insert(QStringLiteral("label"), labelOf(action.text()));
    p.insert(QStringLiteral("enabled"), action.isEnabled());
    if (action.isCheckable()) {
        p.insert(QStringLiteral("toggle-type"),
                 action.actionGroup() && action.actionGroup()->isExclusive()
                     ? QStringLiteral("radio")
                     : QStringLiteral("checkmark"));
        p.insert(QStringLiteral("toggle-state"), action.isChecked() ? 1 : 0);
    }
    if (action.menu())
        p.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    if (!action.icon().isNull()) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // The image is sent as the bytes of a PNG file, at most 16 pixels a side.
        action.icon().pixmap(16).toImage().save(&buffer, "PNG");
        p.insert(QStringLiteral("icon-data"), png);
    }
    return p;
}

// Follows a menu's changes and numbers the actions it has now. Actions added later get their
// number when GetLayout walks the menu or when they first change.
void DBusMenuExporter::watch(QMenu* menu)
{
    if (m_watched.contains(menu))
        return;
    m_watched.insert(menu);
    menu->installEventFilter(this);
    // Compared as an object only: by then it may be a menu no more.
    QObject::connect(menu, &QObject::destroyed, this,
                     [this, object = static_cast<QObject*>(menu)] { m_watched.remove(object); });
    for (QAction* action : menu->actions())
        idOf(action);
}

// Adding or removing an action alters the tree, while a changed action alters only its own
// properties; the two are announced by different signals. The event itself is passed on, so the
// menu still handles it.
bool DBusMenuExporter::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ActionAdded:
    case QEvent::ActionRemoved:
        if (m_watched.contains(watched))
            layoutChanged();
        break;
    case QEvent::ActionChanged:
        if (m_watched.contains(watched))
            propertiesChanged(static_cast<QActionEvent*>(event)->action());
        break;
    default:
        break;
    }
    return QDBusVirtualObject::eventFilter(watched, event);
}

// Null for an unknown id and for an item without a submenu alike; callers that must tell them
// apart ask actionOf() first.
QMenu* DBusMenuExporter::menuOf(int id)
{
    if (id == 0)
        return m_menu;
    QAction* action = actionOf(id);
    return action ? action->menu() : nullptr;
}

QAction* DBusMenuExporter::actionOf(int id) const
{
    return m_actions.value(id);
}

void DBusMenuExporter::layoutChanged()
{
    m_layoutDirty = true;
    announce();
}

void DBusMenuExporter::propertiesChanged(QAction* action)
{
    // An action can be given its submenu after it got its number, and idOf() looks for one only at
    // the first call.
    if (action && action->menu())
        watch(action->menu());
    m_changed.insert(idOf(action));
    announce();
}

void DBusMenuExporter::announce()
{
    // A timer is already waiting and will pick up whatever the caller has just marked.
    if (m_announcing)
        return;
    m_announcing = true;
    // Changes come in bursts (a menu refreshed line by line): one message each.
    QTimer::singleShot(0, this, [this] {
        // Cleared first, so that a change arriving from here on starts a new timer.
        m_announcing = false;
        if (m_layoutDirty) {
            m_layoutDirty = false;
            // A new layout makes the host fetch the items again with their properties, so the
            // single changes need no signal of their own.
            m_changed.clear();
            ++m_revision;
            if (!m_path.isEmpty()) {
                QDBusMessage signal = QDBusMessage::createSignal(m_path, menuInterface,
                                                                 QStringLiteral("LayoutUpdated"));
                // Parent 0 declares the whole tree out of date. Ten actions added in one go at
                // revision 4 thus give a single LayoutUpdated with 5 and 0.
                signal << m_revision << 0;
                m_bus.send(signal);
            }
            return;
        }
        QList<ItemProperties> updated;
        for (const int id : std::as_const(m_changed)) {
            if (const QAction* action = actionOf(id))
                updated.append({id, propertiesOf(*action)});
        }
        // Dropped even while unpublished: a host that comes later reads the current state with
        // GetLayout.
        m_changed.clear();
        if (updated.isEmpty() || m_path.isEmpty())
            return;
        QDBusMessage signal = QDBusMessage::createSignal(m_path, menuInterface,
                                                         QStringLiteral("ItemsPropertiesUpdated"));
        // The second array is empty but typed, so the message keeps the two-array signature that
        // introspect() gives.
        signal << QVariant::fromValue(updated) << QVariant::fromValue(QList<RemovedProperties>{});
        m_bus.send(signal);
    });
}

// The root has no QAction, so its one property is made up here. An unknown id gives an empty map.
QVariantMap DBusMenuExporter::itemProperties(int id, const QStringList& names)
{
    if (id == 0)
        return only({{QStringLiteral("children-display"), QStringLiteral("submenu")}}, names);
    const QAction* action = actionOf(id);
    return action ? only(propertiesOf(*action), names) : QVariantMap();
}

// Shared by Event, EventGroup and the AboutToShow calls. False means only that the id is unknown;
// an event name not handled here is accepted without effect.
bool DBusMenuExporter::deliver(int id, const QString& event)
{
    if (id != 0 && !actionOf(id))
        return false;
    if (event == QLatin1String("clicked")) {
        // The host's picture may lag behind, so a click on an item disabled meanwhile does
        // nothing, nor does one on a submenu's title.
        if (QAction* action = actionOf(id); action && action->isEnabled() && !action->menu()) {
            // After the reply: the action may end the program.
            QMetaObject::invokeMethod(action, &QAction::trigger, Qt::QueuedConnection);
        }
    } else if (event == QLatin1String("opened")) {
        // Emitted directly, so slots connected in this thread have filled or refreshed the menu
        // before the caller gets its reply.
        if (QMenu* menu = menuOf(id))
            Q_EMIT menu->aboutToShow();
    } else if (event == QLatin1String("closed")) {
        if (QMenu* menu = menuOf(id))
            Q_EMIT menu->aboutToHide();
    }
    return true;
}

// Must agree with handleMessage(), which picks a call by its member name and number of arguments.
QString DBusMenuExporter::introspect(const QString&) const
{
    return QStringLiteral(R"xml(<interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
    <arg type="i" name="parentId" direction="in"/>
    <arg type="i" name="recursionDepth" direction="in"/>
    <arg type="as" name="propertyNames" direction="in"/>
    <arg type="u" name="revision" direction="out"/>
    <arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
    <arg type="ai" name="ids" direction="in"/>
    <arg type="as" name="propertyNames" direction="in"/>
    <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
    <arg type="i" name="id" direction="in"/>
    <arg type="s" name="name" direction="in"/>
    <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
    <arg type="i" name="id" direction="in"/>
    <arg type="s" name="eventId" direction="in"/>
    <arg type="v" name="data" direction="in"/>
    <arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
    <arg type="a(isvu)" name="events" direction="in"/>
    <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
    <arg type="i" name="id" direction="in"/>
    <arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
    <arg type="ai" name="ids" direction="in"/>
    <arg type="ai" name="updatesNeeded" direction="out"/>
    <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
    <arg type="a(ia{sv})" name="updatedProps" direction="out"/>
    <arg type="a(ias)" name="removedProps" direction="out"/>
  </signal>
  <signal name="LayoutUpdated">
    <arg type="u" name="revision" direction="out"/>
    <arg type="i" name="parent" direction="out"/>
  </signal>
  <signal name="ItemActivationRequested">
    <arg type="i" name="id" direction="out"/>
    <arg type="u" name="timestamp" direction="out"/>
  </signal>
</interface>
)xml");
}

// A virtual object gets its calls unsorted, so this does the dispatch by hand. True means a reply
// or an error was sent; false leaves the message to Qt.
bool DBusMenuExporter::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    const QString member = message.member();
    const QVariantList in = message.arguments();
    const auto reply = [&](const QVariantList& out) {
        connection.send(message.createReply(out));
        return true;
    };
    const auto refuse = [&](const QString& text) {
        connection.send(message.createErrorReply(QDBusError::InvalidArgs, text));
        return true;
    };

    if (message.interface() == propertiesInterface) {
        const QVariantMap properties{
            {QStringLiteral("Version"), uint(protocolVersion)},
            {QStringLiteral("TextDirection"), QGuiApplication::layoutDirection() == Qt::RightToLeft
                                                  ? QStringLiteral("rtl")
                                                  : QStringLiteral("ltr")},
            {QStringLiteral("Status"), QStringLiteral("normal")},
            {QStringLiteral("IconThemePath"), QStringList()},
        };
        if (member == QLatin1String("GetAll"))
            return reply({properties});
        if (member == QLatin1String("Get") && in.size() == 2) {
            const QVariant value = properties.value(in.at(1).toString());
            if (!value.isValid())
                return refuse(QStringLiteral("no such property"));
            // Get is declared to return a variant, so the value is wrapped; sent bare it would
            // have the wrong signature.
            return reply({QVariant::fromValue(QDBusVariant(value))});
        }
        return refuse(QStringLiteral("the menu's properties are read-only"));
    }
    // D-Bus lets a method call leave out its interface; such a call is matched by member name
    // alone.
    if (!message.interface().isEmpty() && message.interface() != menuInterface)
        return false;

    if (member == QLatin1String("GetLayout") && in.size() == 3) {
        const int parent = in.at(0).toInt();
        const int depth = in.at(1).toInt();
        const QStringList names = in.at(2).toStringList();
        if (parent != 0 && !actionOf(parent))
            return refuse(QStringLiteral("no such menu item"));
        // Built bottom-up: a child's variant is filled before its parent's.
        std::function<LayoutItem(int, QMenu*, int)> build = [&](int id, QMenu* menu, int left) {
            LayoutItem item{id, itemProperties(id, names), {}};
            // The depth counts down to 0. With 1, the parent's children are built with 0 left and
            // stop there; with -1 the count goes to -2, -3 and so on, never meets 0, and the whole
            // tree is sent.
            if (menu && left != 0) {
                for (QAction* action : menu->actions())
                    item.children.append(build(idOf(action), action->menu(), left - 1));
            }
            return item;
        };
        return reply({m_revision, QVariant::fromValue(build(parent, menuOf(parent), depth))});
    }
    if (member == QLatin1String("GetGroupProperties") && in.size() == 2) {
        QList<int> ids = intList(in.at(0));
        // No ids means every numbered action, sorted so that the answer has a steady order.
        if (ids.isEmpty()) {
            ids = m_actions.keys();
            std::sort(ids.begin(), ids.end());
        }
        QList<ItemProperties> out;
        for (const int id : std::as_const(ids)) {
            // An id that has gone is skipped, so one stale number does not cost the host the other
            // answers.
            if (id == 0 || actionOf(id))
                out.append({id, itemProperties(id, in.at(1).toStringList())});
        }
        return reply({QVariant::fromValue(out)});
    }
    if (member == QLatin1String("GetProperty") && in.size() == 2) {
        const QVariant value = itemProperties(in.at(0).toInt(), {}).value(in.at(1).toString());
        if (!value.isValid())
            return refuse(QStringLiteral("no such menu item or property"));
        return reply({QVariant::fromValue(QDBusVariant(value))});
    }
    if (member == QLatin1String("Event") && in.size() == 4) {
        if (!deliver(in.at(0).toInt(), in.at(1).toString()))
            return refuse(QStringLiteral("no such menu item"));
        return reply({});
    }
    if (member == QLatin1String("EventGroup") && in.size() == 1) {
        QList<int> unknown;
        const QDBusArgument events = in.at(0).value<QDBusArgument>();
        events.beginArray();
        while (!events.atEnd()) {
            int id = 0;
            QString event;
            QDBusVariant data;
            uint timestamp = 0;
            events.beginStructure();
            // All four fields are read, though two go unused, because the reader must reach the
            // end of each structure before the next.
            events >> id >> event >> data >> timestamp;
            events.endStructure();
            if (!deliver(id, event))
                unknown.append(id);
        }
        events.endArray();
        return reply({QVariant::fromValue(unknown)});
    }
    if (member == QLatin1String("AboutToShow") && in.size() == 1) {
        if (!deliver(in.at(0).toInt(), QStringLiteral("opened")))
            return refuse(QStringLiteral("no such menu item"));
        // The layout is always current; a change made now is announced as usual.
        return reply({false});
    }
    if (member == QLatin1String("AboutToShowGroup") && in.size() == 1) {
        QList<int> unknown;
        for (const int id : intList(in.at(0))) {
            if (!deliver(id, QStringLiteral("opened")))
                unknown.append(id);
        }
        // The first list, of menus needing an update, stays empty for the same reason as in
        // AboutToShow; only the unknown ids are reported.
        return reply({QVariant::fromValue(QList<int>{}), QVariant::fromValue(unknown)});
    }
    return false;
}

} // namespace corvane
