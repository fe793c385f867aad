/*
 * Builds the frameless main window, a title row above the main view, and does by hand what a
 * native frame would do: moving, resizing and edge cursors. The nested window reports when it is
 * shown, hidden, moved or resized, and the controller then saves the geometry or looks up the
 * native handle. Mouse events of that handle pass through eventFilter() before the widgets see
 * them. A press there starts a system move or resize or, if the platform declines, a drag that
 * later mouse moves carry on.
 */
#include "windows/MainWindowController.h"

#include "app/AppModel.h"
#include "language/Language.h"
#include "views/Accessibility.h"
#include "views/EntryDetail.h"
#include "views/EntryList.h"
#include "views/MainView.h"
#include "views/Theme.h"
#include "views/TitleMark.h"
#include "windows/LoginQuestions.h"
#include "windows/TitleButton.h"
#include "windows/TitleRowPart.h"
#include "windows/TrayMenu.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QStyle>
#include <QVBoxLayout>

namespace corvane {

// The top-level widget: its close only hides it, and every change of its
// frame is remembered.
class MainWindowController::Window : public QWidget {
public:
    explicit Window(MainWindowController& owner)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), m_owner(owner)
    {
        // A window to screen readers, not the filler a plain widget is.
        accessibility::setRole(this, QAccessible::Window);
    }

    // Called by the controller's destructor. The window is destroyed after that body has run, and
    // its events must no longer reach m_owner by then.
    void detach() { m_attached = false; }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // Ignoring the event refuses the close, so the same window can be shown again; hide() then
        // leads to hideEvent(), which saves the frame.
        event->ignore();
        hide();
    }
    void showEvent(QShowEvent* event) override
    {
        QWidget::showEvent(event);
        // The native handle exists once the window is shown and may differ from the last one, so
        // it is looked up at each show.
        if (m_attached)
            m_owner.watchWindowHandle();
    }
    void hideEvent(QHideEvent* event) override
    {
        QWidget::hideEvent(event);
        if (m_attached)
            m_owner.saveFrame();
    }
    void moveEvent(QMoveEvent* event) override
    {
        QWidget::moveEvent(event);
        // The visibility test keeps the sizes and positions set during construction from
        // overwriting the saved frame.
        if (m_attached && isVisible())
            m_owner.saveFrame();
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        if (m_attached && isVisible())
            m_owner.saveFrame();
    }

private:
    MainWindowController& m_owner;
    bool m_attached = true;
};

// The title row places its items by hand, the way the title bar's
// constraints put them: mark on the left, slot, menu and close on the right;
// all mirrored in a right-to-left language.
class MainWindowController::TitleRow : public QWidget {
public:
    TitleRow(QWidget* mark, QWidget* slot, QWidget* menu, QWidget* close, QWidget* parent)
        : QWidget(parent), m_mark(mark), m_slot(slot), m_menu(menu), m_close(close)
    {
        // The mark is decoration; the tree holds the buttons and the slot.
        accessibility::setRole(this, QAccessible::ToolBar);
        accessibility::setDecorative(m_mark);
        setFixedHeight(titleHeight);
        // The row becomes the parent, and so the owner, of all four widgets, including a slot
        // handed in from outside.
        for (QWidget* w : {m_mark, m_slot, m_menu, m_close})
            w->setParent(this);
        m_slot->setFixedSize(32, titleHeight);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        place();
    }
    void changeEvent(QEvent* event) override
    {
        QWidget::changeEvent(event);
        // A new direction does not change the size, so no resize event would place the items
        // again.
        if (event->type() == QEvent::LayoutDirectionChange)
            place();
    }

private:
    // Works from the right edge inwards in left-to-right coordinates. In a row 400 wide with
    // buttons 28 wide, close goes to 400 - 8 - 28 = 364, menu to 364 - 2 - 28 = 334 and the slot
    // to 334 - 2 - 32 = 300. visualRect() mirrors each result for right-to-left, which puts close
    // at 8.
    void place()
    {
        const int mid = height() / 2;
        auto put = [this](QWidget* w, int x, int y) {
            w->setGeometry(
                QStyle::visualRect(layoutDirection(), rect(), QRect(QPoint(x, y), w->size())));
        };
        auto centred = [&put, mid](QWidget* w, int x) { put(w, x, mid - w->height() / 2); };
        centred(m_mark, 12);
        const int closeLeft = width() - 8 - m_close->width();
        centred(m_close, closeLeft);
        const int menuLeft = closeLeft - 2 - m_menu->width();
        centred(m_menu, menuLeft);
        put(m_slot, menuLeft - 2 - m_slot->width(), 0);
    }

private:
    QWidget* m_mark;
    QWidget* m_slot;
    QWidget* m_menu;
    QWidget* m_close;
};

