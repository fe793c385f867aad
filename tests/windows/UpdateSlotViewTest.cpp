// The title row's update slot over a real update controller: its look
// follows the controller, each look is drawn, presses pass to the row where
// nothing is shown, the badge installs, and the tooltip comes and goes.
#include "windows/SlotDrawing.h"
#include "update/FakeUpdateFramework.h"
#include "update/UpdateController.h"
#include "windows/UpdateSlotView.h"
#include "windows/UpdateTip.h"
#include "update/UpdateUserDriver.h"
#include "views/Theme.h"
#include "views/ViewTest.h"
#include "windows/MainWindowController.h"
#include "windows/TrayMenu.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <cmath>
#include <functional>

using namespace corvane;
using namespace corvane::test;

namespace {

// Within a couple of steps in every channel: antialiased edges wander.
::testing::AssertionResult near(const QColor& actual, const QColor& expected, int tolerance = 3)
{
    // The worst channel decides, and alpha is ignored. (200,24,198) against (198,26,198) differs
    // by 2 and passes at the default tolerance.
    const int d = std::max({std::abs(actual.red() - expected.red()),
                            std::abs(actual.green() - expected.green()),
                            std::abs(actual.blue() - expected.blue())});
    if (d <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "colour " << actual.name().toStdString() << ", expected "
                                         << expected.name().toStdString();
}

// `top` at `alpha` (0 to 255) over the opaque `ground`.
QColor over(const QColor& ground, const QColor& top, int alpha)
{
    // Works for a darker top as well, as the difference is then negative. Ground 100 and top 200
    // at alpha 55 give 100 + 21.57, rounded to 122.
    auto mix = [alpha](int g, int t) { return int(std::lround(g + (t - g) * alpha / 255.0)); };
    return QColor(mix(ground.red(), top.red()), mix(ground.green(), top.green()),
                  mix(ground.blue(), top.blue()));
}

// Magenta-ish: red and blue well above green, as every accent shade is.
bool accentHue(const QColor& c)
{
    // Both gaps must exceed 25: (198,26,198) has 172 twice, while a grey has 0 and fails.
    return c.red() - c.green() > 25 && c.blue() - c.green() > 25;
}

// Runs the events already pending. The slot refreshes itself a turn after the controller announces
// a change, so tests call this between acting and looking.
void turn()
{
    QCoreApplication::processEvents();
}

// Stands in for the window's title row and remembers the presses that reach it.
class PressRecordingRow : public QWidget {
public:
    using QWidget::QWidget;
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // Accepting ends the press here, so it does not travel on to the host window.
        ++presses;
        event->accept();
    }
};

// Runs a real UpdateController over a fake framework. The tests play the framework's part through
// download(), ready() and finish(), and read the outcome from the slot, the recorded replies and
// the record of checks. SetUp leaves a controller without a window, so placed() has to come before
// anything that uses slot, row or host.
class UpdateSlotViewTest : public ViewTest {
protected:
    void SetUp() override
    {
        ViewTest::SetUp();
        useOwnSettings();
        make();
        // Comes after make(), because the controller is built on the model.
        renew();
    }
    void TearDown() override
    {
        // The slot lives inside the host and refers to the controller, so the window is destroyed
        // first.
        host.reset();
        updates.reset();
        ViewTest::TearDown();
    }

    // A new controller with nothing started, and no window yet.
    void renew()
    {
        // An old window would still hold a slot on the controller that is about to be replaced.
        host.reset();
        UpdateController::Environment environment;
        // The record is shared with the fixture, which lets a test read afterwards which checks
        // were asked for.
        environment.framework = FakeUpdateFramework::factory(framework);
        environment.bundle = {QStringLiteral("c2lnbmluZyBrZXk="),
                              QStringLiteral("https://updates.example.com/appcast.xml"),
                              QStringLiteral("/opt/corvane/bin/corvane")};
        // The controller reads the fixture's clock, so moving that member passes time without
        // waiting.
        environment.now = [this] { return clock; };
        // Titles alone are kept; they are enough to show whether something was reported.
        environment.report = [this](const QString& title, const QString&) { reports << title; };
        updates = std::make_unique<UpdateController>(*model, environment);
        // No pointer left over from an earlier case rests on a slot.
        QCursor::setPos(0, 0);
        turn();
    }

