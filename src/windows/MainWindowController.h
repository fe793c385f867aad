#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWindow>
#include <memory>
#include <optional>

class QMenu;
class QShortcut;
class QWidget;

namespace corvane {

class LoginQuestions;

class AppModel;
class CloseButton;
class MainView;
class MenuButton;
class TitleMark;
class TrayMenu;

// The one main window: frameless, with its own title row (mark, the caller's
// slot view, the menu button and the close button) above the main view.
// Closing only hides it, so it keeps its state for the next show().
class MainWindowController : public QObject {
    Q_OBJECT
public:
    MainWindowController(AppModel& model, QWidget* slot, TrayMenu& menu, QObject* parent = nullptr);
    ~MainWindowController() override;

    static constexpr QSize initialSize{860, 540};
    static constexpr QSize minimumSize{720, 440};
    static constexpr int titleHeight = 28;
    // How far in from the window's border a press resizes instead.
    static constexpr int edgeWidth = 4;
    // The QSettings key of the remembered frame.
    static constexpr const char* frameKey = "Corvane.main";

    // Shows, raises and activates the window.
    void show();
    void hide();

    QWidget* window() const;
    QWidget* titleRow() const;
    TitleMark* titleMark() const { return m_mark; }
    CloseButton* closeButton() const { return m_closeButton; }
    MenuButton* menuButton() const { return m_menuButton; }
    MainView* mainView() const { return m_mainView; }
    LoginQuestions* loginQuestions() const { return m_questions; }
    QWidget* slot() const { return m_slot; }
    // The Menu key and Shift+F10.
    const QList<QShortcut*>& menuKeys() const { return m_menuKeys; }

    // The window edges a press at `pos` (window coordinates) would drag.
    static Qt::Edges edgesAt(const QSize& size, const QPoint& pos);
    static Qt::CursorShape cursorFor(Qt::Edges edges);
    // `start` with `edges` moved by `delta`, never below `minimum`; the
    // opposite edges stay put.
    static QRect resized(const QRect& start, Qt::Edges edges, const QPoint& delta,
                         const QSize& minimum);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Window;
    class TitleRow;

    void restoreFrame();
    void saveFrame();
    void followLanguage();
    void watchWindowHandle();
    bool isTitleArea(const QPoint& pos) const;

    AppModel& m_model;
    std::unique_ptr<Window> m_window;
    TitleRow* m_titleRow;
    TitleMark* m_mark;
    QWidget* m_slot;
    MenuButton* m_menuButton;
    CloseButton* m_closeButton;
    MainView* m_mainView;
    LoginQuestions* m_questions;
    QList<QShortcut*> m_menuKeys;
    QPointer<QWindow> m_watched;
    bool m_edgeCursor = false;

    // A move or resize done by hand where the window system cannot do one.
    struct Drag {
        Qt::Edges edges; // none: a move
        QPoint pressGlobal;
        QRect startFrame;
    };
    std::optional<Drag> m_drag;
};

} // namespace corvane