MainWindowController::MainWindowController(AppModel& model, QWidget* slot, TrayMenu& menu,
                                           QObject* parent)
    : QObject(parent), m_model(model), m_window(std::make_unique<Window>(*this)), m_slot(slot)
{
    QWidget* w = m_window.get();
    w->setWindowTitle(QStringLiteral("Corvane"));
    w->setPalette(MainView::darkPalette());
    w->setAutoFillBackground(true);
    w->setMinimumSize(minimumSize);
    w->resize(initialSize);

    m_mark = new TitleMark(m_model);
    m_mark->setFixedSize(TitleMark::side, TitleMark::side);

    auto* dropdown = new QMenu(w);
    dropdown->setPalette(MainView::darkPalette());
    menu.setWindowMenu(dropdown);
    menu.attach(dropdown);
    m_menuButton = new MenuButton(dropdown);
    m_closeButton = new CloseButton;
    // An empty widget stands in when no slot is given, so the row can place four items without
    // null checks.
    if (!m_slot)
        m_slot = new QWidget;
    m_titleRow = new TitleRow(m_mark, m_slot, m_menuButton, m_closeButton, w);

    m_mainView = new MainView(m_model);
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_titleRow);
    layout->addWidget(m_mainView, 1);

    auto* closeKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), w);
    QObject::connect(closeKey, &QShortcut::activated, this, &MainWindowController::hide);
    // The Menu key and Shift+F10 open the window menu from anywhere in it.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)}) {
        auto* menuKey = new QShortcut(keys, w);
        QObject::connect(menuKey, &QShortcut::activated, this, [this] { m_menuButton->pop(true); });
        m_menuKeys.append(menuKey);
    }

    m_questions = new LoginQuestions(m_model, w, this);

    // After the footer, Tab reaches the title row's buttons, then the list again.
    m_mainView->setFocusTail({m_menuButton, m_closeButton});
    QObject::connect(Language::notifier(), &LanguageNotifier::changed, this,
                     &MainWindowController::followLanguage);
    // The signal comes only with a change, so the current language is applied once by hand.
    followLanguage();

    // Comes after the initial size is set, because that size is the one centred when no saved
    // frame can be used.
    restoreFrame();
}

void MainWindowController::followLanguage()
{
    // The title row mirrors with the rest of the window.
    const Qt::LayoutDirection direction =
        Language::currentInfo().rtl ? Qt::RightToLeft : Qt::LeftToRight;
    // Children without a direction of their own inherit this one, which is how the title row
    // learns that it has to mirror.
    if (m_window->layoutDirection() != direction)
        m_window->setLayoutDirection(direction);
}

MainWindowController::~MainWindowController()
{
    // Saved here because detach() silences the window's own reports. A hidden window saved its
    // frame when it was hidden.
    if (m_window->isVisible())
        saveFrame();
    m_window->detach();
    if (m_watched)
        m_watched->removeEventFilter(this);
}

QWidget* MainWindowController::window() const
{
    return m_window.get();
}

QWidget* MainWindowController::titleRow() const
{
    return m_titleRow;
}

void MainWindowController::show()
{
    // A fresh window starts with the focus on the list.
    if (!m_window->focusWidget())
        m_mainView->list()->rowsView()->setFocus(Qt::OtherFocusReason);
    m_window->show();
    // show() does nothing for a window already on screen; these two bring it in front of others
    // and ask for the focus.
    m_window->raise();
    m_window->activateWindow();
}

void MainWindowController::hide()
{
    m_window->hide();
}

void MainWindowController::restoreFrame()
{
    const QVariant saved = QSettings().value(QLatin1String(frameKey));
    // Data that restoreGeometry() rejects counts as no saved frame and falls through to centring.
    if (saved.isValid() && m_window->restoreGeometry(saved.toByteArray()))
        return;
    if (QScreen* screen = m_window->screen()) {
        // A window of 900 by 600 in an available area of 1920 by 1040 at the origin gets its top
        // left corner at 510, 220.
        QRect frame(QPoint(), m_window->size());
        frame.moveCenter(screen->availableGeometry().center());
        m_window->move(frame.topLeft());
    }
}

void MainWindowController::saveFrame()
{
    QSettings().setValue(QLatin1String(frameKey), m_window->saveGeometry());
}

// Moves the filter from the old handle to the new one. It sits on the QWindow rather than on a
// widget, so presses at the edges arrive even where a child covers them.
void MainWindowController::watchWindowHandle()
{
    QWindow* handle = m_window->windowHandle();
    if (handle == m_watched)
        return;
    if (m_watched)
        m_watched->removeEventFilter(this);
    m_watched = handle;
    if (m_watched)
        m_watched->installEventFilter(this);
}

Qt::Edges MainWindowController::edgesAt(const QSize& size, const QPoint& pos)
{
    // If edgeWidth were 6, a width of 600 would give the left edge for x up to 5 and the right
    // edge from 594. The two axes are tested apart, so a corner yields two edges, while the else
    // branches rule out opposite ones.
    Qt::Edges edges;
    if (pos.x() < edgeWidth)
        edges |= Qt::LeftEdge;
    else if (pos.x() >= size.width() - edgeWidth)
        edges |= Qt::RightEdge;
    if (pos.y() < edgeWidth)
        edges |= Qt::TopEdge;
    else if (pos.y() >= size.height() - edgeWidth)
        edges |= Qt::BottomEdge;
    return edges;
}

