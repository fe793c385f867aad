// The tray icon and the main window on a real X server with a tray host:
// the icon is embedded and drawn in the model's colour, and the frameless
// window moves and resizes under a real pointer.
#include "support/X11Session.h"
#include "support/XTools.h"
#include "views/Theme.h"
#include "views/ViewTest.h"
#include "windows/MainWindowController.h"
#include "windows/TrayIcon.h"
#include "windows/TrayMenu.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTest>
#include <optional>

using namespace corvane;
using namespace corvane::test;

namespace {

// Judges one tray menu, one tray icon and one main window, built on a model holding a single
// complete entry, by screen pixels and window geometry. SetUp makes the model and the menu, and a
// test then creates the icon or the window it needs on top of both. The X server and the tray host
// answer in their own time, so what depends on them is polled through waitFor with a limit instead
// of being read once. Where no session is running the tests are skipped, not failed.
class TrayX11Test : public ViewTest {
protected:
    void SetUp() override
    {
        // The skip leaves SetUp at once, yet googletest still calls TearDown, which then resets
        // pointers that were never filled.
        if (!X11Session::running())
            GTEST_SKIP() << X11Session::reason().toStdString();
        // A session with Qt on another platform plugin is a failure, not a skip: the checks would
        // say nothing about X.
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        ViewTest::SetUp();
        useOwnSettings();
        entry = complete();
        make({entry});
        model->setSelection(entry.id);
        tray = std::make_unique<TrayMenu>(*model);
    }
    void TearDown() override
    {
        // The icon and the window were built on the menu, so they go before it, and all three go
        // before the base class tears down.
        bar.reset();
        window.reset();
        tray.reset();
        ViewTest::TearDown();
    }

    // The main window shown at `topLeft` on the screen, its position settled.
    MainWindowController& shownAt(const QPoint& topLeft)
    {
        window = std::make_unique<MainWindowController>(*model, new QWidget, *tray);
        window->show();
        QWidget* w = window->window();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        w->move(topLeft);
        // On X11 a move is a request that is answered later, hence the wait. EXPECT is used
        // because ASSERT cannot return from a function that has a result.
        EXPECT_TRUE(waitFor([&] { return w->pos() == topLeft; }, 5000))
            << "at " << w->pos().x() << "," << w->pos().y();
        return *window;
    }

    // Waits until the window's geometry stops changing and answers it.
    static QRect settled(QWidget* w)
    {
        QRect last = w->geometry();
        int same = 0;
        // Four equal samples in a row, 50 ms apart, count as settled, and a change starts the
        // count again. For A, B, B, B, B, B after a start at A, the last B ends the wait. If time
        // runs out, the latest geometry is returned without a failure.
        waitFor([&] {
            QTest::qWait(50);
            same = w->geometry() == last ? same + 1 : 0;
            last = w->geometry();
            return same >= 4;
        }, 5000);
        return last;
    }

    Entry entry;
    // Declared before the icon and the window, so that plain destruction also drops those two
    // first.
    std::unique_ptr<TrayMenu> tray;
    std::unique_ptr<TrayIcon> bar;
    std::unique_ptr<MainWindowController> window;
};

TEST_F(TrayX11Test, theTrayHostIsSeenAsASystemTray)
{
    EXPECT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));
}

TEST_F(TrayX11Test, theIconSitsInTheTrayInTheModelsColourWithItsTooltip)
{
    ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));
    bar = std::make_unique<TrayIcon>(*model, *tray);
    QSystemTrayIcon* icon = bar->icon();
    ASSERT_TRUE(waitFor([&] { return icon->isVisible() && icon->geometry().isValid(); }, 10000));

    // Embedded in the tray host: the panel at the screen's top right grows
    // to hold the icon.
    const QSize iconSize = icon->geometry().size();
    EXPECT_GE(iconSize.width(), 12);
    EXPECT_LE(iconSize.width(), 48);
    QRect place;
    EXPECT_TRUE(waitFor([&] {
        // Read again on each poll, because the panel may still be growing; the last value is used
        // by the checks below.
        place = trayPanel();
        return place.width() >= iconSize.width();
    }, 10000)) << "panel " << place.width() << "x" << place.height();
    EXPECT_EQ(place.top(), 0);
    // QRect::right() is the last column inside the rectangle, so a panel flush with the edge ends
    // at the width minus one.
    EXPECT_EQ(place.right(), X11Session::screenWidth - 1);
    EXPECT_EQ(place.height(), X11Session::trayHeight);

    const QColor green = Theme::state(StateColour::green);
    const QColor grey = Theme::state(StateColour::grey);
    ASSERT_EQ(model->colour(), StateColour::grey);
    EXPECT_TRUE(waitFor([&] { return countNear(screenAt(place), grey) >= 10; }, 10000))
        << "the grey mark is drawn";
    // Checked after grey has appeared, since an empty panel would have no green pixels either.
    EXPECT_EQ(countNear(screenAt(place), green), 0);
    EXPECT_EQ(icon->toolTip(), model->tooltip());
    saveScreenshot(screenAt(QRect(0, 0, X11Session::screenWidth, X11Session::trayHeight)),
         QStringLiteral("x11-tray-grey"));

    // Kept so that the tooltip must really change; equality with the model alone would also hold
    // if neither had moved.
    const QString before = model->tooltip();
    setState(entry.id, TunnelState::connected());
    ASSERT_EQ(model->colour(), StateColour::green);
    EXPECT_TRUE(waitFor([&] { return countNear(screenAt(place), green) >= 10; }, 10000))
        << "the mark turns green in the tray";
    EXPECT_EQ(countNear(screenAt(place), grey), 0);
    EXPECT_EQ(icon->toolTip(), model->tooltip());
    EXPECT_NE(icon->toolTip(), before);
    saveScreenshot(screenAt(QRect(0, 0, X11Session::screenWidth, X11Session::trayHeight)),
         QStringLiteral("x11-tray-green"));
}