    // A shown window whose 28 px title row holds the slot at `slotX`.
    UpdateSlotView& placed(int slotX = 300)
    {
        // Replacing the host deletes an earlier one together with its row and slot.
        host = std::make_unique<QWidget>();
        QPalette palette = host->palette();
        // The window is filled with the row's colour, so a pixel the slot leaves unpainted equals
        // Theme::chrome() exactly.
        palette.setColor(QPalette::Window, Theme::chrome());
        host->setPalette(palette);
        host->setAutoFillBackground(true);
        host->setGeometry(200, 150, 420, 200);
        row = new PressRecordingRow(host.get());
        row->setGeometry(0, 0, 420, 28);
        slot = new UpdateSlotView(*updates, row);
        slot->setGeometry(slotX, 0, UpdateSlotView::fixedWidth, 28);
        host->show();
        // Pixels and pointer events mean little before the window is on screen.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        return *slot;
    }

    // The controller's steps, as the framework and its driver would take them.
    void download(const QString& version)
    {
        // The reply to this offer and the callback of the started download are dropped; the tests
        // record replies to readyToInstall alone.
        updates->driver()->updateFound(UpdateUserDriver::Item{version}, {}, [](InstallChoice) {});
        updates->driver()->downloadStarted([] {});
    }
    void ready()
    {
        // Replies are appended, so a test sees a doubled or missing one as well as a wrong one.
        updates->driver()->readyToInstall([this](InstallChoice c) { choices.push_back(c); });
    }
    // The cycle ends after the checking look has had its minimum time.
    void finish(const std::optional<UpdateError>& error = std::nullopt)
    {
        clock = clock.addSecs(2);
        updates->updateCycleFinished(CheckKind::updatesInBackground, error);
    }
    void staged(const QString& version)
    {
        // The whole way to a badge: start, download, ready, then a turn for the view. It reads
        // slot, so placed() must have run. A failed ASSERT leaves this helper but not the test
        // that called it.
        updates->start();
        download(version);
        ready();
        turn();
        ASSERT_EQ(slot->look(), SlotLook::badge(version));
    }

    // QRect::center() rounds down: in a slot of 32 by 28 it is (15,13), so at x 300 this gives
    // (315,13) in the host.
    QPoint slotCentre() const { return slot->mapTo(host.get(), slot->rect().center()); }
    QColor pixel(const QPoint& inSlot) const
    {
        // The whole host is grabbed, not the slot, so that the row's colour shows through where
        // the slot paints nothing.
        return host->grab().toImage().pixelColor(slot->mapTo(host.get(), inSlot));
    }
    void pointTo(const QPoint& inHost)
    {
        // Moves the real cursor, so that hovering starts and ends through Qt's own enter, move and
        // leave events.
        QCursor::setPos(host->mapToGlobal(inHost));
        turn();
    }
    QString tipWords() const
    {
        // Without a panel the answer is an empty string, which differs from the words the tests
        // expect.
        const TipView* panel = slot->tip().panel();
        return panel ? panel->words() : QString();
    }