Qt::CursorShape MainWindowController::cursorFor(Qt::Edges edges)
{
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
    if (horizontal && vertical) {
        // Top left and bottom right share the diagonal that falls to the right; the other two
        // corners take the rising one.
        const bool falling =
            edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge);
        return falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    }
    if (horizontal)
        return Qt::SizeHorCursor;
    if (vertical)
        return Qt::SizeVerCursor;
    return Qt::ArrowCursor;
}

// Moves only the named edges and stops each at the minimum size, so the opposite side stays put.
// QRect's right() is left + width - 1, hence the ones. A frame from 100 to 499 with a minimum
// width of 300, its left edge pulled by 150, gives min(250, 499 + 1 - 300) = 200, which is exactly
// 300 wide.
QRect MainWindowController::resized(const QRect& start, Qt::Edges edges, const QPoint& delta,
                                    const QSize& minimum)
{
    QRect r = start;
    if (edges & Qt::LeftEdge)
        r.setLeft(std::min(start.left() + delta.x(), start.right() + 1 - minimum.width()));
    if (edges & Qt::RightEdge)
        r.setRight(std::max(start.right() + delta.x(), start.left() + minimum.width() - 1));
    if (edges & Qt::TopEdge)
        r.setTop(std::min(start.top() + delta.y(), start.bottom() + 1 - minimum.height()));
    if (edges & Qt::BottomEdge)
        r.setBottom(std::max(start.bottom() + delta.y(), start.top() + minimum.height() - 1));
    return r;
}

bool MainWindowController::isTitleArea(const QPoint& pos) const
{
    if (pos.y() < 0 || pos.y() >= titleHeight)
        return false;
    // The mark is decoration; the buttons keep their presses, and the slot
    // those it takes.
    QWidget* under = m_window->childAt(pos);
    // The cast gives null both for no child and for a child of another type; the last return tells
    // those apart. A TitleRowPart judges the press in its own coordinates.
    if (const auto* part = dynamic_cast<const TitleRowPart*>(under))
        return !part->takesPressAt(under->mapFrom(m_window.get(), pos));
    return !under || under == m_titleRow || under == m_mark;
}

// Returning true swallows the event; false lets it go on to the widgets.
bool MainWindowController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_watched)
        return false;
    // A maximized or full-screen window has no edges to pull, but a press on its title area still
    // starts a move.
    const bool free = !(m_window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::LeftButton)
            return false;
        const QPoint pos = e->position().toPoint();
        const Qt::Edges edges = free ? edgesAt(m_window->size(), pos) : Qt::Edges();
        // Edges come before the title area, so the topmost strip of the title row resizes instead
        // of moving.
        if (edges) {
            // False means the platform did not take over. m_drag then keeps the edges, the press
            // point and the starting frame for the mouse moves to come; for a plain move its edges
            // are empty.
            if (!m_watched->startSystemResize(edges))
                m_drag = Drag{edges, e->globalPosition().toPoint(), m_window->geometry()};
            return true;
        }
        if (isTitleArea(pos)) {
            if (!m_watched->startSystemMove())
                m_drag = Drag{{}, e->globalPosition().toPoint(), m_window->geometry()};
            return true;
        }
        return false;
    }
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (m_drag) {
            // The button was let go without a release arriving here, so the drag ends instead of
            // following a free pointer.
            if (!(e->buttons() & Qt::LeftButton)) {
                m_drag.reset();
                return false;
            }
            // Measured from the press and not from the last move, in global coordinates because
            // the window itself shifts. After the minimum size has held an edge back, it meets the
            // pointer again on the way out.
            const QPoint delta = e->globalPosition().toPoint() - m_drag->pressGlobal;
            if (m_drag->edges)
                m_window->setGeometry(
                    resized(m_drag->startFrame, m_drag->edges, delta, m_window->minimumSize()));
            else
                m_window->move(m_drag->startFrame.topLeft() + delta);
            return true;
        }
        // A held button belongs to something a widget is doing, so the cursor is left alone.
        if (e->buttons() != Qt::NoButton)
            return false;
        const QPoint pos = e->position().toPoint();
        const Qt::Edges edges = free ? edgesAt(m_window->size(), pos) : Qt::Edges();
        if (edges) {
            m_watched->setCursor(cursorFor(edges));
            m_edgeCursor = true;
        } else if (m_edgeCursor) {
            QWidget* under = m_window->childAt(pos);
            m_watched->setCursor((under ? under : m_window.get())->cursor());
            m_edgeCursor = false;
        }
        return false;
    }
    case QEvent::MouseButtonRelease:
        // Only a release that ends a drag kept here is swallowed; others reach the widgets that
        // took the press.
        if (m_drag && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            m_drag.reset();
            return true;
        }
        return false;
    default:
        return false;
    }
}

} // namespace corvane
