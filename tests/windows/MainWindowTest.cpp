// The main window: its size limits, its own title row, closing that only
// hides, hover looks of the title buttons, the remembered frame, and the
// window from the keyboard, to a screen reader and in right-to-left languages.
#include "views/Button.h"
#include "views/EntryDetail.h"
#include "views/EntryList.h"
#include "views/EntryRow.h"
#include "views/FocusRing.h"
#include "views/Footer.h"
#include "views/InputField.h"
#include "views/KeySection.h"
#include "views/LanguageChooser.h"
#include "views/MainView.h"
#include "views/Theme.h"
#include "views/TitleMark.h"
#include "views/ViewTest.h"
#include "windows/MainWindowController.h"
#include "windows/TitleButton.h"
#include "windows/TrayMenu.h"

#include <QAccessible>
#include <QCheckBox>
#include <QEnterEvent>
#include <QMenu>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <functional>

using namespace corvane;
using namespace corvane::test;

namespace {

// Close to `expected` in every channel: edges of antialiased drawing may be
// off by a step or two.
::testing::AssertionResult near(const QColor& actual, const QColor& expected)
{
    // The largest difference of the three channels decides. Against (32, 32, 32) the colour (34,
    // 31, 32) differs by 2 and passes, while (36, 32, 32) differs by 4 and fails. Alpha is not
    // compared.
    const int d = std::max({std::abs(actual.red() - expected.red()),
                            std::abs(actual.green() - expected.green()),
                            std::abs(actual.blue() - expected.blue())});
    if (d <= 3)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "colour " << actual.name().toStdString()
                                         << ", expected " << expected.name().toStdString();
}

// Gives each test a model with one complete, selected entry and a tray menu, from which it makes
// its window controllers: makeController for one not yet shown, shown for one on the screen.
// Several can exist in turn, which the test of the remembered frame uses. Geometry, pixels and
// focus are then read from the real widgets.
class MainWindowTest : public ViewTest {
protected:
    void SetUp() override
    {
        ViewTest::SetUp();
        // Before any controller exists, because a controller takes its window's frame from the
        // settings when it is made.
        useOwnSettings();
        entry = complete();
        make({entry});
        model->setSelection(entry.id);
        tray = std::make_unique<TrayMenu>(*model);
    }
    void TearDown() override
    {
        // The controllers were built on both the tray menu and the model, so they go first, then
        // the menu, then the model with the base class.
        controllers.clear();
        tray.reset();
        ViewTest::TearDown();
    }

    MainWindowController& makeController()
    {
        // A plain widget in the place of the real slot. It is created without a parent; the
        // controller puts it into the title row, whose child it then is.
        auto* slot = new QWidget;
        slot->setObjectName(QStringLiteral("slot"));
        controllers.push_back(std::make_unique<MainWindowController>(*model, slot, *tray));
        // Stays valid when the vector grows, since the vector holds pointers and not the
        // controllers themselves.
        return *controllers.back();
    }

    MainWindowController& shown()
    {
        MainWindowController& c = makeController();
        c.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(c.window()));
        return c;
    }

    static QColor pixelAt(QWidget* widget, const QPoint& pos)
    {
        // Grabs the whole window, so the pixel is what the user sees, including what shines
        // through from behind the widget. The position is mapped from widget to window
        // coordinates, which match image pixels at a device pixel ratio of 1.
        const QImage image = widget->window()->grab().toImage();
        return image.pixelColor(widget->mapTo(widget->window(), pos));
    }

    Entry entry;
    std::unique_ptr<TrayMenu> tray;
    std::vector<std::unique_ptr<MainWindowController>> controllers;
};

TEST_F(MainWindowTest, opensAt860By540AndNeverGetsSmallerThan720By440)
{
    MainWindowController& c = shown();
    QWidget* w = c.window();
    EXPECT_EQ(w->size(), QSize(860, 540));
    EXPECT_EQ(w->minimumSize(), QSize(720, 440));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Corvane"));
    EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
    // The middle of the upper edge, in the title row and clear of the mark and the buttons.
    EXPECT_EQ(pixelAt(w, QPoint(w->width() / 2, 2)), QColor(32, 32, 32));
    ViewTest::screenshot(*w, QStringLiteral("window"));

    // Both sides are below the minimum, so the window ends at exactly 720 by 440; the larger size
    // after it is taken as it is.
    w->resize(500, 300);
    EXPECT_EQ(w->size(), QSize(720, 440));
    w->resize(1000, 700);
    EXPECT_EQ(w->size(), QSize(1000, 700));
}

