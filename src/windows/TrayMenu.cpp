#include "windows/TrayMenu.h"

#include "app/AppModel.h"
#include "language/Language.h"
#include "views/Mark.h"

#include <QCoreApplication>
#include <QHash>
#include <QMenu>
#include <QThread>
#include <QUuid>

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

// The actions of one attached menu. They are the menu's children, so they go
// with it; the tunnel lines are keyed by entry so each keeps its action.
struct TrayMenu::Lines {
    QPointer<QMenu> menu;
    bool window = false;
    ClosureMenuItem* open = nullptr;
    ClosureMenuItem* importForwards = nullptr;
    QAction* importSeparator = nullptr;
    QAction* tunnelsStart = nullptr;
    QAction* tunnelsEnd = nullptr;
    QMenu* tunnels = nullptr;
    QHash<QUuid, ClosureMenuItem*> tunnelItems;
    ClosureMenuItem* restart = nullptr;
    ClosureMenuItem* update = nullptr;
    // The row the update line shows now is the one chosen, whatever the
    // controller says by the time the callback runs.
    std::shared_ptr<UpdateRow> shownRow = std::make_shared<UpdateRow>();
    QAction* exitSeparator = nullptr;
    ClosureMenuItem* exit = nullptr;
};

namespace {

QAction* separator(QObject* parent)
{
    auto* a = new QAction(parent);
    a->setSeparator(true);
    return a;
}

// Makes `menu` hold exactly `wanted`, in order, moving only what is out of place.
void arrange(QMenu* menu, const QList<QAction*>& wanted)
{
    if (menu->actions() == wanted)
        return;
    for (QAction* a : menu->actions()) {
        if (!wanted.contains(a))
            menu->removeAction(a);
    }
    for (qsizetype i = 0; i < wanted.size(); ++i) {
        const QList<QAction*> now = menu->actions();
        if (i < now.size() && now.at(i) == wanted.at(i))
            continue;
        menu->insertAction(i < now.size() ? now.at(i) : nullptr, wanted.at(i));
    }
}

QString tunnelTitle(const Entry& e)
{
    // As in the list: the name or server, then the ports kept left to right.
    return e.title() + QStringLiteral(" \u00b7 ") + QChar(0x2066) + e.portsLine() + QChar(0x2069);
}

} // namespace

TrayMenu::TrayMenu(AppModel& model, QObject* parent) : QObject(parent), m_model(model)
{
    QObject::connect(&model, &AppModel::changed, this, &TrayMenu::scheduleRefresh);
    QObject::connect(Language::notifier(), &LanguageNotifier::changed, this,
                     &TrayMenu::scheduleRefresh);
}

TrayMenu::~TrayMenu() = default;

void TrayMenu::attach(QMenu* menu)
{
    if (!menu || linesOf(menu))
        return;
    auto lines = std::make_unique<Lines>();
    lines->menu = menu;
    lines->window = m_windowMenu == menu;
    Lines* raw = lines.get();
    m_menus.push_back(std::move(lines));
    QObject::connect(menu, &QObject::destroyed, this, [this, raw] {
        std::erase_if(m_menus, [raw](const auto& l) { return l.get() == raw; });
    });
    // Hosts that do ask before showing get the freshest states.
    QObject::connect(menu, &QMenu::aboutToShow, this, [this, menu] { rebuild(menu); });
    fill(*raw);
}

void TrayMenu::setWindowMenu(QMenu* menu)
{
    if (Lines* old = linesOf(m_windowMenu); old && old->menu != menu) {
        old->window = false;
        fill(*old);
    }
    m_windowMenu = menu;
    if (Lines* lines = linesOf(menu)) {
        lines->window = true;
        fill(*lines);
    }
}

TrayMenu::Lines* TrayMenu::linesOf(QMenu* menu)
{
    if (!menu)
        return nullptr;
    for (const auto& lines : m_menus) {
        if (lines->menu == menu)
            return lines.get();
    }
    return nullptr;
}

void TrayMenu::rebuild(QMenu* menu)
{
    if (Lines* lines = linesOf(menu))
        fill(*lines);
}

void TrayMenu::scheduleRefresh()
{
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    QMetaObject::invokeMethod(this, &TrayMenu::refresh, Qt::QueuedConnection);
}

void TrayMenu::refresh()
{
    m_refreshPending = false;
    for (const auto& lines : m_menus)
        fill(*lines);
}

