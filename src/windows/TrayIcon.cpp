#include "windows/TrayIcon.h"

#include "app/AppModel.h"
#include "views/Mark.h"
#include "windows/TrayMenu.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace corvane {

TrayIcon::TrayIcon(AppModel& model, TrayMenu& menu, QObject* parent)
    : QObject(parent), m_model(model), m_trayMenu(&menu), m_menu(std::make_unique<QMenu>()),
      m_item(new QSystemTrayIcon(this))
{
    menu.attach(m_menu.get());
    m_item->setContextMenu(m_menu.get());
    refresh();

    // Announcements come before the model changes: the queued refresh, one per
    // burst, sees the new values.
    QObject::connect(&model, &AppModel::aboutToChange, this, [this] {
        if (m_pending)
            return;
        m_pending = true;
        QMetaObject::invokeMethod(this, &TrayIcon::refresh, Qt::QueuedConnection);
    });

    // A left click on a tray icon opens the window on Linux desktops.
    QObject::connect(m_item, &QSystemTrayIcon::activated, this,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger && m_trayMenu && m_trayMenu->open)
                             m_trayMenu->open();
                     });
    m_item->show();
}

// The icon goes first: it must not point at a deleted menu.
TrayIcon::~TrayIcon()
{
    delete m_item;
    m_item = nullptr;
}

void TrayIcon::refresh()
{
    m_pending = false;
    ++m_refreshes;
    Shown now{m_model.colour(), m_model.tooltip()};
    if (m_shown == now)
        return;
    m_item->setIcon(Mark::image(now.first, 18));
    m_item->setToolTip(now.second);
    m_shown = std::move(now);
    ++m_updates;
}

} // namespace corvane