TEST_F(MainWindowTest, theTitleRowHoldsMarkSlotMenuAndCloseAtTheirPlaces)
{
    MainWindowController& c = shown();
    // The size at opening, the smallest one and an odd width, so that a position fixed for one
    // width would show.
    for (const QSize& size : {QSize(860, 540), QSize(720, 440), QSize(1111, 600)}) {
        SCOPED_TRACE(size.width());
        c.window()->resize(size);
        // Lets the layout place the children for the new size before their geometry is read.
        QApplication::processEvents();
        const int width = c.window()->width();
        const QRect row = c.titleRow()->geometry();
        EXPECT_EQ(row, QRect(0, 0, width, 28));
        EXPECT_EQ(c.mainView()->geometry(), QRect(0, 28, width, size.height() - 28));

        const QRect mark = c.titleMark()->geometry();
        EXPECT_EQ(mark, QRect(12, (28 - TitleMark::side) / 2, TitleMark::side, TitleMark::side));
        const QRect close = c.closeButton()->geometry();
        const QRect menu = c.menuButton()->geometry();
        const QRect slot = c.slot()->geometry();
        for (const QRect& button : {close, menu}) {
            EXPECT_EQ(button.size(), QSize(26, 20));
            // A height of 20 in a row of 28 leaves (28 - 20) / 2 = 4 above and below.
            EXPECT_EQ(button.top(), 4) << "centred in the row";
        }
        // Measured from the right end inwards. At a width of 860, close ends at 852 and starts at
        // 826, menu ends at 824 and starts at 798, and the slot ends at 796 and starts at 764. The
        // sum of x and width is used because QRect::right() is one less.
        EXPECT_EQ(close.x() + close.width(), width - 8);
        EXPECT_EQ(menu.x() + menu.width(), close.x() - 2);
        EXPECT_EQ(slot.x() + slot.width(), menu.x() - 2);
        EXPECT_EQ(slot.size(), QSize(32, 28));
        EXPECT_EQ(slot.top(), 0);
        // The widget made without a parent in makeController now belongs to the row.
        EXPECT_EQ(c.slot()->parentWidget(), c.titleRow());
        EXPECT_TRUE(c.slot()->isVisible());
    }
}

TEST_F(MainWindowTest, everyWayOfClosingHidesTheSameWindowWhichShowBringsBack)
{
    // The last way expects close() to return false: the window refuses the close event and hides
    // instead, so it is not closed in Qt's sense.
    const std::vector<std::pair<const char*, std::function<void(MainWindowController&)>>> ways = {
        {"close button",
         [](MainWindowController& c) { QTest::mouseClick(c.closeButton(), Qt::LeftButton); }},
        {"Ctrl+W",
         [](MainWindowController& c) {
             QTest::keyClick(c.window(), Qt::Key_W, Qt::ControlModifier);
         }},
        {"close request", [](MainWindowController& c) { EXPECT_FALSE(c.window()->close()); }},
    };
    MainWindowController& c = shown();
    QWidget* const window = c.window();
    MainView* const view = c.mainView();
    // Becomes null if the editor is deleted. A replacement would thus fail the comparison in the
    // loop, even if it were allocated at the same address.
    QPointer<EntryDetail> detail = view->detail();
    ASSERT_NE(detail, nullptr);
    for (const auto& [name, close] : ways) {
        SCOPED_TRACE(name);
        // Key shortcuts work only in the active window, so Ctrl+W needs this after each time the
        // window was hidden.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        close(c);
        QApplication::processEvents();
        EXPECT_FALSE(window->isVisible());

        c.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        EXPECT_EQ(c.window(), window);
        EXPECT_EQ(c.mainView(), view);
        EXPECT_EQ(view->detail(), detail) << "the editor kept its state";
        EXPECT_EQ(view->list()->rows().size(), 1);
        EXPECT_TRUE(window->isVisible());
    }
}