void TrayMenu::fill(Lines& lines)
{
    QMenu* menu = lines.menu;
    if (!menu)
        return;
    // The items call back through a weak handle: a menu may outlive this object.
    const QPointer<TrayMenu> self(this);
    const auto item = [&](ClosureMenuItem*& slot, std::function<void(TrayMenu&)> run) {
        if (!slot) {
            slot = new ClosureMenuItem(
                QString(),
                [self, run = std::move(run)] {
                    if (self)
                        run(*self);
                },
                menu);
        }
        return slot;
    };

    QList<QAction*> wanted;
    if (lines.window) {
        item(lines.importForwards, [](TrayMenu& t) {
            t.importForwards();
        })->setText(Language::say(QStringLiteral("Import from SSH configuration\u2026")));
        if (!lines.importSeparator)
            lines.importSeparator = separator(menu);
        wanted << lines.importForwards << lines.importSeparator;
    } else {
        item(lines.open, [](TrayMenu& t) {
            t.open();
        })->setText(Language::say(QStringLiteral("Open")));
        wanted.append(lines.open);
        const QList<QAction*> tunnels = tunnelItems(lines);
        if (!tunnels.isEmpty()) {
            if (!lines.tunnelsStart) {
                lines.tunnelsStart = separator(menu);
                lines.tunnelsEnd = separator(menu);
            }
            wanted.append(lines.tunnelsStart);
            wanted.append(tunnels);
            wanted.append(lines.tunnelsEnd);
        }
    }
    item(lines.restart, [](TrayMenu& t) {
        t.m_model.restart();
    })->setText(Language::say(QStringLiteral("Restart")));
    wanted.append(lines.restart);

    if (const std::optional<UpdateRow> row = updateRow()) {
        const std::shared_ptr<UpdateRow> shown = lines.shownRow;
        *shown = *row;
        item(lines.update, [shown](TrayMenu& t) { t.choose(*shown); });
        lines.update->setText(row->label());
        lines.update->setEnabled(row->enabled());
        wanted.append(lines.update);
    }

    if (!lines.exitSeparator)
        lines.exitSeparator = separator(menu);
    wanted.append(lines.exitSeparator);
    item(lines.exit, [](TrayMenu& t) { t.exit(); })
        ->setText(
            Language::say(lines.window ? QStringLiteral("Quit Corvane") : QStringLiteral("Exit")));
    wanted.append(lines.exit);

    arrange(menu, wanted);
}

QList<QAction*> TrayMenu::tunnelItems(Lines& lines)
{
    QList<Entry> tunnels;
    for (const Entry& e : m_model.entries()) {
        if (e.isComplete())
            tunnels.append(e);
    }
    // Lines of entries that are gone, or no longer complete, go.
    for (auto it = lines.tunnelItems.begin(); it != lines.tunnelItems.end();) {
        const QUuid id = it.key();
        if (std::any_of(tunnels.cbegin(), tunnels.cend(),
                        [&id](const Entry& e) { return e.id == id; })) {
            ++it;
            continue;
        }
        ClosureMenuItem* gone = it.value();
        it = lines.tunnelItems.erase(it);
        lines.menu->removeAction(gone);
        if (lines.tunnels)
            lines.tunnels->removeAction(gone);
        // It may be the very item whose callback led here.
        gone->deleteLater();
    }

    QList<QAction*> items;
    const QPointer<TrayMenu> self(this);
    for (const Entry& e : tunnels) {
        ClosureMenuItem*& a = lines.tunnelItems[e.id];
        if (!a) {
            const QUuid id = e.id;
            a = new ClosureMenuItem(
                QString(),
                [self, id] {
                    if (!self)
                        return;
                    // Meant to be up unless it is off, as the model counts it.
                    if (self->m_model.state(id).is(TunnelState::Case::off))
                        self->m_model.connectTunnel(id);
                    else
                        self->m_model.disconnectTunnel(id);
                },
                lines.menu);
            a->setCheckable(true);
        }
        const TunnelState state = m_model.state(e.id);
        a->setText(tunnelTitle(e));
        const int colour = int(colourOf({state}));
        if (a->data() != QVariant(colour)) {
            a->setIcon(Mark::image(StateColour(colour), 16));
            a->setData(colour);
        }
        a->setChecked(!state.is(TunnelState::Case::off));
        items.append(a);
    }

    if (items.size() <= inlineTunnels) {
        if (lines.tunnels)
            arrange(lines.tunnels, {});
        return items;
    }
    // A long list would push the menu's own items off the screen.
    if (!lines.tunnels)
        lines.tunnels = new QMenu(lines.menu);
    lines.tunnels->setTitle(Language::say(QStringLiteral("Tunnels")));
    arrange(lines.tunnels, items);
    return {lines.tunnels->menuAction()};
}

} // namespace corvane
