// The banner of the detail pane on real widgets: which box each state shows,
// the live countdown, the changed-host-key comparison and its two choices.
#include "views/Banner.h"

#include "views/Button.h"
#include "views/Theme.h"
#include "views/ViewTest.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

using namespace corvane;
using namespace corvane::test;

namespace {

// A time the test sets by hand.
struct FixedClock {
    // Held by shared pointer so that every copy of the clock, and every function made by view(),
    // reads the same moment. A test moves a banner's time after construction by assigning through
    // *clock.time.
    std::shared_ptr<QDateTime> time =
        std::make_shared<QDateTime>(QDateTime(QDate(2024, 3, 5), QTime(14, 30, 10), Qt::UTC));
    ViewClock view() const
    {
        // The pointer is captured by value, which keeps the time alive for as long as the banner
        // holds the function. It is dereferenced on each call, so a later assignment is seen at
        // once.
        return ViewClock{[t = time] { return *t; }};
    }
};

// The banner above a marker, as it sits at the top of the detail pane.
struct Host {
    // The window is a plain member and owns the other two through Qt's parent links, so the raw
    // pointers below must never be deleted by hand and die with the Host.
    QWidget window;
    Banner* banner;
    QLabel* below;

    Host(AppModel& model, const QUuid& id, ViewClock clock)
    {
        window.setAutoFillBackground(true);
        QPalette p = window.palette();
        // Paints a known background behind the banner. The pixel test blends its expected colours
        // over exactly this one.
        p.setColor(QPalette::Window, Theme::surface());
        window.setPalette(p);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // With no margins, the marker sits at y 0 when the banner takes no room, and at the
        // banner's height plus 16 when it is shown. The layout test relies on both figures.
        layout->setSpacing(16);
        banner = new Banner(model, id, std::move(clock), &window);
        // Created without a parent; adding it to the window's layout hands it to the window.
        below = new QLabel(QStringLiteral("below"));
        layout->addWidget(banner);
        layout->addWidget(below);
        layout->addStretch(1);
        window.resize(520, 320);
        window.show();
        // EXPECT and not ASSERT, because a fatal assertion returns from its function and cannot be
        // used in a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
};

// Works out the expected fingerprint independently of the banner. A SHA-256 digest is 32 bytes,
// which gives 44 base64 characters ending in one "="; removing it leaves 43 after the prefix.
QString fingerprintOf(const QByteArray& blob)
{
    QByteArray digest = QCryptographicHash::hash(blob, QCryptographicHash::Sha256).toBase64();
    digest.replace("=", "");
    return QStringLiteral("SHA256:") + QString::fromLatin1(digest);
}

class BannerTest : public ViewTest {
protected:
    // Each fixture test calls this before it uses *model, and passes the returned id both to the
    // banner and to setState so that they speak of the same entry.
    QUuid stored()
    {
        const Entry e = complete();
        make({e});
        return e.id;
    }

    // The remembered fingerprint is fixed and only the presented key varies, so a test controls
    // just the side that the banner has to decode.
    static HostKeyChange change(const QString& base64)
    {
        return {QStringLiteral("SHA256:Rm9yIHRoZSByZW1lbWJlcmVkIGtleSBvbmx5"),
                {QStringLiteral("ssh-ed25519"), base64}};
    }

    // A failure that carries a key change beside its phrase. The tests that pass only a phrase to
    // failed() expect no keys; this one makes the banner compare them.
    static TunnelState hostKeyFailure(const QString& base64)
    {
        return TunnelState::failed(Phrase::said(QStringLiteral("host key changed")),
                                   change(base64));
    }