TEST_F(MainWindowTest, accessibleNamesFollowTheLanguage)
{
    // Never shown: the names have to follow the language in a hidden window too.
    MainWindowController& c = makeController();
    EXPECT_EQ(c.closeButton()->accessibleName(), QStringLiteral("Close"));
    EXPECT_EQ(c.menuButton()->accessibleName(), QStringLiteral("Menu"));
    ASSERT_TRUE(Language::use(QStringLiteral("German")));
    EXPECT_EQ(c.closeButton()->accessibleName(), QStringLiteral("Schließen"));
    EXPECT_EQ(c.menuButton()->accessibleName(), QStringLiteral("Menü"));
    ASSERT_TRUE(Language::use(std::nullopt));
    EXPECT_EQ(c.closeButton()->accessibleName(), QStringLiteral("Close"));
}

TEST_F(MainWindowTest, hoverLightsAButtonAndLeavingPutsItOut)
{
    MainWindowController& c = shown();
    // The element type is spelled out because menuButton() returns a MenuButton pointer, and a
    // plain braced list of different pointer types would not compile.
    for (TitleButton* button :
         std::initializer_list<TitleButton*>{c.closeButton(), c.menuButton()}) {
        SCOPED_TRACE(button->accessibleName().toStdString());
        // Two pixels from the left edge at half height, beside the symbol, where just the button's
        // background shows.
        const QPoint ground(2, button->height() / 2);
        // Both symbols cover the pixel just above and left of the middle.
        const QPoint symbol(button->width() / 2 - 1, button->height() / 2 - 1);
        EXPECT_FALSE(button->lit());
        EXPECT_TRUE(near(pixelAt(button, ground), Theme::chrome()));
        EXPECT_TRUE(near(pixelAt(button, symbol), Theme::quiet()));

        // Sent by hand, so the result does not depend on where a real pointer happens to be.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), button->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(button, &enter);
        EXPECT_TRUE(button->lit());
        EXPECT_TRUE(near(pixelAt(button, ground), Theme::field()));
        EXPECT_TRUE(near(pixelAt(button, symbol), Theme::text()));

        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(button, &leave);
        EXPECT_FALSE(button->lit());
        EXPECT_TRUE(near(pixelAt(button, ground), Theme::chrome()));
        EXPECT_TRUE(near(pixelAt(button, symbol), Theme::quiet()));
    }
}

TEST_F(MainWindowTest, theMenuButtonPopsTheTrayMenuBelowItselfAndIsUnlitWhenItCloses)
{
    MainWindowController& c = shown();
    MenuButton* button = c.menuButton();
    QMenu* menu = button->dropdown();
    ASSERT_NE(menu, nullptr);
    // The button and the tray share one menu object; the tray menu fills it and the button opens
    // it.
    EXPECT_EQ(tray->windowMenu(), menu);

    // Lit by the pointer first, so that the checks below can tell a button that stays lit under
    // its open menu from one that was never lit.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), button->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(button, &enter);
    ASSERT_TRUE(button->lit());
    QTest::mouseClick(button, Qt::LeftButton);
    // Reached while the menu is still open, so the click only opens the menu and does not wait
    // inside it for a choice.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    EXPECT_FALSE(menu->actions().isEmpty()) << "the tray menu filled it";
    // Four pixels below the button: at a height of 20 the menu starts 24 below the button's top.
    EXPECT_EQ(menu->geometry().top(), button->mapToGlobal(QPoint(0, button->height() + 4)).y());
    EXPECT_TRUE(button->lit());

    menu->close();
    QApplication::processEvents();
    EXPECT_FALSE(menu->isVisible());
    // No leave event was sent, so it is the closing of the menu that puts the light out.
    EXPECT_FALSE(button->lit());
    EXPECT_TRUE(c.window()->isVisible()) << "only the menu closed";
}

TEST_F(MainWindowTest, aNewWindowIsCentredOnTheScreen)
{
    // Not shown on purpose: the place is already settled when the controller has been made.
    MainWindowController& c = makeController();
    const QRect available = c.window()->screen()->availableGeometry();
    EXPECT_EQ(c.window()->geometry().center(), available.center());
    // Merely making a window at its default place writes nothing.
    EXPECT_FALSE(QSettings().contains(QStringLiteral("Corvane.main")));
}

