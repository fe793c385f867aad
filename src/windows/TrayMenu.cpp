#include "windows/TrayMenu.h"

#include "app/AppModel.h"
#include "language/Language.h"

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

    if (!window)
        add(Language::say(QStringLiteral("Open")), [](TrayMenu& t) { t.open(); });
    add(Language::say(QStringLiteral("Restart")), [](TrayMenu& t) { t.m_model.restart(); });

    // The row read now is the one chosen, whatever the controller says later.
    const UpdateRow row = updateRow();
    add(row.label(), [row](TrayMenu& t) { t.choose(row); })->setEnabled(row.enabled());

    if (!window) {
        menu->addSeparator();
        add(Language::say(QStringLiteral("Exit")), [](TrayMenu& t) { t.exit(); });
    }
}

} // namespace corvane
