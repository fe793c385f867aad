/*
 * Publishes a tray icon on D-Bus and answers the hosts that read it. publish() must succeed first:
 * it exports the item and its menu and takes a service name, and a non-empty m_service then marks
 * the item as published. offer() asks the watcher whether a host exists and either registers at
 * once or waits for the host signal or the grace timer, with m_waiting holding the callback of the
 * open request. Hosts then read properties() and send clicks through handleMessage(), while the
 * setters store new values and signal the change.
 */
#include "windows/StatusNotifierItem.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QtEndian>
#include <utility>

namespace corvane {

namespace {

const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString hostRegisteredSignal = QStringLiteral("StatusNotifierHostRegistered");

// (iiay): an image as width, height and ARGB32 pixels in network byte order.
struct IconPixmap {
    int width = 0;
    int height = 0;
    QByteArray argb;
};

// (sa(iiay)ss): icon name, images, title and text of a tooltip.
struct ToolTip {
    QString iconName;
    QList<IconPixmap> images;
    QString title;
    QString text;
};

// The order of the fields here makes the wire signature (iiay), so it must match the reading
// operator and the type given in introspect().
QDBusArgument& operator<<(QDBusArgument& out, const IconPixmap& p)
{
    out.beginStructure();
    out << p.width << p.height << p.argb;
    out.endStructure();
    return out;
}

// Registering a type with Qt D-Bus takes operators for both directions, so the reading ones are
// needed although the item only sends these types.
const QDBusArgument& operator>>(const QDBusArgument& in, IconPixmap& p)
{
    in.beginStructure();
    in >> p.width >> p.height >> p.argb;
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const ToolTip& t)
{
    out.beginStructure();
    out << t.iconName << t.images << t.title << t.text;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, ToolTip& t)
{
    in.beginStructure();
    in >> t.iconName >> t.images >> t.title >> t.text;
    in.endStructure();
    return in;
}

void registerTypes()
{
    // The static initialiser runs once per process, so further items skip the registration.
    static const bool registered = [] {
        qDBusRegisterMetaType<IconPixmap>();
        qDBusRegisterMetaType<QList<IconPixmap>>();
        qDBusRegisterMetaType<ToolTip>();
        return true;
    }();
    Q_UNUSED(registered);
}

// Turns each image into width * height * 4 bytes, alpha first. A 22 by 22 icon gives 1936 bytes,
// and a pixel 0x80FF0000 is written as 80 FF 00 00 whatever the byte order of the machine.
QList<IconPixmap> pixmaps(const QList<QImage>& images)
{
    QList<IconPixmap> out;
    for (const QImage& image : images) {
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        IconPixmap p{argb.width(), argb.height(), {}};
        // The width is widened before multiplying so that the product is not computed in int.
        p.argb.resize(qsizetype(argb.width()) * argb.height() * 4);
        auto* to = reinterpret_cast<uchar*>(p.argb.data());
        for (int y = 0; y < argb.height(); ++y) {
            // Rows are fetched one by one because a QImage row may be longer in memory than its
            // pixels, while the output is packed without gaps.
            const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
            for (int x = 0; x < argb.width(); ++x, to += 4)
                qToBigEndian<quint32>(line[x], to);
        }
        out.append(std::move(p));
    }
    return out;
}

} // namespace

} // namespace corvane

// The macro specialises a Qt template and has to stand at global scope, which is why the corvane
// namespace is closed and opened again around it.
Q_DECLARE_METATYPE(corvane::IconPixmap)
Q_DECLARE_METATYPE(corvane::ToolTip)