TEST_F(MainWindowTest, theFrameIsRememberedForTheNextWindow)
{
    // Above the minimum of 720 by 440, so nothing has a reason to change it when it is restored.
    const QRect frame(40, 50, 760, 480);
    {
        MainWindowController& first = shown();
        first.window()->setGeometry(frame);
        QApplication::processEvents();
        first.hide();
        // Ends the first controller, and with it the reference above, so that the second one can
        // know the frame only from the settings.
        controllers.clear();
    }
    QSettings settings;
    // Makes sure that the settings lie in the test's own home directory and not in that of the
    // user who runs it.
    EXPECT_TRUE(settings.fileName().startsWith(home.configHome()))
        << settings.fileName().toStdString();
    EXPECT_TRUE(settings.contains(QStringLiteral("Corvane.main")));

    MainWindowController& second = makeController();
    // Checked both before and after showing, because showing a window may still move or resize it.
    EXPECT_EQ(second.window()->geometry(), frame);
    second.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second.window()));
    EXPECT_EQ(second.window()->geometry(), frame);
}

TEST_F(MainWindowTest, aPressNearTheBorderPicksTheEdgesAndTheirCursor)
{
    // The last pixels of this size are x = 859 and y = 539. Positions up to two pixels from an
    // edge count as that edge, such as 857 for the right and 537 for the bottom, while (4, 4) is
    // already inside. Near two edges at once both are returned, and the cursor runs along the
    // diagonal of that corner.
    const QSize size(860, 540);
    const struct {
        QPoint pos;
        Qt::Edges edges;
        Qt::CursorShape cursor;
    } cases[] = {
        {{0, 200}, Qt::LeftEdge, Qt::SizeHorCursor},
        {{859, 200}, Qt::RightEdge, Qt::SizeHorCursor},
        {{400, 0}, Qt::TopEdge, Qt::SizeVerCursor},
        {{400, 537}, Qt::BottomEdge, Qt::SizeVerCursor},
        {{1, 2}, Qt::LeftEdge | Qt::TopEdge, Qt::SizeFDiagCursor},
        {{858, 539}, Qt::RightEdge | Qt::BottomEdge, Qt::SizeFDiagCursor},
        {{857, 0}, Qt::RightEdge | Qt::TopEdge, Qt::SizeBDiagCursor},
        {{0, 539}, Qt::LeftEdge | Qt::BottomEdge, Qt::SizeBDiagCursor},
        {{4, 4}, {}, Qt::ArrowCursor},
        {{400, 14}, {}, Qt::ArrowCursor},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.pos.x() << "," << k.pos.y());
        EXPECT_EQ(MainWindowController::edgesAt(size, k.pos), k.edges);
        // The cursor is derived from the expected edges rather than from the result above, so each
        // function is judged by itself.
        EXPECT_EQ(MainWindowController::cursorFor(k.edges), k.cursor);
    }
}

TEST_F(MainWindowTest, resizingByHandMovesOnlyTheDraggedEdgesAndStopsAtTheMinimum)
{
    // The right edge of this frame lies at 960 and the lower one at 640, and they must stay there
    // when the left or top edge is dragged. Left by 500 would leave a width of 360, so the width
    // stops at 720 and x becomes 960 - 720 = 240. Top by 300 would leave a height of 240, so it
    // stops at 440 and y becomes 640 - 440 = 200.
    const QRect start(100, 100, 860, 540);
    const QSize minimum(720, 440);
    // A delta across the direction of the dragged edge has no effect: the right edge ignores the
    // 40 downwards, the bottom edge the 40 sideways.
    const struct {
        Qt::Edges edges;
        QPoint delta;
        QRect expected;
    } cases[] = {
        {Qt::RightEdge, {40, 40}, QRect(100, 100, 900, 540)},
        {Qt::BottomEdge, {40, -40}, QRect(100, 100, 860, 500)},
        {Qt::LeftEdge | Qt::TopEdge, {-10, -20}, QRect(90, 80, 870, 560)},
        {Qt::LeftEdge, {500, 0}, QRect(240, 100, 720, 540)},
        {Qt::RightEdge | Qt::BottomEdge, {-500, -500}, QRect(100, 100, 720, 440)},
        {Qt::TopEdge, {0, 300}, QRect(100, 200, 860, 440)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << int(k.edges));
        EXPECT_EQ(MainWindowController::resized(start, k.edges, k.delta, minimum), k.expected);
    }
}