    // Kept when renew() builds another controller, so its list of checks goes on growing within
    // one test.
    std::shared_ptr<FrameworkRecord> framework = std::make_shared<FrameworkRecord>();
    // A fixed start; time moves when finish() adds its two seconds.
    QDateTime clock = QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
    QStringList reports;
    std::vector<InstallChoice> choices;
    // Declared before host, so the window goes first on destruction too.
    std::unique_ptr<UpdateController> updates;
    std::unique_ptr<QWidget> host;
    // The host owns this and the slot below. Neither pointer is cleared when the host goes, so
    // they are valid only from placed() until the host is reset.
    PressRecordingRow* row = nullptr;
    UpdateSlotView* slot = nullptr;
};

const Phrase checkingPhrase = Phrase::piece(QStringLiteral("Checking for updates\u2026"));

// The version is passed as a named argument and not pasted into the text, to build the same phrase
// the controller is expected to hold.
Phrase downloadingPhrase(const QString& version)
{
    return Phrase::piece(QStringLiteral("Downloading v{version}\u2026"),
                         {{QStringLiteral("version"), Phrase::said(version)}});
}

// Walks one controller through a clean check, a failed one and a download. Each step starts from
// the state the one before left behind, so the order of the table is part of the test, and a wrong
// look stops it.
TEST_F(UpdateSlotViewTest, itsLookFollowsTheControllerOneTurnAfterEachAnnouncement)
{
    UpdateSlotView& s = placed();
    EXPECT_EQ(s.look(), SlotLook::none());
    // While it shows nothing the slot lets the mouse through to the row beneath it.
    EXPECT_TRUE(s.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(s.width(), 32);

    struct Step {
        const char* name;
        std::function<void()> act;
        // The controller changes at once; otherwise it settles a turn later.
        bool immediate;
        SlotLook look;
    };
    const std::vector<Step> steps = {
        {"a check starts", [&] { updates->start(); }, true, SlotLook::spinner(checkingPhrase)},
        {"it ends clean", [&] { finish(); }, false, SlotLook::tick()},
        {"a manual check", [&] { updates->beginCheck(true); }, true,
         SlotLook::spinner(checkingPhrase)},
        {"it fails", [&] { finish(UpdateError{QStringLiteral("network"), 7, QStringLiteral("offline")}); },
         false, SlotLook::none()},
        {"another check", [&] { updates->beginCheck(false); }, true,
         SlotLook::spinner(checkingPhrase)},
        {"a download", [&] { download(QStringLiteral("2.0")); }, true,
         SlotLook::spinner(downloadingPhrase(QStringLiteral("2.0")))},
        {"ready to install", [&] { ready(); }, true, SlotLook::badge(QStringLiteral("2.0"))},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Remembered to prove the delay: right after an immediate step the view must still show
        // this look, although the controller has moved on.
        const SlotLook before = s.look();
        step.act();
        if (step.immediate) {
            EXPECT_EQ(s.look(), before) << "refreshed inside the announcement";
        } else {
            // Here the controller itself settles later. The wait may already run the view's
            // refresh, so the old look cannot be asserted in this branch.
            ASSERT_TRUE(waitFor([&] { return updates->slotLook() == step.look; }, 3000));
        }
        turn();
        ASSERT_EQ(s.look(), step.look);

        const bool spinner = step.look.which == SlotLook::Case::spinner;
        const bool none = step.look.which == SlotLook::Case::none;
        // The timer exists just while a spinner is shown. Its angle is checked for the other looks
        // only, as a running spinner may already have turned.
        EXPECT_EQ(s.spin() != nullptr, spinner);
        if (!spinner) {
            EXPECT_EQ(s.angle(), 0);
        }
        EXPECT_EQ(s.testAttribute(Qt::WA_TransparentForMouseEvents), none);

        // What the view itself paints for the look, on the row's colour.
        const QPoint centre(16, 14);
        switch (step.look.which) {
        case SlotLook::Case::none:
            EXPECT_EQ(pixel(centre), Theme::chrome());
            EXPECT_EQ(pixel(centre + QPoint(0, -8)), Theme::chrome());
            screenshot(*host, QStringLiteral("update_slot_none"));
            break;
        case SlotLook::Case::spinner:
            EXPECT_EQ(pixel(centre), Theme::chrome()) << "the spinner is hollow";
            // The hue is enough, because either the arc or the faint ring may be at the top by
            // now. Even the ring at alpha 55 puts red and blue about 37 above green on a neutral
            // ground: 172 * 55 / 255.
            EXPECT_TRUE(accentHue(pixel(centre + QPoint(0, -8))));
            screenshot(*host, QStringLiteral("update_slot_spinner"));
            break;
        case SlotLook::Case::badge:
            // Five right and five down is inside the disc but beside the white arrow, so the plain
            // fill is read.
            EXPECT_TRUE(near(pixel(centre + QPoint(5, 5)), SlotDrawing::accent10()));
            screenshot(*host, QStringLiteral("update_slot_badge"));
            break;
        case SlotLook::Case::tick:
            EXPECT_TRUE(near(pixel(centre + QPoint(0, 6)), SlotDrawing::tickGreen()));
            screenshot(*host, QStringLiteral("update_slot_tick"));
            break;
        }
    }
    // One entry per check begun: start(), then beginCheck(true) as the user's, then
    // beginCheck(false). The download asks for no further check.
    EXPECT_EQ(framework->checks, (QStringList{QStringLiteral("background"), QStringLiteral("user"),
                                              QStringLiteral("background")}));
}

TEST_F(UpdateSlotViewTest, theSpinnerTurnsTwelveDegreesPerTickAndWrapsAt360WhileItLasts)
{
    UpdateSlotView& s = placed();
    updates->start();
    turn();
    ASSERT_NE(s.spin(), nullptr);
    // At 33 ms a tick, thirty ticks make a full turn in about a second.
    EXPECT_EQ(s.spin()->interval(), 33);
    EXPECT_TRUE(s.spin()->isActive());
    EXPECT_FALSE(s.spin()->isSingleShot());
    EXPECT_EQ(s.angle(), 0);

    std::vector<qreal> angles{s.angle()};
    // Qt calls slots in the order they were connected. The view connected its own first, so the
    // angle read here is the one after the tick.
    QObject::connect(s.spin(), &QTimer::timeout, &s, [&] { angles.push_back(s.angle()); });
    // More than 32 entries means the starting 0 and at least 32 ticks, a little over a second,
    // which takes the list past the wrap at index 30.
    ASSERT_TRUE(waitFor([&] { return angles.size() > 32; }, 5000));
    for (size_t i = 1; i < angles.size(); ++i) {
        SCOPED_TRACE(i);
        // Compared with the previous angle: 336 leads to 348, and 348 + 12 = 360 becomes 0.
        EXPECT_DOUBLE_EQ(angles[i], std::fmod(angles[i - 1] + 12, 360));
        EXPECT_LT(angles[i], 360);
    }
    EXPECT_DOUBLE_EQ(angles[30], 0) << "thirty steps of 12 degrees come round to 0";

    // Downloading is a spinner too: the same timer keeps turning.
    const QTimer* timer = s.spin();
    download(QStringLiteral("2.0"));
    turn();
    EXPECT_EQ(s.spin(), timer);

    ready();
    turn();
    EXPECT_EQ(s.spin(), nullptr);
    // Back at 0, so a later spinner does not begin where this one stopped.
    EXPECT_EQ(s.angle(), 0);
}

// Each look drawn alone, on the title row's colour.
TEST_F(UpdateSlotViewTest, eachLookIsDrawnWithItsColoursAroundTheCentre)
{
    const QColor ground = Theme::chrome();
    const QColor accent10 = SlotDrawing::accent10();
    const QColor accent28 = SlotDrawing::accent28();
    const QColor green = SlotDrawing::tickGreen();
    const SlotLook badge = SlotLook::badge(QStringLiteral("2.0"));
    const SlotLook spinner = SlotLook::spinner(checkingPhrase);

    // One pixel to read, given as an offset from the slot's centre, with the test its colour must
    // pass.
    struct Probe {
        QPoint offset; // from the centre
        std::function<bool(const QColor&)> holds;
        const char* what;
    };
    // The returned lambda keeps its own copy of the colour, since it outlives this call inside the
    // table.
    auto is = [](QColor expected) {
        return [expected](const QColor& c) { return bool(near(c, expected)); };
    };
    // At the rim of the inner disc, where its edge is antialiased.
    auto rim = [](QColor expected) {
        return [expected](const QColor& c) { return bool(near(c, expected, 12)); };
    };
    // White and dark marks are judged by their weakest or strongest channel, because thin strokes
    // blend with the disc behind them.
    auto white = [](const QColor& c) { return std::min({c.red(), c.green(), c.blue()}) > 200; };
    auto dark = [](const QColor& c) { return std::max({c.red(), c.green(), c.blue()}) < 90; };
    struct Case {
        const char* name;
        SlotLook look;
        bool hovering;
        qreal angle;
        std::vector<Probe> probes;
    };
    // A pixel's middle lies half a pixel beyond its offset. Offset 8 down and offset -9 across are
    // therefore both about 8.5 from the centre, just inside a disc of radius 9, while 10 falls on
    // the outer ring and 13 beyond it. The two spinner probes lie diagonally opposite, so half a
    // turn swaps their colours.
    const std::vector<Case> cases = {
        {"spinner at 0", spinner, false, 0,
         {{{0, 0}, is(ground), "hollow centre"},
          {{5, -6}, is(accent10), "arc at the upper right"},
          {{-6, 5}, is(over(ground, accent10, 55)), "faint ring at the lower left"}}},
        {"spinner at 180", spinner, false, 180,
         {{{5, -6}, is(over(ground, accent10, 55)), "faint ring at the upper right"},
          {{-6, 5}, is(accent10), "arc at the lower left"}}},
        {"badge", badge, false, 0,
         {{{5, 5}, is(accent10), "inner disc"},
          {{0, 8}, rim(accent10), "inner disc 18 across"},
          {{0, 10}, is(over(ground, accent28, 55)), "outer ring"},
          {{0, 2}, white, "arrow shaft"},
          {{0, 13}, is(ground), "nothing beyond the ring"}}},
        {"badge under the pointer", badge, true, 0,
         {{{5, 5}, is(accent28), "inner disc"},
          {{0, 10}, is(over(ground, accent28, 90)), "outer ring"},
          {{0, 2}, white, "arrow shaft"}}},
        {"tick", SlotLook::tick(), false, 0,
         {{{0, 6}, is(green), "inner disc"},
          {{-9, 0}, rim(green), "inner disc 18 across"},
          {{0, 10}, is(over(ground, green, 55)), "outer ring"},
          {{1, 0}, dark, "check mark"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same size as the slot in its row, filled opaque so that translucent rings can be
        // compared with over().
        QImage image(32, 28, QImage::Format_ARGB32_Premultiplied);
        image.fill(ground);
        QPainter painter(&image);
        // Look, hover and angle are handed in directly, so no timer or pointer has a part in what
        // is drawn.
        SlotDrawing::draw(painter, c.look, c.hovering, c.angle, QPointF(16, 14));
        // The painter has to finish before the image is read.
        painter.end();
        for (const Probe& p : c.probes) {
            const QColor colour = image.pixelColor(QPoint(16, 14) + p.offset);
            EXPECT_TRUE(p.holds(colour)) << p.what << ": " << colour.name().toStdString();
        }
    }

    QImage blank(32, 28, QImage::Format_ARGB32_Premultiplied);
    blank.fill(ground);
    // QImage copies share their pixels until one is painted on, so drawing here leaves blank as it
    // was.
    QImage drawn = blank;
    QPainter painter(&drawn);
    // Hovering and a turned angle are passed on purpose: neither may make the empty look draw
    // something.
    SlotDrawing::draw(painter, SlotLook::none(), true, 90, QPointF(16, 14));
    painter.end();
    EXPECT_EQ(drawn, blank) << "none draws nothing";
}

TEST_F(UpdateSlotViewTest, coloursAreTheAccentAndTheTipGreyLightenedAsTabled)
{
    // Lightening moves each channel the given share of its way to 255. From (192,0,192), a tenth
    // gives 198.3 and 25.5, so 198 and 26; 0.28 gives 209.64 and 71.4, so 210 and 71.
    const std::vector<std::pair<QColor, QColor>> cases = {
        {SlotDrawing::accent(), QColor(192, 0, 192)},
        {SlotDrawing::accent10(), QColor(198, 26, 198)},
        {SlotDrawing::accent28(), QColor(210, 71, 210)},
        {SlotDrawing::tickGreen(), QColor(56, 216, 96)},
        {TipView::fill(), QColor(58, 58, 58)},
        {TipView::border(), QColor(147, 147, 147)},
        {TipView::textColour(), QColor(230, 230, 230)},
        // Halves round away from zero.
        {SlotDrawing::lighten(QColor(0, 0, 0), 0.1), QColor(26, 26, 26)},
        {SlotDrawing::lighten(QColor(255, 10, 0), 0), QColor(255, 10, 0)},
    };
    for (const auto& [actual, expected] : cases)
        EXPECT_EQ(actual, expected) << actual.name().toStdString();
}

// Pressed through the window, the way the platform delivers them.
TEST_F(UpdateSlotViewTest, pressesReachTheRowWhereTheSlotShowsNothingOrOutsideItsHotArea)
{
    placed();
    // Sent to the window and not to the slot, the press goes through Qt's search for the widget
    // under the pointer, which honours the mouse-transparent attribute. Handing it to the slot
    // directly would skip that.
    QWindow* handle = host->windowHandle();
    ASSERT_NE(handle, nullptr);
    const QPoint centre = slotCentre();
    const QPoint aboveHotArea = slot->mapTo(host.get(), QPoint(16, 2));
    const QPoint belowHotArea = slot->mapTo(host.get(), QPoint(16, 25));

    // Answers how many presses the row got from one click, so earlier clicks do not count.
    auto pressesAt = [&](const QPoint& at) {
        const int before = row->presses;
        QTest::mousePress(handle, Qt::LeftButton, {}, at);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, at);
        return row->presses - before;
    };
    EXPECT_EQ(pressesAt(centre), 1) << "idle: the slot is not there for the mouse";

    updates->start();
    turn();
    // The spinner takes the press although a click on it starts nothing.
    EXPECT_EQ(pressesAt(centre), 0) << "the spinner keeps its presses";
    EXPECT_EQ(pressesAt(aboveHotArea), 1);
    EXPECT_EQ(pressesAt(belowHotArea), 1);

    download(QStringLiteral("2.0"));
    ready();
    turn();
    EXPECT_EQ(pressesAt(aboveHotArea), 1);
    // The click above the hot area went to the row and must not have answered the framework.
    EXPECT_TRUE(choices.empty());
    EXPECT_EQ(pressesAt(centre), 0) << "the badge keeps its presses";
    EXPECT_EQ(choices, std::vector<InstallChoice>{InstallChoice::install}) << "and installs";
    // The install used up the reply, so the update is made ready again before the next press, and
    // the recorded choice is dropped.
    ready();
    choices.clear();

    // The press was the row's, so releasing on the badge installs nothing.
    QTest::mousePress(handle, Qt::LeftButton, {}, aboveHotArea);
    // Qt keeps sending moves and the release to the widget that took the press, so the badge sees
    // neither, though the pointer ends on it.
    QTest::mouseMove(handle, centre);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, centre);
    EXPECT_TRUE(choices.empty());
}

// The real window: a drag on the idle slot is a drag of the title row.
TEST_F(UpdateSlotViewTest, whileIdleADragOnTheSlotMovesTheWindow)
{
    TrayMenu tray(*model);
    // This test puts its own slot in a real main window and does not call placed(). The fixture's
    // slot stays null, which is why the steps to a badge are spelled out below instead of using
    // staged().
    auto* view = new UpdateSlotView(*updates);
    MainWindowController window(*model, view, tray);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.window()));
    QWindow* handle = window.window()->windowHandle();
    const QPoint onSlot = view->mapTo(window.window(), view->rect().center());

    const QRect before = window.window()->geometry();
    QTest::mousePress(handle, Qt::LeftButton, {}, onSlot);
    QTest::mouseMove(handle, onSlot + QPoint(40, 20));
    // The window has followed by (40,20), so the same spot on the screen is again onSlot in window
    // coordinates.
    QTest::mouseRelease(handle, Qt::LeftButton, {}, onSlot);
    EXPECT_EQ(window.window()->geometry(), before.translated(40, 20));

    updates->start();
    download(QStringLiteral("2.0"));
    ready();
    turn();
    ASSERT_EQ(view->look(), SlotLook::badge(QStringLiteral("2.0")));
    const QRect moved = window.window()->geometry();
    QTest::mousePress(handle, Qt::LeftButton, {}, onSlot);
    QTest::mouseMove(handle, onSlot + QPoint(40, 20));
    // This time the window stays put, so the release belongs at the moved point. Forty to the
    // right is outside the slot's 32, and so nothing is installed.
    QTest::mouseRelease(handle, Qt::LeftButton, {}, onSlot + QPoint(40, 20));
    EXPECT_EQ(window.window()->geometry(), moved) << "a press on the badge never moves the window";
    EXPECT_TRUE(choices.empty());

    // Below the hot area the slot is title row again (above it lies the
    // window's own resizing edge).
    for (const QPoint edge : {view->mapTo(window.window(), QPoint(16, view->height() - 3)),
                              view->mapTo(window.window(), QPoint(16, view->height() - 1))}) {
        // Taken anew in each round, because the round before moved the window; the press points
        // are relative to the window and stay valid.
        const QRect start = window.window()->geometry();
        QTest::mousePress(handle, Qt::LeftButton, {}, edge);
        QTest::mouseMove(handle, edge + QPoint(30, 10));
        // Where the pointer is once the window has followed it.
        QTest::mouseRelease(handle, Qt::LeftButton, {}, edge);
        EXPECT_EQ(window.window()->geometry(), start.translated(30, 10))
            << "a press at y " << view->mapFrom(window.window(), edge).y() << " moves the window";
    }
    EXPECT_TRUE(choices.empty());
}

// All cases press at the centre and differ in where the button is let go, inside the hot area or
// outside it. Row 23 is still inside, row 25 is not.
TEST_F(UpdateSlotViewTest, aClickOnTheBadgeInstallsAndAReleaseDraggedAwayDoesNot)
{
    struct Case {
        const char* name;
        QPoint release; // in the slot
        bool installs;
    };
    const std::vector<Case> cases = {
        {"released where pressed", {16, 14}, true},
        {"released at the hot area's last row", {31, 23}, true},
        {"dragged below the hot area", {16, 25}, false},
        {"dragged off to the left", {-20, 14}, false},
        {"dragged into the window", {16, 120}, false},
    };
    placed();
    staged(QStringLiteral("2.0"));
    QWindow* handle = host->windowHandle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Staged afresh: an install used up the framework's reply.
        ready();
        choices.clear();
        Settings settings = model->settings();
        // An install leaves the version here. Without clearing it, the cases that must not install
        // would find the value of an earlier one.
        settings.updateApplyAttempted.reset();
        model->setSettings(settings);

        const QPoint release = slot->mapTo(host.get(), c.release);
        QTest::mousePress(handle, Qt::LeftButton, {}, slotCentre());
        QTest::mouseMove(handle, release);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, release);
        if (c.installs) {
            EXPECT_EQ(choices, std::vector<InstallChoice>{InstallChoice::install});
            // Installing also notes in the settings which version was tried.
            EXPECT_EQ(model->settings().updateApplyAttempted, QStringLiteral("2.0"));
        } else {
            EXPECT_TRUE(choices.empty());
            EXPECT_EQ(model->settings().updateApplyAttempted, std::nullopt);
        }
    }
    // Checked over all cases: even a drag that ends outside the badge leaves the row without a
    // press.
    EXPECT_EQ(row->presses, 0);
    EXPECT_TRUE(reports.isEmpty()) << reports.join(QStringLiteral("; ")).toStdString();
}