namespace corvane {

// QDBusConnection has no default constructor, so m_bus starts as an unconnected placeholder until
// publish() replaces it.
StatusNotifierItem::StatusNotifierItem(QMenu* menu, QObject* parent)
    : QDBusVirtualObject(parent), m_menu(menu, this), m_bus(QString())
{
    registerTypes();
    m_hostGrace.setSingleShot(true);
    m_hostGrace.setInterval(5000);
    // A watcher that never announces a host is offered the item all the same.
    QObject::connect(&m_hostGrace, &QTimer::timeout, this, &StatusNotifierItem::hostRegistered);
}

StatusNotifierItem::~StatusNotifierItem()
{
    // The bus calls below need a published item, as they undo what only a successful publish()
    // leaves in place. Watchers of calls still under way are children of this object, so their
    // callbacks do not run after it is gone.
    m_menu.withdraw();
    if (!m_service.isEmpty()) {
        m_bus.disconnect(watcherService, watcherPath, watcherService, hostRegisteredSignal, this,
                         SLOT(hostRegistered()));
        m_bus.unregisterObject(itemPath);
        m_bus.unregisterService(m_service);
    }
}

// Exports the objects first and takes the name last, so whoever sees the name can already read the
// item and its menu. Each failing step undoes the earlier ones and leaves m_service empty, so a
// later call can try again. Once published, another call returns true and keeps the first bus.
bool StatusNotifierItem::publish(const QDBusConnection& bus)
{
    if (published())
        return true;
    m_bus = bus;
    if (!m_bus.isConnected())
        return false;
    if (!m_bus.registerVirtualObject(itemPath, this))
        return false;
    if (!m_menu.publish(m_bus, menuPath)) {
        m_bus.unregisterObject(itemPath);
        return false;
    }
    // The name hosts expect: the process and a count within it.
    static int made = 0;
    // In process 4321 the first name ends in -4321-1 and the next in -4321-2. A failed attempt
    // uses up its number too.
    const QString name = QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                             .arg(QCoreApplication::applicationPid())
                             .arg(++made);
    if (!m_bus.registerService(name)) {
        m_menu.withdraw();
        m_bus.unregisterObject(itemPath);
        return false;
    }
    m_service = name;
    // The signal is connected by name through SLOT(), so hostRegistered() has to stay a declared
    // slot without parameters.
    m_bus.connect(watcherService, watcherPath, watcherService, hostRegisteredSignal, this,
                  SLOT(hostRegistered()));
    return true;
}

// `done` must be callable: a non-empty m_waiting is also the sign that an offer is open. An
// unpublished item answers false at once, before offer() returns; otherwise the answer comes later
// from the event loop.
void StatusNotifierItem::offer(std::function<void(bool)> done)
{
    if (!published()) {
        done(false);
        return;
    }
    // This drops the callback of an offer still waiting without calling it; stopping the timer
    // keeps the old grace period from ending the new wait early.
    m_waiting = std::move(done);
    m_hostGrace.stop();
    const quint64 offer = ++m_offers;
    QDBusMessage ask = QDBusMessage::createMethodCall(
        watcherService, watcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    // Properties.Get takes an interface name and a property name; the watcher's interface has the
    // same name as its service.
    ask << watcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(ask, 5000), this);
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending, offer] {
        pending->deleteLater();
        // If a second offer is made while the first query is under way, the first reply carries 1
        // against m_offers 2 and is ignored. An empty m_waiting means the host signal came before
        // the reply and the item is already being registered.
        if (offer != m_offers || !m_waiting)
            return;
        const QDBusMessage reply = pending->reply();
        // Only a successful reply holding false counts as no host. An error, a timeout or an empty
        // reply leads to registering right away.
        const bool noHost =
            reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
            !qvariant_cast<QDBusVariant>(reply.arguments().at(0)).variant().toBool();
        // A watcher that cannot say is taken to have a host.
        if (noHost)
            m_hostGrace.start();
        else
            registerWithWatcher();
    });
}

// Reached from the watcher's signal and from the grace timer. The signal can also come with no
// offer open, and then nothing is registered.
void StatusNotifierItem::hostRegistered()
{
    if (m_waiting)
        registerWithWatcher();
}

void StatusNotifierItem::registerWithWatcher()
{
    m_hostGrace.stop();
    // Emptying m_waiting before the call makes this offer register once, even if another host
    // signal arrives before the watcher replies.
    auto done = std::exchange(m_waiting, {});
    QDBusMessage call = QDBusMessage::createMethodCall(
        watcherService, watcherPath, watcherService, QStringLiteral("RegisterStatusNotifierItem"));
    call << m_service;
    auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, this,
                     [pending, done = std::move(done)] {
                         pending->deleteLater();
                         if (done)
                             done(!pending->isError());
                     });
}

void StatusNotifierItem::setIcon(const QList<QImage>& images)
{
    // Unlike the tooltip, the icon is not compared with the old one, so each call signals a
    // change.
    m_icon = images;
    notify("NewIcon");
}

void StatusNotifierItem::setToolTip(const QString& text)
{
    if (m_toolTip == text)
        return;
    m_toolTip = text;
    notify("NewToolTip");
}