// The offscreen platform cannot move or resize a window itself, so these
// drags go through the controller's own fallback.
TEST_F(MainWindowTest, draggingTheTitleRowMovesTheWindowAndTheCornerResizesIt)
{
    MainWindowController& c = shown();
    // The events go to the native window handle and not to a widget, so they take the same way
    // through Qt as events from the platform.
    QWindow* handle = c.window()->windowHandle();
    ASSERT_NE(handle, nullptr);
    const QRect before = c.window()->geometry();

    // The pointer keeps its place in a window it drags along.
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(300, 14));
    // Positions are relative to the window: from (300, 14) to (350, 34) the pointer went 50 right
    // and 20 down, and the window follows by as much.
    QTest::mouseMove(handle, QPoint(350, 34));
    // After the window has moved along, the same spot on the screen is (300, 14) in the window
    // again; releasing at (350, 34) would mean a second movement.
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(300, 14));
    EXPECT_EQ(c.window()->geometry(), before.translated(50, 20));

    const QRect moved = c.window()->geometry();
    const QPoint corner(moved.width() - 1, moved.height() - 1);
    QTest::mousePress(handle, Qt::LeftButton, {}, corner);
    QTest::mouseMove(handle, corner - QPoint(30, 10));
    // The upper left corner stays where it is in this drag, so here the release has the same
    // window coordinates as the last move. From 860 by 540 the result is 830 by 530.
    QTest::mouseRelease(handle, Qt::LeftButton, {}, corner - QPoint(30, 10));
    EXPECT_EQ(c.window()->geometry(), QRect(moved.topLeft(), moved.size() - QSize(30, 10)));

    // A press below the title row is the content's, not a drag.
    const QRect resized = c.window()->geometry();
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(300, 200));
    QTest::mouseMove(handle, QPoint(360, 260));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(360, 260));
    EXPECT_EQ(c.window()->geometry(), resized);
}

} // namespace

// ---- keyboard, screen readers and right to left ----

namespace {

// Adds a window that is ready for the keyboard. Keys go to whichever widget has the focus, so the
// tests begin from a known place, the list.
class MainWindowKeysTest : public MainWindowTest {
protected:
    // A shown, active window with the focus on the list.
    MainWindowController& active()
    {
        MainWindowController& c = shown();
        // Without an active window QApplication has no focus widget, and the check below would
        // compare with null.
        c.window()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(c.window()));
        EXPECT_EQ(QApplication::focusWidget(), c.mainView()->list()->rowsView())
            << "a new window starts on the list";
        return c;
    }
};

TEST_F(MainWindowKeysTest, tabFollowsReadingOrderAndComesRound)
{
    MainWindowController& c = active();
    MainView* view = c.mainView();
    EntryDetail* detail = view->detail();
    ASSERT_NE(detail, nullptr);
    Footer* footer = view->footer();
    // The list opens and closes the sequence, so the last step proves that Tab comes round. All 28
    // stops between and including the ends are named: a new control that takes the focus must be
    // entered here at its place.
    const QList<QWidget*> expected = {
        view->list()->rowsView(),
        view->list()->addButton(),
        detail->field(Draft::Field::name)->lineEdit(),
        detail->loginSegment(Login::key),
        detail->loginSegment(Login::ssh),
        detail->field(Draft::Field::server)->lineEdit(),
        detail->field(Draft::Field::sshPort)->lineEdit(),
        detail->field(Draft::Field::user)->lineEdit(),
        detail->directionSegment(Direction::forward),
        detail->directionSegment(Direction::reverse),
        detail->directionSegment(Direction::socks),
        detail->directionSegment(Direction::reverseSocks),
        detail->field(Draft::Field::localPort)->lineEdit(),
        detail->field(Draft::Field::remotePort)->lineEdit(),
        detail->field(Draft::Field::targetHost)->lineEdit(),
        detail->listenSegment(EntryDetail::Listen::loopback),
        detail->listenSegment(EntryDetail::Listen::all),
        detail->listenSegment(EntryDetail::Listen::address),
        detail->keySection()->pasteButton(),
        detail->keySection()->copyButton(),
        detail->connectButton(),
        detail->deleteButton(),
        footer->autoEnable(),
        footer->notifications(),
        footer->languageChooser(),
        footer->bulkButton(),
        c.menuButton(),
        c.closeButton(),
        view->list()->rowsView(),
    };
    // Starts at 1 because the focus is already on the list. The key goes to the widget that really
    // has the focus, and a wrong step ends the test, since each later one would be off as well.
    for (qsizetype i = 1; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), expected.at(i))
            << "step " << i << ": " << QApplication::focusWidget()->metaObject()->className();
    }
    // The forward pass ended on the last item, the list, so the first step back leads to the one
    // before it, the close button.
    for (qsizetype i = expected.size() - 2; i >= 0; --i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        ASSERT_EQ(QApplication::focusWidget(), expected.at(i)) << "back, step " << i;
    }

    // Another entry's editor takes the same places in the order.
    model->addEntry();
    QApplication::processEvents();
    ASSERT_NE(view->detail(), detail);
    view->list()->rowsView()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view->list()->rowsView(), Qt::Key_Tab);
    // Sent to the add button, where the first Tab should have left the focus.
    QTest::keyClick(view->list()->addButton(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), view->detail()->field(Draft::Field::name)->lineEdit());
}

