/*
 * Builds the menu bar with its actions and puts the two shortcuts that need it onto a window. The
 * bar owns the menus and actions, and the class keeps plain pointers to three of them. An action's
 * shortcut context decides whether its key works or is only displayed, and install() moves Quit
 * and Minimize from one window to another.
 */
#include "shell/MainMenu.h"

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

QAction* addItem(QMenu* menu, const char* title, const QKeySequence& keys,
                 Qt::ShortcutContext context, std::function<void()> run)
{
    QAction* a = menu->addAction(say(title));
    a->setShortcut(keys);
    a->setShortcutContext(context);
    // The menu is the connection's context, so the callback is dropped along with it. An empty
    // function is allowed and makes the item do nothing.
    QObject::connect(a, &QAction::triggered, menu, [run = std::move(run)] {
        if (run)
            run();
    });
    return a;
}

// The Edit items act on whatever has the focus, as the text fields'
// own context menus do.
void onFocus(const char* slot)
{
    // The slot is looked up by name at run time. With no focus, or a focused widget that has no
    // such slot, nothing is carried out.
    if (QWidget* focus = QApplication::focusWidget())
        QMetaObject::invokeMethod(focus, slot);
}

} // namespace

MainMenu::MainMenu(Actions actions) : m_bar(std::make_unique<QMenuBar>())
{
    // Each menu hangs under its own untitled top-level item.
    QMenu* app = m_bar->addMenu(QStringLiteral("Corvane"));
    // Works in whichever of the application's windows is active, once the action is attached to
    // one.
    m_quit = addItem(app, "Quit Corvane", QKeySequence(Qt::CTRL | Qt::Key_Q),
                     Qt::ApplicationShortcut, actions.quit);

    QMenu* edit = m_bar->addMenu(say("Edit"));
    // An entry with a null title stands for a separator.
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
        // Shown as a hint only: the focused field handles the key itself.
        addItem(edit, item.title, item.keys, Qt::WidgetShortcut,
                [slot = item.slot] { onFocus(slot); });
    }

    QMenu* window = m_bar->addMenu(say("Window"));
    // Ctrl+W is the window's own key; here it is only shown.
    m_close = addItem(window, "Close", QKeySequence(Qt::CTRL | Qt::Key_W), Qt::WidgetShortcut,
                      actions.close);
    // Fires only while the window it was added to is active.
    m_minimize = addItem(window, "Minimize", QKeySequence(Qt::CTRL | Qt::Key_M),
                         Qt::WindowShortcut, actions.minimize);
}

MainMenu::~MainMenu()
{
    // The guarded pointer is null if the window went first, so a deleted window is not touched.
    install(nullptr);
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

void MainMenu::install(QWidget* window)
{
    // Old window first: installing on the same window again leaves each action there once.
    if (m_window) {
        m_window->removeAction(m_quit);
        m_window->removeAction(m_minimize);
    }
    m_window = window;
    // Close and the Edit actions are left out, so that their keys stay with the window and the
    // text fields.
    if (window)
        window->addActions({m_quit, m_minimize});
}

} // namespace corvane