TEST_F(TrayX11Test, theTitleRowDragsTheWindow)
{
    MainWindowController& c = shownAt(QPoint(100, 80));
    QWidget* w = c.window();
    const QRect start = settled(w);

    // An empty spot of the row, between the mark and the slot.
    const QPoint inRow(w->width() / 2, MainWindowController::titleHeight / 2);
    // childAt answers null where the window itself lies under the point. A different child there
    // would take the press and the drag would test something else.
    QWidget* under = w->childAt(inRow);
    ASSERT_TRUE(under == nullptr || under == c.titleRow());
    const QPoint from = w->mapToGlobal(inRow);
    const QPoint by(150, 90);
    ASSERT_TRUE(drag(from, from + by));

    EXPECT_TRUE(waitFor([&] {
        // The errors in x and y are added: from (100,80) the target is (250,170), and (252,172) is
        // just close enough.
        return (w->pos() - (start.topLeft() + by)).manhattanLength() <= 4;
    }, 10000)) << "at " << w->pos().x() << "," << w->pos().y();
    EXPECT_EQ(settled(w).size(), start.size()) << "a move, not a resize";
    saveScreenshot(screenAt(QRect(QPoint(0, 0), QSize(X11Session::screenWidth, X11Session::screenHeight))),
         QStringLiteral("x11-window-moved"));
    ViewTest::screenshot(*w, QStringLiteral("x11-window"));
}

TEST_F(TrayX11Test, theBottomRightEdgeResizesTheWindowNeverBelowItsMinimum)
{
    MainWindowController& c = shownAt(QPoint(60, 60));
    QWidget* w = c.window();
    const QRect start = settled(w);
    ASSERT_EQ(start.size(), MainWindowController::initialSize);

    // Inside the edge band of the bottom-right corner.
    const auto corner = [&] { return w->mapToGlobal(QPoint(w->width() - 2, w->height() - 2)); };
    const QPoint grow(160, 100);
    // The corner is computed from the current size, so the second drag below starts from the grown
    // window's corner.
    QPoint from = corner();
    ASSERT_TRUE(drag(from, from + grow));
    EXPECT_TRUE(waitFor([&] {
        const QSize s = w->size();
        return std::abs(s.width() - (start.width() + grow.x())) <= 4
               && std::abs(s.height() - (start.height() + grow.y())) <= 4;
    }, 10000)) << "size " << w->width() << "x" << w->height();
    EXPECT_EQ(settled(w).topLeft(), start.topLeft()) << "the opposite corner stays";
    saveScreenshot(screenAt(QRect(QPoint(0, 0), QSize(X11Session::screenWidth, X11Session::screenHeight))),
         QStringLiteral("x11-window-grown"));

    // Far inward: it stops at the minimum.
    from = corner();
    ASSERT_TRUE(drag(from, from - QPoint(500, 400)));
    // Compared exactly, unlike the growth above, because the size must stop at the limit however
    // far the pointer goes.
    EXPECT_TRUE(waitFor([&] { return w->size() == MainWindowController::minimumSize; }, 10000))
        << "size " << w->width() << "x" << w->height();
    const QRect shrunk = settled(w);
    // The literal pins the constant itself, so a changed minimumSize fails here.
    EXPECT_EQ(shrunk.size(), QSize(720, 440));
    // Pulling past the minimum must not push the window along with the pointer.
    EXPECT_EQ(shrunk.topLeft(), start.topLeft());
}

} // namespace