TEST_F(MainWindowKeysTest, theWindowMenuOpensFromTheKeyboard)
{
    MainWindowController& c = active();
    MenuButton* button = c.menuButton();
    QMenu* menu = button->dropdown();
    // The two title buttons can be reached with Tab, but a click on them does not take the focus
    // away from a field.
    EXPECT_EQ(button->focusPolicy(), Qt::TabFocus);
    EXPECT_EQ(c.closeButton()->focusPolicy(), Qt::TabFocus);
    QWidget* server = c.mainView()->detail()->field(Draft::Field::server)->lineEdit();
    // Two ways start on the button and two elsewhere, in the list and in a text field, because the
    // menu keys are to work wherever the focus is.
    const struct {
        const char* name;
        QWidget* from;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } ways[] = {
        {"Space on the button", button, Qt::Key_Space, {}},
        {"Return on the button", button, Qt::Key_Return, {}},
        {"Menu key on the list", c.mainView()->list()->rowsView(), Qt::Key_Menu, {}},
        {"Shift+F10 in a field", server, Qt::Key_F10, Qt::ShiftModifier},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.name);
        w.from->setFocus(Qt::TabFocusReason);
        QTest::keyClick(w.from, w.key, w.modifiers);
        ASSERT_TRUE(waitFor([&] { return menu->isVisible(); }, 5000));
        ASSERT_NE(menu->activeAction(), nullptr) << "the first line is ready for Return";
        EXPECT_EQ(menu->activeAction(), menu->actions().first());
        // Escape goes to the menu and must close that alone; the window is still needed for the
        // next way.
        QTest::keyClick(menu, Qt::Key_Escape);
        ASSERT_TRUE(waitFor([&] { return !menu->isVisible(); }, 5000));
        EXPECT_TRUE(c.window()->isVisible());
    }

    // Return on the close button hides the window.
    c.closeButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(c.closeButton(), Qt::Key_Return);
    EXPECT_FALSE(c.window()->isVisible());
}

TEST_F(MainWindowKeysTest, theRowsOfAnArabicOrHebrewWindowAreMirrored)
{
    MainWindowController& c = active();
    for (const QString& language : {QStringLiteral("Arabic"), QStringLiteral("Hebrew")}) {
        SCOPED_TRACE(language.toStdString());
        // Set through the model, as a choice by the user would be, rather than through Language
        // directly.
        model->setLanguage(language);
        QApplication::processEvents();
        ASSERT_EQ(c.window()->layoutDirection(), Qt::RightToLeft);
        const int width = c.window()->width();
        const QRect mark = c.titleMark()->geometry();
        const QRect close = c.closeButton()->geometry();
        const QRect menu = c.menuButton()->geometry();
        const QRect slot = c.slot()->geometry();
        // QRect::right() is x + width - 1, so a gap of 12 ends at width - 1 - 12, which is 847 in
        // a window 860 wide.
        EXPECT_EQ(mark.right(), width - 1 - 12) << "the mark on the right";
        EXPECT_EQ(close.x(), 8) << "close on the left";
        // With close at x = 8 and 26 wide, its right() is 33 and the menu button starts at 36;
        // that one ends at 61 and the slot starts at 64. The gaps of 2 are those of the unmirrored
        // row.
        EXPECT_EQ(menu.x(), close.right() + 1 + 2);
        EXPECT_EQ(slot.x(), menu.right() + 1 + 2);
        EXPECT_EQ(close.top(), 4);

        // The list is on the right of the window, the editor left of it.
        const QWidget* list = c.mainView()->list();
        // The right edge of the list, mapped into the window, falls on the window's right edge.
        EXPECT_EQ(list->mapTo(c.window(), QPoint(list->width(), 0)).x(), width);
        ViewTest::screenshot(*c.window(), QStringLiteral("window-") + language.toLower());
    }
    // Back again, since a window that has been mirrored must also return to the places it had
    // before.
    model->setLanguage(QStringLiteral("English"));
    QApplication::processEvents();
    EXPECT_EQ(c.window()->layoutDirection(), Qt::LeftToRight);
    EXPECT_EQ(c.titleMark()->x(), 12);
    EXPECT_EQ(c.closeButton()->geometry().right(), c.window()->width() - 1 - 8);
}