TEST_F(UpdateSlotViewTest, hoveringShowsTheTipBelowTheRowToTheLeftOfTheSlot)
{
    placed();
    staged(QStringLiteral("2.0"));
    const QString words = QStringLiteral("Update to v2.0");

    // Inside the slot's rectangle but above its hot area, so neither the highlight nor the tip may
    // appear.
    pointTo(slot->mapTo(host.get(), QPoint(16, 2)));
    EXPECT_FALSE(slot->hovering()) << "above the hot area";
    EXPECT_EQ(slot->tip().panel(), nullptr);

    pointTo(slotCentre());
    ASSERT_TRUE(slot->hovering());
    const TipView* panel = slot->tip().panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->words(), words);
    EXPECT_TRUE(slot->tip().expiring());
    // (21,19) is the (5,5) probe from the centre (16,14), now in the lighter shade used under the
    // pointer.
    EXPECT_TRUE(near(pixel(QPoint(21, 19)), SlotDrawing::accent28())) << "the badge lights up";

    // Text plus 8 and 5 on each side, below the row and 6 left of the slot.
    const QSizeF text = QFontMetricsF(Theme::small()).size(Qt::TextSingleLine, words);
    // Rounded up to whole pixels: a text of 90.3 by 14 would give a box of 107 by 24.
    const QSize size(int(std::ceil(text.width() + 16)), int(std::ceil(text.height() + 10)));
    EXPECT_EQ(panel->box(), QRectF(QPointF(0, 0), QSizeF(size)));
    // The box ends 6 before the slot at 300 and starts 6 under the 28 px row, so a width of 107
    // puts it at (187,34).
    const QPoint topLeft(300 - 6 - size.width(), 28 + 6);
    // The window is 3 px larger than the box to the right and below, which leaves room for the
    // shadow.
    EXPECT_EQ(panel->geometry(), QRect(host->mapToGlobal(topLeft), size + QSize(3, 3)));

    // The tip is a window of its own, so it is not clipped by the host, yet the host is its
    // parent. It must not take focus, activation or mouse events from the window it explains.
    EXPECT_TRUE(panel->isWindow());
    EXPECT_EQ(panel->parentWidget(), host.get());
    EXPECT_EQ(panel->windowType(), Qt::ToolTip);
    EXPECT_TRUE(panel->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(panel->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    for (Qt::WidgetAttribute a : {Qt::WA_TranslucentBackground, Qt::WA_ShowWithoutActivating,
                                  Qt::WA_TransparentForMouseEvents})
        EXPECT_TRUE(panel->testAttribute(a)) << int(a);

    // The cast is needed because grab() is not const.
    const QImage bubble = const_cast<TipView*>(panel)->grab().toImage();
    const int middle = size.height() / 2;
    EXPECT_EQ(bubble.pixelColor(0, middle), TipView::border());
    EXPECT_EQ(bubble.pixelColor(size.width() - 1, middle), TipView::border());
    // Column 4 lies in the 8 px padding, clear of both the border and the text.
    EXPECT_EQ(bubble.pixelColor(4, middle), TipView::fill());
    // One past the box's edge, in the shadow's margin: partly transparent and nearly black.
    const QColor shadow = bubble.pixelColor(size.width() + 1, middle);
    EXPECT_GT(shadow.alpha(), 0);
    EXPECT_LT(shadow.alpha(), 128);
    EXPECT_LT(shadow.value(), 20) << "a black shadow";
    // Scans the box without its padding for text. The fill has a value of 58 and the border 147,
    // so neither could pass the limit of 180.
    int brightest = 0;
    for (int x = 8; x < size.width() - 8; ++x)
        for (int y = 5; y < size.height() - 5; ++y)
            brightest = std::max(brightest, bubble.pixelColor(x, y).value());
    EXPECT_GT(brightest, 180) << "light text on the dark bubble";
    screenshot(const_cast<TipView&>(*panel), QStringLiteral("update_slot_tip"));

    pointTo(QPoint(20, 120));
    EXPECT_FALSE(slot->hovering());
    EXPECT_EQ(slot->tip().panel(), nullptr);
    EXPECT_FALSE(slot->tip().expiring());
}

// The pointer is placed once and then left alone, so a new tip can come only from the change of
// look, not from a fresh move onto the slot.
TEST_F(UpdateSlotViewTest, aLookChangeUnderTheRestingPointerReplacesTheTipAtOnce)
{
    placed();
    updates->start();
    turn();
    pointTo(slotCentre());
    EXPECT_EQ(tipWords(), QStringLiteral("Checking for updates\u2026"));

    struct Step {
        const char* name;
        std::function<void()> act;
        QString words;
    };
    const std::vector<Step> steps = {
        {"download", [&] { download(QStringLiteral("2.1")); }, QStringLiteral("Downloading v2.1\u2026")},
        {"ready", [&] { ready(); }, QStringLiteral("Update to v2.1")},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        turn();
        EXPECT_EQ(tipWords(), step.words);
        ASSERT_NE(slot->tip().panel(), nullptr);
        // The replacement has to be on screen, not merely created with the right words.
        EXPECT_TRUE(slot->tip().panel()->isVisible());
        EXPECT_TRUE(slot->hovering());
    }
}

TEST_F(UpdateSlotViewTest, theTipGoesWithTheTickWhenTheLookTurnsToNothing)
{
    placed();
    updates->start();
    finish();
    ASSERT_TRUE(waitFor([&] { return slot->look() == SlotLook::tick(); }, 3000));
    pointTo(slotCentre());
    EXPECT_EQ(tipWords(), QStringLiteral("Application is up to date"));
    // Nothing is done to end the tick; it gives way by itself.
    ASSERT_TRUE(waitFor([&] { return slot->look() == SlotLook::none(); }, 5000));
    EXPECT_EQ(slot->tip().panel(), nullptr);
    // The pointer has not moved, but a slot that shows nothing counts as not hovered.
    EXPECT_FALSE(slot->hovering());
}

TEST_F(UpdateSlotViewTest, aTipNearTheWindowsLeftEdgeStartsAtX2)
{
    // At x 20 the usual place, 20 - 6 minus the box's width, would be left of the window, so the
    // tip is held at x 2.
    placed(20);
    staged(QStringLiteral("2.0"));
    pointTo(slotCentre());
    const TipView* panel = slot->tip().panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->geometry().topLeft(), host->mapToGlobal(QPoint(2, 34)));
    // From x 2 to 6 before the slot there is room for 12 pixels; a wider box proves that the limit
    // was at work.
    EXPECT_GT(panel->box().width(), 20 - 6 - 2) << "so the bubble would have reached past the edge";
}