    FixedClock clock;
};

// One banner goes through all the waits while the clock stands still, so each title depends only
// on the deadline. Part seconds round up: 74200 ms is 75 s, shown as "1 min 15 s", and 119999 ms
// is 120 s, shown as "2 min 00 s". A deadline already past gives "0 s", and an hour stays in
// minutes.
TEST_F(BannerTest, reconnectingTitleCountsTheWaitRoundedUp)
{
    const QUuid id = stored();
    Host host(*model, id, clock.view());
    const struct {
        qint64 ms;
        const char* wait;
    } cases[] = {
        {75000, "1 min 15 s"}, {60000, "1 min 00 s"},  {59000, "59 s"}, {-5000, "0 s"},
        {74200, "1 min 15 s"}, {600, "1 s"},           {0, "0 s"},      {3600000, "60 min 00 s"},
        {65001, "1 min 06 s"}, {119999, "2 min 00 s"},
    };
    for (const auto& c : cases) {
        setState(id, TunnelState::reconnecting(3, clock.time->addMSecs(c.ms),
                                               Phrase::said(QStringLiteral("Connection refused"))));
        EXPECT_EQ(host.banner->title(), QStringLiteral("Reconnecting, attempt 3 · next try in ") +
                                            QString::fromUtf8(c.wait))
            << c.ms;
        EXPECT_EQ(host.banner->text(), QStringLiteral("Connection refused")) << c.ms;
        EXPECT_EQ(host.banner->colour(), StateColour::amber) << c.ms;
        EXPECT_FALSE(host.banner->showsKeys()) << c.ms;
        EXPECT_FALSE(host.banner->isHidden()) << c.ms;
    }
}

TEST_F(BannerTest, countdownFollowsTheClockEverySecondUntilTheBoxGoes)
{
    const QUuid id = stored();
    Host host(*model, id, clock.view());
    // A copy, so the later steps all count from the start and do not add up. The deadline is start
    // + 75 s: at +1 s 74 remain, at +16 s 59 remain, and at +90 s it is past, giving "0 s".
    const QDateTime start = *clock.time;
    setState(id, TunnelState::reconnecting(1, start.addSecs(75),
                                           Phrase::said(QStringLiteral("Connection reset"))));
    // "min " also contains the separator "in ". Leaving out the end index keeps everything from
    // the first match on, so "1 min 15 s" comes back whole. The lambda reads the title afresh on
    // each call.
    const auto wait = [&] { return host.banner->title().section(QStringLiteral("in "), 1); };
    EXPECT_EQ(wait(), QStringLiteral("1 min 15 s"));
    EXPECT_TRUE(host.banner->isCountingDown());
    screenshot(host.window, QStringLiteral("banner-reconnecting"));

    // Nothing in the model changes: only the banner's own tick moves the text on.
    *clock.time = start.addSecs(1);
    EXPECT_TRUE(waitFor([&] { return wait() == QStringLiteral("1 min 14 s"); }, 5000))
        << wait().toStdString();
    *clock.time = start.addSecs(16);
    EXPECT_TRUE(waitFor([&] { return wait() == QStringLiteral("59 s"); }, 5000))
        << wait().toStdString();

    // Off screen there is no tick; back on screen it shows the time at once.
    host.window.hide();
    EXPECT_FALSE(host.banner->isCountingDown());
    *clock.time = start.addSecs(90);
    host.window.show();
    EXPECT_TRUE(host.banner->isCountingDown());
    // Checked without waiting, so showing the banner must itself refresh the text and not leave it
    // to the next tick.
    EXPECT_EQ(wait(), QStringLiteral("0 s"));

    setState(id, TunnelState::connected());
    EXPECT_TRUE(host.banner->isHidden());
    EXPECT_FALSE(host.banner->isCountingDown());

    setState(id, TunnelState::failed(Phrase::said(QStringLiteral("gone"))));
    EXPECT_FALSE(host.banner->isHidden());
    EXPECT_FALSE(host.banner->isCountingDown()) << "only a countdown ticks";
}

TEST_F(BannerTest, failedShowsItsReasonInRed)
{
    const QUuid id = stored();
    Host host(*model, id, clock.view());
    setState(id,
             TunnelState::failed(Phrase::said(QStringLiteral("Permission denied (publickey)."))));
    EXPECT_FALSE(host.banner->isHidden());
    EXPECT_EQ(host.banner->colour(), StateColour::red);
    EXPECT_EQ(host.banner->title(), QStringLiteral("Failed"));
    EXPECT_EQ(host.banner->text(), QStringLiteral("Permission denied (publickey)."));
    EXPECT_FALSE(host.banner->showsKeys());

    // A language change alone re-renders it.
    ASSERT_TRUE(Language::use(QStringLiteral("German")));
    EXPECT_EQ(host.banner->title(), Language::say(QStringLiteral("Failed")));
    // Without this the check above would also pass if the phrase had no translation and came back
    // in English.
    EXPECT_NE(host.banner->title(), QStringLiteral("Failed"));
}

TEST_F(BannerTest, boxIsTintedAndOutlinedInTheStateColour)
{
    const QUuid id = stored();
    Host host(*model, id, clock.view());
    // Ordinary alpha blending for each channel, rounded. For example, 200 over 100 at 0.12 gives
    // 24 + 88 = 112.
    const auto blend = [](const QColor& over, qreal alpha, const QColor& under) {
        return QColor(qRound(over.red() * alpha + under.red() * (1 - alpha)),
                      qRound(over.green() * alpha + under.green() * (1 - alpha)),
                      qRound(over.blue() * alpha + under.blue() * (1 - alpha)));
    };
    const struct {
        TunnelState state;
        StateColour colour;
    } cases[] = {
        {TunnelState::reconnecting(1, clock.time->addSecs(30), Phrase::said(QStringLiteral("x"))),
         StateColour::amber},
        {TunnelState::failed(Phrase::said(QStringLiteral("x"))), StateColour::red},
    };
    for (const auto& c : cases) {
        setState(id, c.state);
        // Lets the pending layout run first, so that the geometry and the grabbed image belong to
        // the new state.
        QCoreApplication::processEvents();
        const QImage image = host.window.grab().toImage();
        const QRect box = host.banner->geometry();
        // The middle row keeps the edge sample away from the rounded corners.
        const int middle = box.center().y();
        const QColor colour = Theme::state(c.colour);
        EXPECT_EQ(host.banner->titleLabel()->palette().color(QPalette::WindowText), colour);
        EXPECT_EQ(host.banner->titleLabel()->font().weight(), QFont::DemiBold);
        const QColor inside = image.pixelColor(box.left() + 4, middle);
        const QColor edge = image.pixelColor(box.left(), middle);
        const QColor fill = blend(colour, 0.12, Theme::surface());
        // The outline is blended over the tinted fill and not over the bare surface, so the fill
        // has to be worked out first.
        const QColor line = blend(colour, 0.7, fill);
        // The small tolerance allows for rounding differences between this arithmetic and the
        // painting.
        EXPECT_NEAR(inside.red(), fill.red(), 2);
        EXPECT_NEAR(inside.green(), fill.green(), 2);
        EXPECT_NEAR(inside.blue(), fill.blue(), 2);
        EXPECT_NEAR(edge.red(), line.red(), 3);
        EXPECT_NEAR(edge.green(), line.green(), 3);
        EXPECT_NEAR(edge.blue(), line.blue(), 3);
        // The corners are rounded: the very corner is nearer the background than the edge is.
        const QColor corner = image.pixelColor(box.topLeft());
        EXPECT_LT(std::abs(corner.red() - Theme::surface().red()),
                  std::abs(edge.red() - Theme::surface().red()));
    }
}

// A key that cannot be decoded must still bring up the full warning and both choices, with "?" in
// place of its fingerprint. Padded base64 has a length divisible by 4, so dropping one character
// makes the third case invalid although every remaining character is legal.
TEST_F(BannerTest, changedHostKeyComparesBothKeys)
{
    const QUuid id = stored();
    Host host(*model, id, clock.view());
    const QByteArray blob = SSHKey::generate(QStringLiteral("server")).publicBlob;
    const struct {
        const char* name;
        QString base64;
        QString fingerprint;
    } cases[] = {
        {"valid", QString::fromLatin1(blob.toBase64()), fingerprintOf(blob)},
        {"not base64", QStringLiteral("not*base64!!"), QStringLiteral("?")},
        {"bad length", QString::fromLatin1(blob.toBase64()).chopped(1), QStringLiteral("?")},
    };
    for (const auto& c : cases) {
        setState(id, hostKeyFailure(c.base64));
        EXPECT_EQ(host.banner->colour(), StateColour::red) << c.name;
        // The state passed in holds no host name, so the banner has to find it elsewhere than in
        // the failure.
        EXPECT_EQ(host.banner->title(),
                  QStringLiteral("Failed · db.example.com's identity has changed."))
            << c.name;
        // This explanation replaces the failure's own phrase, "host key changed", which a plain
        // failure would show as its text.
        EXPECT_EQ(host.banner->text(),
                  QStringLiteral("Its host key is not the one remembered. If you didn't change the "
                                 "server, don't trust it: someone may be in the middle."))
            << c.name;
        ASSERT_TRUE(host.banner->showsKeys()) << c.name;
        EXPECT_EQ(host.banner->remembered(), change(c.base64).remembered) << c.name;
        EXPECT_EQ(host.banner->presented(), QStringLiteral("ssh-ed25519 ") + c.fingerprint)
            << c.name;
        EXPECT_FALSE(host.banner->presented().contains(QLatin1Char('='))) << c.name;
        // isVisibleTo asks about the button relative to the banner, so the answer does not depend
        // on whether the window itself is on screen.
        EXPECT_TRUE(host.banner->trustButton()->isVisibleTo(host.banner)) << c.name;
        EXPECT_TRUE(host.banner->refuseButton()->isVisibleTo(host.banner)) << c.name;
        EXPECT_EQ(host.banner->trustButton()->text(), QStringLiteral("Trust the new key"));
        EXPECT_EQ(host.banner->refuseButton()->text(), QStringLiteral("Keep refusing"));
    }
    // The texts of the grid can be selected with the mouse.
    const auto labels = host.banner->findChildren<QLabel*>();
    int selectable = 0;
    for (const QLabel* label : labels) {
        if (label->textInteractionFlags() & Qt::TextSelectableByMouse)
            ++selectable;
        if (label->text() == host.banner->presented()) {
            // QFontInfo describes the font actually in use, whereas QFont would only repeat what
            // was asked for.
            EXPECT_TRUE(QFontInfo(label->font()).fixedPitch());
        }
    }
    // The count is exact, so a further label becoming selectable fails the test as well.
    EXPECT_EQ(selectable, 4);
    screenshot(host.window, QStringLiteral("banner-host-key"));
}

TEST_F(BannerTest, keepRefusingHidesTheChoiceForThisBannerOnly)
{
    const QUuid id = stored();
    // Held by pointer so that the first pane can be destroyed before the second one is built on
    // the same model.
    auto first = std::make_unique<Host>(*model, id, clock.view());
    setState(id, hostKeyFailure(QString::fromLatin1(QByteArray("key").toBase64())));
    QTest::mouseClick(first->banner->refuseButton(), Qt::LeftButton);

    EXPECT_TRUE(first->banner->isRefusing());
    EXPECT_FALSE(first->banner->trustButton()->isVisibleTo(first->banner));
    EXPECT_FALSE(first->banner->refuseButton()->isVisibleTo(first->banner));
    EXPECT_TRUE(first->banner->showsKeys()) << "the box and the keys stay";
    EXPECT_EQ(first->banner->colour(), StateColour::red);
    // The refusal lives in the banner alone. Because the model keeps its failure, the second pane
    // below meets the same state and offers the choice again.
    EXPECT_TRUE(model->state(id).is(TunnelState::Case::failed)) << "the model is not asked";

    // Other changes of the model do not bring the buttons back.
    model->setNotice(Phrase::said(QStringLiteral("something else")));
    EXPECT_FALSE(first->banner->trustButton()->isVisibleTo(first->banner));

    // A new pane for the same entry starts without the refusal.
    first.reset();
    Host second(*model, id, clock.view());
    EXPECT_FALSE(second.banner->isRefusing());
    EXPECT_TRUE(second.banner->trustButton()->isVisibleTo(second.banner));
    EXPECT_TRUE(second.banner->refuseButton()->isVisibleTo(second.banner));
}

TEST_F(BannerTest, trustTheNewKeyRemembersItAndLeavesTheFailure)
{
    const QUuid id = stored();
    Host host(*model, id, clock.view());
    const QString base64 =
        QString::fromLatin1(SSHKey::generate(QStringLiteral("server")).publicBlob.toBase64());
    setState(id, hostKeyFailure(base64));
    QTest::mouseClick(host.banner->trustButton(), Qt::LeftButton);

    EXPECT_FALSE(model->state(id).is(TunnelState::Case::failed));
    // Reads the file itself, which shows that the key was written out and not just accepted in
    // memory.
    QFile knownHosts(model->services()->knownHosts.file);
    ASSERT_TRUE(knownHosts.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromLatin1(knownHosts.readAll()).contains(base64));
    // The banner now shows whatever the new state calls for.
    EXPECT_NE(host.banner->colour(), std::optional<StateColour>(StateColour::red));
    EXPECT_FALSE(host.banner->showsKeys());
}

TEST_F(BannerTest, noBoxAndNoRoomWhileOffConnectingOrConnected)
{
    const QUuid id = stored();
    Host host(*model, id, clock.view());
    // Expects the marker at the very top: a hidden widget takes neither height nor spacing in the
    // layout. Callers that change the state must process events first, as the layout moves the
    // marker only then.
    const auto hiddenWithoutRoom = [&](const char* name) {
        EXPECT_TRUE(host.banner->isHidden()) << name;
        EXPECT_EQ(host.below->y(), 0) << name << ": no room is kept for it";
        EXPECT_TRUE(host.banner->title().isEmpty()) << name;
        EXPECT_EQ(host.banner->colour(), std::nullopt) << name;
        EXPECT_FALSE(host.banner->isCountingDown()) << name;
    };
    hiddenWithoutRoom("off, never started");

    const struct {
        const char* name;
        TunnelState state;
    } cases[] = {
        {"connecting", TunnelState::connecting()},
        {"connected", TunnelState::connected()},
        {"off", TunnelState::off()},
    };
    for (const auto& c : cases) {
        // From a shown box each time, so that hiding is what is checked.
        setState(id, TunnelState::failed(Phrase::said(QStringLiteral("x"))));
        QCoreApplication::processEvents();
        // The spacing alone is 16, so a larger y proves that the box had real height before it is
        // hidden.
        ASSERT_GT(host.below->y(), 16) << c.name;
        setState(id, c.state);
        QCoreApplication::processEvents();
        hiddenWithoutRoom(c.name);
    }
}

// Uses no fixture, as both functions are static and need neither model nor widget. Seconds are
// padded to two digits only after a minutes part: 61 gives "1 min 01 s", but 1 gives "1 s".
TEST(BannerWait, minutesAndTwoDigitSeconds)
{
    const struct {
        qint64 seconds;
        const char* text;
    } cases[] = {{0, "0 s"},         {1, "1 s"},         {59, "59 s"},        {60, "1 min 00 s"},
                 {61, "1 min 01 s"}, {75, "1 min 15 s"}, {300, "5 min 00 s"}, {-3, "0 s"}};
    for (const auto& c : cases)
        EXPECT_EQ(Banner::waitText(c.seconds), QString::fromUtf8(c.text)) << c.seconds;

    const QDateTime now(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    // Rounding up means that "0 s" appears only once the deadline is reached: 1 ms still counts as
    // 1 s, exactly 1000 ms stays 1 s, and 1001 ms becomes 2 s. A negative rest is held at 0.
    EXPECT_EQ(Banner::secondsLeft(now.addMSecs(1), now), 1);
    EXPECT_EQ(Banner::secondsLeft(now.addMSecs(1000), now), 1);
    EXPECT_EQ(Banner::secondsLeft(now.addMSecs(1001), now), 2);
    EXPECT_EQ(Banner::secondsLeft(now.addMSecs(-1), now), 0);
}

} // namespace
