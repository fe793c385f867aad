#pragma once

#include <QList>
#include <QPointer>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace corvane {

// The application's menu bar: "Corvane" (Quit), Edit and Window, with the
// Ctrl key equivalents. On Linux the bar itself is never shown (the window
// has its own title row); its Quit and Minimize keys work through the main
// window, while Close (Ctrl+W) is the window's own and the Edit keys are the
// text fields' own, so no key is claimed twice.
class MainMenu {
public:
    struct Actions {
        std::function<void()> quit;
        std::function<void()> close;
        std::function<void()> minimize;
    };

    // Titles in the current interface language.
    explicit MainMenu(Actions actions);
    ~MainMenu();

    QMenuBar* bar() const { return m_bar.get(); }
    // The three top-level menus, in order.
    QList<QMenu*> menus() const;
    QAction* quitAction() const { return m_quit; }
    QAction* closeAction() const { return m_close; }
    QAction* minimizeAction() const { return m_minimize; }

    // Makes the keys nobody else handles work while `window` is active
    // (null: nowhere).
    void install(QWidget* window);

private:
    std::unique_ptr<QMenuBar> m_bar;
    QAction* m_quit = nullptr;
    QAction* m_close = nullptr;
    QAction* m_minimize = nullptr;
    QPointer<QWidget> m_window;
};

} // namespace corvane