TEST_F(UpdateSlotViewTest, theTipGoesAfterFourSecondsWhileThePointerStays)
{
    placed();
    staged(QStringLiteral("2.0"));
    pointTo(slotCentre());
    ASSERT_NE(slot->tip().panel(), nullptr);
    QElapsedTimer shown;
    shown.start();

    // The tip must outlast these three seconds, so it cannot vanish early without being noticed.
    QTest::qWait(3000);
    EXPECT_NE(slot->tip().panel(), nullptr);
    ASSERT_TRUE(waitFor([&] { return slot->tip().panel() == nullptr; }, 3000));
    // Coarse timers may fire up to 5 % early.
    EXPECT_GE(shown.elapsed(), 3800);
    // Expiry takes away the tip and leaves the hover state alone.
    EXPECT_TRUE(slot->hovering()) << "the pointer is still there";
    QTest::qWait(200);
    EXPECT_EQ(slot->tip().panel(), nullptr) << "and the tip does not come back by itself";
}

TEST_F(UpdateSlotViewTest, theTipGoesWhenTheSlotLeavesItsWindow)
{
    // The lambdas reach slot and host through the fixture, so they act on the window placed in the
    // current round.
    const std::vector<std::pair<const char*, std::function<void()>>> ways = {
        {"taken out of the row", [&] { slot->setParent(nullptr); }},
        {"moved to another widget", [&] { slot->setParent(new QWidget(host.get())); }},
        {"the window hidden", [&] { host->hide(); }},
    };
    for (const auto& [name, leave] : ways) {
        SCOPED_TRACE(name);
        placed();
        staged(QStringLiteral("2.0"));
        pointTo(slotCentre());
        ASSERT_NE(slot->tip().panel(), nullptr);
        // QPointer turns null when the slot is deleted, which the check after the host's reset
        // relies on.
        const QPointer<UpdateSlotView> guard(slot);
        leave();
        turn();
        EXPECT_EQ(slot->tip().panel(), nullptr);
        // The timer must stop along with the tip, not run on for a panel that is gone.
        EXPECT_FALSE(slot->tip().expiring());
        // Taken out of the row, the slot has no parent to delete it, so it is deleted by hand. In
        // the other two cases it is still inside the host and goes with it.
        if (!slot->parentWidget())
            delete slot;
        host.reset();
        EXPECT_TRUE(guard.isNull());
        // The next round needs a controller that has not been started and holds no staged update.
        renew();
    }
}

} // namespace