// Before publishing there is nobody to tell; the stored values are served by properties() once a
// host asks.
void StatusNotifierItem::notify(const char* signal)
{
    if (!published())
        return;
    m_bus.send(QDBusMessage::createSignal(itemPath, itemInterface, QLatin1String(signal)));
}

QVariantMap StatusNotifierItem::properties() const
{
    // The first line titles the tooltip; the rest is its text, which hosts may
    // read as markup, so a server's words in it are escaped.
    const qsizetype newline = m_toolTip.indexOf(u'\n');
    const ToolTip tip{{},
                      {},
                      newline < 0 ? m_toolTip : m_toolTip.left(newline),
                      newline < 0 ? QString() : m_toolTip.mid(newline + 1).toHtmlEscaped()};
    // The value types decide the D-Bus signatures and must agree with introspect(). An empty list
    // is therefore still a list of IconPixmap, and the menu path is a QDBusObjectPath, not a
    // string. The map and its pixel data are built anew for each read.
    return {
        {QStringLiteral("Category"), QStringLiteral("ApplicationStatus")},
        {QStringLiteral("Id"), QStringLiteral("corvane")},
        {QStringLiteral("Title"), QStringLiteral("Corvane")},
        {QStringLiteral("Status"), QStringLiteral("Active")},
        {QStringLiteral("WindowId"), 0},
        {QStringLiteral("IconName"), QString()},
        {QStringLiteral("IconPixmap"), QVariant::fromValue(pixmaps(m_icon))},
        {QStringLiteral("OverlayIconName"), QString()},
        {QStringLiteral("OverlayIconPixmap"), QVariant::fromValue(QList<IconPixmap>{})},
        {QStringLiteral("AttentionIconName"), QString()},
        {QStringLiteral("AttentionIconPixmap"), QVariant::fromValue(QList<IconPixmap>{})},
        {QStringLiteral("AttentionMovieName"), QString()},
        {QStringLiteral("IconThemePath"), QString()},
        {QStringLiteral("ToolTip"), QVariant::fromValue(tip)},
        {QStringLiteral("ItemIsMenu"), false},
        {QStringLiteral("Menu"), QVariant::fromValue(QDBusObjectPath(menuPath))},
    };
}

QString StatusNotifierItem::introspect(const QString&) const
{
    return QStringLiteral(R"xml(<interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
</interface>
)xml");
}

// Returns true once a reply or an error has been sent; false hands the message back to Qt D-Bus as
// not handled.
bool StatusNotifierItem::handleMessage(const QDBusMessage& message,
                                       const QDBusConnection& connection)
{
    const QString member = message.member();
    const QVariantList in = message.arguments();
    const auto reply = [&](const QVariantList& out) {
        connection.send(message.createReply(out));
        return true;
    };
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
        if (member == QLatin1String("GetAll"))
            return reply({properties()});
        if (member == QLatin1String("Get") && in.size() == 2) {
            // The second argument is the property name. An unknown one yields an invalid value and
            // falls through to the error, as does a Set.
            const QVariant value = properties().value(in.at(1).toString());
            if (value.isValid())
                return reply({QVariant::fromValue(QDBusVariant(value))});
        }
        connection.send(message.createErrorReply(QDBusError::InvalidArgs,
                                                 QStringLiteral("no such property, or read-only")));
        return true;
    }
    // D-Bus lets a caller leave out the interface, so an empty one is taken as the item's own.
    if (!message.interface().isEmpty() && message.interface() != itemInterface)
        return false;
    // The actions run after the reply: they may open a window or a menu.
    if (member == QLatin1String("Activate")) {
        // With `this` as context, the queued call is dropped if the item is destroyed before it
        // runs.
        QMetaObject::invokeMethod(
            this, [this] { activated(); }, Qt::QueuedConnection);
        return reply({});
    }
    if (member == QLatin1String("ContextMenu") && in.size() == 2) {
        const int x = in.at(0).toInt();
        const int y = in.at(1).toInt();
        QMetaObject::invokeMethod(
            this, [this, x, y] { contextMenu(x, y); }, Qt::QueuedConnection);
        return reply({});
    }
    // These are acknowledged without any action, so the host gets a normal reply and not an error.
    if (member == QLatin1String("SecondaryActivate") || member == QLatin1String("Scroll"))
        return reply({});
    return false;
}

} // namespace corvane
