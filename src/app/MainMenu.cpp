/*
 * Builds the menu bar once and ties its items to the callbacks given or to the focused widget. The
 * bar is owned here and need not be shown: a window gets the working shortcuts when it is
 * installed, and gives them back when another takes its place or the menu goes away.
 */
#include "app/MainMenu.h"

#include "language/Language.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QWidget>

namespace corvane {

namespace {

QString say(const char* key)
{
    return Language::say(QString::fromUtf8(key));
}

// The Edit items act on whatever has the focus, as the text fields'
// own context menus do.
void onFocus(const char* slot)
{
    // The slot is looked up by name at run time. Without a focused widget nothing happens, and a
    // widget that has no such slot ignores the call.
    if (QWidget* focus = QApplication::focusWidget())
        QMetaObject::invokeMethod(focus, slot);
}

} // namespace

MainMenu::MainMenu(Actions actions) : m_bar(std::make_unique<QMenuBar>())
{
    // Each menu hangs under its own untitled top-level item.
    QMenu* app = m_bar->addMenu(QStringLiteral("Corvane"));
    m_quit = app->addAction(say("Quit Corvane"));
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_quit->setShortcutContext(Qt::ApplicationShortcut);
    // The callback is copied, because `actions` ends with the constructor. The bar as context ends
    // the connection when it is destroyed.
    QObject::connect(m_quit, &QAction::triggered, m_bar.get(), [run = actions.quit] {
        if (run)
            run();
    });

    QMenu* edit = m_bar->addMenu(say("Edit"));
    // A row without a title stands for the separator. Titles are translation keys, put into the
    // interface language as each item is made.
    const struct {
        const char* title;
        QKeySequence keys;
        const char* slot;
    } editItems[] = {
        {"Undo", QKeySequence(Qt::CTRL | Qt::Key_Z), "undo"},
        {"Redo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), "redo"},
        {nullptr, {}, nullptr},
        {"Cut", QKeySequence(Qt::CTRL | Qt::Key_X), "cut"},
        {"Copy", QKeySequence(Qt::CTRL | Qt::Key_C), "copy"},
        {"Paste", QKeySequence(Qt::CTRL | Qt::Key_V), "paste"},
        {"Select All", QKeySequence(Qt::CTRL | Qt::Key_A), "selectAll"},
    };
    for (const auto& item : editItems) {
        if (!item.title) {
            edit->addSeparator();
            continue;
        }
        QAction* a = edit->addAction(say(item.title));
        a->setShortcut(item.keys);
        // Shown as a hint only: the focused field handles the key itself.
        a->setShortcutContext(Qt::WidgetShortcut);
        QObject::connect(a, &QAction::triggered, m_bar.get(), [slot = item.slot] { onFocus(slot); });
    }

    QMenu* window = m_bar->addMenu(say("Window"));
    m_close = window->addAction(say("Close"));
    m_close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    // install() does not give this action to the window, so as with the Edit items the key is only
    // shown beside the title.
    m_close->setShortcutContext(Qt::WidgetShortcut);
    QObject::connect(m_close, &QAction::triggered, m_bar.get(), [run = actions.close] {
        if (run)
            run();
    });
    m_minimize = window->addAction(say("Minimize"));
    m_minimize->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    m_minimize->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(m_minimize, &QAction::triggered, m_bar.get(), [run = actions.minimize] {
        if (run)
            run();
    });
}

MainMenu::~MainMenu()
{
    if (m_window) {
        m_window->removeAction(m_quit);
        m_window->removeAction(m_minimize);
    }
}

QList<QMenu*> MainMenu::menus() const
{
    QList<QMenu*> out;
    for (QAction* top : m_bar->actions()) {
        if (top->menu())
            out.append(top->menu());
    }
    return out;
}

// An action's shortcut works only through a widget that holds the action, hence the adding here.
// The old window is cleared first, or it would keep both shortcuts. Null just detaches.
void MainMenu::install(QWidget* window)
{
    if (m_window) {
        m_window->removeAction(m_quit);
        m_window->removeAction(m_minimize);
    }
    m_window = window;
    if (!window)
        return;
    window->addAction(m_quit);
    window->addAction(m_minimize);
}

} // namespace corvane
