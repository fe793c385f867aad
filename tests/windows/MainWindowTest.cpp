// The main window: its size limits, its own title row, closing that only
// hides, hover looks of the title buttons and the remembered frame.
#include "views/EntryDetail.h"
#include "views/EntryList.h"
#include "views/MainView.h"
#include "views/Theme.h"
#include "views/TitleMark.h"
#include "views/ViewTest.h"
#include "windows/MainWindowController.h"
#include "windows/TitleButton.h"
#include "windows/TrayMenu.h"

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
    const int d = std::max({std::abs(actual.red() - expected.red()),
                            std::abs(actual.green() - expected.green()),
                            std::abs(actual.blue() - expected.blue())});
    if (d <= 3)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "colour " << actual.name().toStdString()
                                         << ", expected " << expected.name().toStdString();
}

class MainWindowTest : public ViewTest {
protected:
    void SetUp() override
    {
        ViewTest::SetUp();
        useOwnSettings();
        entry = complete();
        make({entry});
        model->setSelection(entry.id);
        tray = std::make_unique<TrayMenu>(*model);
    }
    void TearDown() override
    {
        controllers.clear();
        tray.reset();
        ViewTest::TearDown();
    }

    MainWindowController& makeController()
    {
        auto* slot = new QWidget;
        slot->setObjectName(QStringLiteral("slot"));
        controllers.push_back(std::make_unique<MainWindowController>(*model, slot, *tray));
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
    EXPECT_EQ(pixelAt(w, QPoint(w->width() / 2, 2)), QColor(32, 32, 32));
    ViewTest::screenshot(*w, QStringLiteral("window"));

    w->resize(500, 300);
    EXPECT_EQ(w->size(), QSize(720, 440));
    w->resize(1000, 700);
    EXPECT_EQ(w->size(), QSize(1000, 700));
}

TEST_F(MainWindowTest, theTitleRowHoldsMarkSlotMenuAndCloseAtTheirPlaces)
{
    MainWindowController& c = shown();
    for (const QSize& size : {QSize(860, 540), QSize(720, 440), QSize(1111, 600)}) {
        SCOPED_TRACE(size.width());
        c.window()->resize(size);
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
            EXPECT_EQ(button.top(), 4) << "centred in the row";
        }
        EXPECT_EQ(close.x() + close.width(), width - 8);
        EXPECT_EQ(menu.x() + menu.width(), close.x() - 2);
        EXPECT_EQ(slot.x() + slot.width(), menu.x() - 2);
        EXPECT_EQ(slot.size(), QSize(32, 28));
        EXPECT_EQ(slot.top(), 0);
        EXPECT_EQ(c.slot()->parentWidget(), c.titleRow());
        EXPECT_TRUE(c.slot()->isVisible());
    }
}

TEST_F(MainWindowTest, everyWayOfClosingHidesTheSameWindowWhichShowBringsBack)
{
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
    QPointer<EntryDetail> detail = view->detail();
    ASSERT_NE(detail, nullptr);
    for (const auto& [name, close] : ways) {
        SCOPED_TRACE(name);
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
    for (TitleButton* button :
         std::initializer_list<TitleButton*>{c.closeButton(), c.menuButton()}) {
        SCOPED_TRACE(button->accessibleName().toStdString());
        const QPoint ground(2, button->height() / 2);
        // Both symbols cover the pixel just above and left of the middle.
        const QPoint symbol(button->width() / 2 - 1, button->height() / 2 - 1);
        EXPECT_FALSE(button->lit());
        EXPECT_TRUE(near(pixelAt(button, ground), Theme::chrome()));
        EXPECT_TRUE(near(pixelAt(button, symbol), Theme::quiet()));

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
    EXPECT_EQ(tray->windowMenu(), menu);

    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), button->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(button, &enter);
    ASSERT_TRUE(button->lit());
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    EXPECT_FALSE(menu->actions().isEmpty()) << "the tray menu filled it";
    EXPECT_EQ(menu->geometry().top(), button->mapToGlobal(QPoint(0, button->height() + 4)).y());
    EXPECT_TRUE(button->lit());

    menu->close();
    QApplication::processEvents();
    EXPECT_FALSE(menu->isVisible());
    EXPECT_FALSE(button->lit());
    EXPECT_TRUE(c.window()->isVisible()) << "only the menu closed";
}

TEST_F(MainWindowTest, aNewWindowIsCentredOnTheScreen)
{
    MainWindowController& c = makeController();
    const QRect available = c.window()->screen()->availableGeometry();
    EXPECT_EQ(c.window()->geometry().center(), available.center());
    EXPECT_FALSE(QSettings().contains(QStringLiteral("Corvane.main")));
}

TEST_F(MainWindowTest, theFrameIsRememberedForTheNextWindow)
{
    const QRect frame(40, 50, 760, 480);
    {
        MainWindowController& first = shown();
        first.window()->setGeometry(frame);
        QApplication::processEvents();
        first.hide();
        controllers.clear();
    }
    QSettings settings;
    EXPECT_TRUE(settings.fileName().startsWith(home.configHome()))
        << settings.fileName().toStdString();
    EXPECT_TRUE(settings.contains(QStringLiteral("Corvane.main")));

    MainWindowController& second = makeController();
    EXPECT_EQ(second.window()->geometry(), frame);
    second.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second.window()));
    EXPECT_EQ(second.window()->geometry(), frame);
}

TEST_F(MainWindowTest, aPressNearTheBorderPicksTheEdgesAndTheirCursor)
{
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
        EXPECT_EQ(MainWindowController::cursorFor(k.edges), k.cursor);
    }
}

TEST_F(MainWindowTest, resizingByHandMovesOnlyTheDraggedEdgesAndStopsAtTheMinimum)
{
    const QRect start(100, 100, 860, 540);
    const QSize minimum(720, 440);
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
    QWindow* handle = c.window()->windowHandle();
    ASSERT_NE(handle, nullptr);
    const QRect before = c.window()->geometry();

    // The pointer keeps its place in a window it drags along.
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(300, 14));
    QTest::mouseMove(handle, QPoint(350, 34));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(300, 14));
    EXPECT_EQ(c.window()->geometry(), before.translated(50, 20));

    const QRect moved = c.window()->geometry();
    const QPoint corner(moved.width() - 1, moved.height() - 1);
    QTest::mousePress(handle, Qt::LeftButton, {}, corner);
    QTest::mouseMove(handle, corner - QPoint(30, 10));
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
