#include "windows/TrayIcon.h"

#include "app/AppModel.h"
#include "platform/Diagnostics.h"
#include "views/Mark.h"
#include "windows/StatusNotifierItem.h"
#include "windows/TrayMenu.h"

#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>

namespace corvane {

namespace {

// The sizes hosts pick from; they scale the nearest one.
constexpr int iconSizes[] = {16, 22, 24, 32, 48};

} // namespace

TrayIcon::Options TrayIcon::Options::standard()
{
    Options options;
    // Qt decides once, when its first tray icon is made, whether that icon is
    // a StatusNotifierItem; it is only ever made while no watcher is there,
    // so it is the XEmbed kind.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        options.xembedTray = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    return options;
}

TrayIcon::TrayIcon(AppModel& model, TrayMenu& menu, QObject* parent)
    : TrayIcon(model, menu, Options::standard(), parent)
{
}

TrayIcon::TrayIcon(AppModel& model, TrayMenu& menu, Options options, QObject* parent)
    : QObject(parent), m_model(model), m_options(std::move(options)), m_trayMenu(&menu),
      m_menu(std::make_unique<QMenu>())
{
    menu.attach(m_menu.get());

    m_item = new StatusNotifierItem(m_menu.get(), this);
    m_item->activated = [this] {
        if (m_trayMenu && m_trayMenu->open)
            m_trayMenu->open();
    };
    // Hosts that cannot draw the exported menu ask for ours at a point.
    m_item->contextMenu = [this](int x, int y) { m_menu->popup(QPoint(x, y)); };

    refresh();

    // Announcements come before the model changes: the queued refresh, one per
    // burst, sees the new values.
    QObject::connect(&model, &AppModel::aboutToChange, this, [this] {
        if (m_pending)
            return;
        m_pending = true;
        QMetaObject::invokeMethod(this, &TrayIcon::refresh, Qt::QueuedConnection);
    });

    m_xembedPoll.setInterval(m_options.xembedPollMs);
    QObject::connect(&m_xembedPoll, &QTimer::timeout, this, &TrayIcon::lookForXEmbed);

    QDBusConnection& bus = m_options.bus;
    if (bus.isConnected() && m_item->publish(bus)) {
        m_watcher = new QDBusServiceWatcher(StatusNotifierItem::watcherService, bus,
                                            QDBusServiceWatcher::WatchForOwnerChange, this);
        // A new owner is a new watcher (a panel restarted): it knows nothing of us.
        QObject::connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                         [this](const QString&, const QString&, const QString& owner) {
                             if (owner.isEmpty()) {
                                 if (m_host == Host::statusNotifier)
                                     setHost(Host::none);
                                 lookForXEmbed();
                             } else {
                                 offerToWatcher();
                             }
                         });
        if (bus.interface() &&
            bus.interface()->isServiceRegistered(StatusNotifierItem::watcherService)) {
            offerToWatcher();
            return;
        }
    }
    lookForXEmbed();
}

// The icons go first: they must not point at a deleted menu.
TrayIcon::~TrayIcon()
{
    delete m_xembed;
    m_xembed = nullptr;
    delete m_item;
    m_item = nullptr;
}

void TrayIcon::offerToWatcher()
{
    // Taken at once, so start-up knows a tray is there; a refusal undoes it.
    if (m_host == Host::xembed)
        dropXEmbed();
    m_xembedPoll.stop();
    setHost(Host::statusNotifier);
    const QPointer<TrayIcon> self(this);
    m_item->offer([self](bool taken) {
        if (!self || taken || self->m_host != Host::statusNotifier)
            return;
        self->setHost(Host::none);
        self->lookForXEmbed();
    });
}

void TrayIcon::lookForXEmbed()
{
    if (m_host == Host::statusNotifier || !m_options.xembedTray)
        return;
    const bool there = m_options.xembedTray();
    if (there && m_host == Host::none)
        showXEmbed();
    else if (!there && m_host == Host::xembed)
        dropXEmbed();
    if (!m_xembedPoll.isActive())
        m_xembedPoll.start();
}

void TrayIcon::setHost(Host host)
{
    if (m_host == host)
        return;
    m_host = host;
    switch (host) {
    case Host::statusNotifier:
        Diagnostics::log(QStringLiteral("tray appeared: StatusNotifier"));
        break;
    case Host::xembed:
        Diagnostics::log(QStringLiteral("tray appeared: XEmbed"));
        break;
    case Host::none:
        Diagnostics::log(QStringLiteral("tray went away"));
        break;
    }
    Q_EMIT hostChanged(host);
}

void TrayIcon::showXEmbed()
{
    if (!m_xembed) {
        m_xembed = new QSystemTrayIcon(this);
        m_xembed->setContextMenu(m_menu.get());
        // A left click on a tray icon opens the window on Linux desktops.
        QObject::connect(m_xembed, &QSystemTrayIcon::activated, this,
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             if (reason == QSystemTrayIcon::Trigger && m_trayMenu &&
                                 m_trayMenu->open)
                                 m_trayMenu->open();
                         });
    }
    if (m_shown) {
        m_xembed->setIcon(Mark::image(m_shown->first, 18));
        m_xembed->setToolTip(m_shown->second);
    }
    m_xembed->show();
    setHost(Host::xembed);
}

void TrayIcon::dropXEmbed()
{
    delete m_xembed;
    m_xembed = nullptr;
    if (m_host == Host::xembed)
        setHost(Host::none);
}

void TrayIcon::refresh()
{
    m_pending = false;
    ++m_refreshes;
    Shown now{m_model.colour(), m_model.tooltip()};
    if (m_shown == now)
        return;
    m_shown = std::move(now);
    paint();
    ++m_updates;
}

void TrayIcon::paint()
{
    const auto& [colour, tooltip] = *m_shown;
    QList<QImage> images;
    for (const int size : iconSizes)
        images.append(Mark::render(colour, size, 1.0));
    m_item->setIcon(images);
    m_item->setToolTip(tooltip);
    if (m_xembed) {
        m_xembed->setIcon(Mark::image(colour, 18));
        m_xembed->setToolTip(tooltip);
    }
}

} // namespace corvane
