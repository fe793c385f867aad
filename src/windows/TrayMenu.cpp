#include "windows/TrayMenu.h"

#include "app/AppModel.h"
#include "language/Language.h"
#include "views/Mark.h"

#include <QCoreApplication>
#include <QMenu>
#include <QThread>

namespace corvane {

ClosureMenuItem::ClosureMenuItem(const QString& title, std::function<void()> run, QObject* parent)
    : QAction(title, parent), m_run(std::move(run))
{
    QObject::connect(this, &QAction::triggered, this, [this] {
        if (!m_run)
            return;
        // Menus belong to the main thread; a trigger from elsewhere is handed over.
        QCoreApplication* app = QCoreApplication::instance();
        if (app && QThread::currentThread() != app->thread())
            QMetaObject::invokeMethod(app, m_run, Qt::QueuedConnection);
        else
            m_run();
    });
}

TrayMenu::TrayMenu(AppModel& model, QObject* parent) : QObject(parent), m_model(model) {}

void TrayMenu::attach(QMenu* menu)
{
    if (!menu)
        return;
    QObject::connect(menu, &QMenu::aboutToShow, this, [this, menu] { rebuild(menu); });
}

void TrayMenu::setWindowMenu(QMenu* menu)
{
    m_windowMenu = menu;
}

void TrayMenu::rebuild(QMenu* menu)
{
    if (!menu)
        return;
    // Like QMenu::clear(), but an item may be the one whose callback led here.
    const QList<QAction*> old = menu->actions();
    for (QAction* action : old) {
        menu->removeAction(action);
        if (action->parent() == menu)
            action->deleteLater();
    }
    for (QMenu* submenu : menu->findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
        submenu->deleteLater();
    const bool window = m_windowMenu && m_windowMenu == menu;
    // The items call back through a weak handle: a menu may outlive this object.
    const QPointer<TrayMenu> self(this);
    const auto add = [&](const QString& title, std::function<void(TrayMenu&)> run) {
        auto* item = new ClosureMenuItem(
            title,
            [self, run = std::move(run)] {
                if (self)
                    run(*self);
            },
            menu);
        menu->addAction(item);
        return item;
    };

    if (!window) {
        add(Language::say(QStringLiteral("Open")), [](TrayMenu& t) { t.open(); });
        addTunnels(menu);
    }
    add(Language::say(QStringLiteral("Restart")), [](TrayMenu& t) { t.m_model.restart(); });

    // The row read now is the one chosen, whatever the controller says later.
    const UpdateRow row = updateRow();
    add(row.label(), [row](TrayMenu& t) { t.choose(row); })->setEnabled(row.enabled());

    if (!window) {
        menu->addSeparator();
        add(Language::say(QStringLiteral("Exit")), [](TrayMenu& t) { t.exit(); });
    }
}

void TrayMenu::addTunnels(QMenu* menu)
{
    QList<Entry> tunnels;
    for (const Entry& e : m_model.entries()) {
        if (e.isComplete())
            tunnels.append(e);
    }
    if (tunnels.isEmpty())
        return;
    menu->addSeparator();
    QMenu* into = menu;
    if (tunnels.size() > inlineTunnels) {
        // A long list would push the menu's own items off the screen.
        into = new QMenu(Language::say(QStringLiteral("Tunnels")), menu);
        menu->addMenu(into);
    }
    const QPointer<TrayMenu> self(this);
    for (const Entry& e : tunnels) {
        const TunnelState state = m_model.state(e.id);
        // As in the list: the server, then the ports kept left to right.
        const QString title =
            e.server + QStringLiteral(" \u00b7 ") + QChar(0x2066) + e.portsLine() + QChar(0x2069);
        const QUuid id = e.id;
        auto* item = new ClosureMenuItem(
            title,
            [self, id] {
                if (!self)
                    return;
                // Meant to be up unless it is off, as the model counts it.
                if (self->m_model.state(id).is(TunnelState::Case::off))
                    self->m_model.connectTunnel(id);
                else
                    self->m_model.disconnectTunnel(id);
            },
            into);
        item->setIcon(Mark::image(colourOf({state}), 16));
        item->setCheckable(true);
        item->setChecked(!state.is(TunnelState::Case::off));
        into->addAction(item);
    }
    menu->addSeparator();
}

} // namespace corvane