// Every object a screen reader reaches from the window.
void collect(QAccessibleInterface* at, QList<QAccessibleInterface*>& into, int depth = 0)
{
    // Parents come before their children, and the starting object is part of the result. The depth
    // limit ends the descent if a tree is unexpectedly deep or leads back into itself; children
    // reported as null are passed over.
    into.append(at);
    if (depth > 30)
        return;
    for (int i = 0; i < at->childCount(); ++i) {
        if (QAccessibleInterface* child = at->child(i))
            collect(child, into, depth + 1);
    }
}

TEST_F(MainWindowKeysTest, everythingAScreenReaderReachesIsNamedAndHasARealRole)
{
    Entry second = complete(QStringLiteral("b.example.com"), Direction::reverse);
    // Gives the list a second row and selects it, which the count of items and the focused row at
    // the end rely on.
    model->addEntry();
    MainWindowController& c = active();
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(c.window());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_EQ(window->text(QAccessible::Name), QStringLiteral("Corvane"));

    QList<QAccessibleInterface*> tree;
    collect(window, tree);
    // The set of objects behind the interfaces, to look up quickly whether a given widget was
    // reached.
    QSet<QObject*> reached;
    for (QAccessibleInterface* i : tree)
        reached.insert(i->object());

    // Every focusable widget on show is in the tree with a name and a role
    // that is not the anonymous filler.
    int focusable = 0;
    for (QWidget* w : c.window()->findChildren<QWidget*>()) {
        // Leaves out what Tab does not stop at and what is hidden inside the window, as neither
        // needs a name here.
        if (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(c.window()))
            continue;
        ++focusable;
        SCOPED_TRACE(w->metaObject()->className());
        EXPECT_TRUE(reached.contains(w)) << "not in the tree";
        QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w);
        EXPECT_FALSE(i->text(QAccessible::Name).trimmed().isEmpty());
        // Client is the role Qt gives a plain widget that states none of its own.
        EXPECT_NE(i->role(), QAccessible::Client);
        EXPECT_NE(i->role(), QAccessible::NoRole);
        // And it shows when it has the focus: a ring of its own or one it draws.
        EXPECT_TRUE(w->findChild<FocusRing*>(QString(), Qt::FindDirectChildrenOnly) ||
                    qobject_cast<Button*>(w) || qobject_cast<TitleButton*>(w) ||
                    qobject_cast<EntryRows*>(w));
    }
    // Guards the loop itself: if the filter let hardly anything through, its checks would pass
    // without having tested much.
    EXPECT_GE(focusable, 16);

    // Decoration is left out; the rows are there, as list items.
    EXPECT_FALSE(reached.contains(c.titleMark()));
    int items = 0;
    for (QAccessibleInterface* i : tree) {
        if (i->role() == QAccessible::ListItem) {
            ++items;
            EXPECT_FALSE(i->text(QAccessible::Name).isEmpty());
            EXPECT_TRUE(i->text(QAccessible::Description).contains(QStringLiteral("port")));
        }
    }
    // The entry from SetUp and the one added above.
    EXPECT_EQ(items, 2);
    // The focused row is what the list reports as its focus.
    QAccessibleInterface* list =
        QAccessible::queryAccessibleInterface(c.mainView()->list()->rowsView());
    ASSERT_NE(list->focusChild(), nullptr);
    // Row 1 is the added entry, which was selected when the window opened. The list widget holds
    // the keyboard focus, and it reports this row in its place so that a reader speaks the entry.
    EXPECT_EQ(list->focusChild()->object(), c.mainView()->list()->rows().at(1));
    EXPECT_TRUE(list->focusChild()->state().focused);
}

} // namespace
