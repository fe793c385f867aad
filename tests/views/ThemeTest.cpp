// The palette, the fonts, the two button looks and the state mark, checked
// on the pixels the offscreen platform draws.
#include "views/Button.h"
#include "views/Mark.h"
#include "views/Theme.h"

#include <QApplication>
#include <QFontInfo>
#include <QMenu>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolTip>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace corvane;

namespace {

// Each colour is compared through rgba(), so the check is on 8-bit channels and does not depend on
// how the QColor was built. The separate alpha check names a translucent colour as such. `text`
// and `accent` share 230, `quiet` and the grey state share 140, so changing one of a pair alone
// fails here.
TEST(Theme, greysAndStateColours)
{
    const struct {
        const char* name;
        QColor actual;
        QColor expected;
    } cases[] = {
        {"chrome", Theme::chrome(), QColor(32, 32, 32)},
        {"surface", Theme::surface(), QColor(40, 40, 40)},
        {"raised", Theme::raised(), QColor(47, 47, 47)},
        {"field", Theme::field(), QColor(58, 58, 58)},
        {"line", Theme::line(), QColor(80, 80, 80)},
        {"text", Theme::text(), QColor(230, 230, 230)},
        {"quiet", Theme::quiet(), QColor(140, 140, 140)},
        {"dim", Theme::dim(), QColor(90, 90, 90)},
        {"accent", Theme::accent(), QColor(230, 230, 230)},
        {"grey", Theme::state(StateColour::grey), QColor(140, 140, 140)},
        {"red", Theme::state(StateColour::red), QColor(224, 65, 58)},
        {"amber", Theme::state(StateColour::amber), QColor(255, 159, 26)},
        {"green", Theme::state(StateColour::green), QColor(47, 191, 74)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.actual.rgba(), c.expected.rgba()) << c.name;
        EXPECT_EQ(c.actual.alpha(), 255) << c.name;
    }
    // Comparing addresses shows that both calls return a reference to the same QFont object.
    EXPECT_EQ(&Theme::body(), &Theme::body()) << "made once";
}

TEST(Theme, fontsByPixelSize)
{
    EXPECT_EQ(Theme::body().pixelSize(), 13);
    EXPECT_EQ(Theme::body().weight(), QFont::Normal);
    EXPECT_EQ(Theme::small().pixelSize(), 11);
    EXPECT_EQ(Theme::label().pixelSize(), 11);
    EXPECT_EQ(Theme::label().weight(), QFont::Medium);
    EXPECT_EQ(Theme::mono().pixelSize(), 11);
    // QFontInfo describes the font that was actually matched, not the one requested, so this fails
    // if the machine falls back to a proportional font.
    EXPECT_TRUE(QFontInfo(Theme::mono()).fixedPitch());
}

// ---- buttons ----

struct ButtonLook {
    const char* name;
    Button::Look look;
    bool enabled;
    // Passed to setDown(), which gives the pressed look without any mouse event.
    bool down;
    int inside; // the grey of the button's inside, away from the caption
};

// A button on a black parent, grabbed; the parent's black shows the opacity.
QImage grabButton(const ButtonLook& c)
{
    QWidget parent;
    parent.setAutoFillBackground(true);
    QPalette p = parent.palette();
    p.setColor(QPalette::Window, Qt::black);
    parent.setPalette(p);
    auto* layout = new QVBoxLayout(&parent);
    layout->setContentsMargins(10, 10, 10, 10);
    // Created without a parent: addWidget() below hands it to `parent`, which deletes it on
    // return. The image is a copy of the pixels and outlives both.
    auto* button = new Button(QStringLiteral("Save"));
    button->setLook(c.look);
    button->setEnabled(c.enabled);
    button->setDown(c.down);
    layout->addWidget(button);
    // The parent takes its hint so that the button gets its own natural size inside the margins;
    // show() then applies the layout, which has to happen before the grab.
    parent.resize(parent.sizeHint());
    parent.show();
    QImage image = button->grab().toImage();
    return image;
}

TEST(Theme, buttonLooks)
{
    // Over black, a grey scales with its opacity: 230 at 40% gives 92, and 230 at 75% gives 172.5,
    // within the tolerance of 2. The outline look keeps 40 when disabled and goes to 58, the
    // `field` grey, when pressed.
    const ButtonLook cases[] = {
        {"primary", Button::Look::primary, true, false, 230},
        {"primary pressed", Button::Look::primary, true, true, 172},
        {"primary disabled", Button::Look::primary, false, false, 92},
        {"outline", Button::Look::outline, true, false, 40},
        {"outline pressed", Button::Look::outline, true, true, 58},
        {"outline disabled", Button::Look::outline, false, false, 40},
    };
    for (const ButtonLook& c : cases) {
        const QImage image = grabButton(c);
        ASSERT_GE(image.height(), Button::minimumHeight) << c.name;
        // Four pixels in is past the outline but still within the side padding, and half the
        // height keeps the sample away from the corners.
        const QColor inside = image.pixelColor(4, image.height() / 2);
        EXPECT_NEAR(inside.red(), c.inside, 2) << c.name;
        EXPECT_EQ(inside.red(), inside.blue()) << c.name;
        // The edge is expected to be the `line` grey, 80, in all three outline cases, so neither
        // pressing nor disabling may change it.
        if (c.look == Button::Look::outline) {
            const QColor edge = image.pixelColor(0, image.height() / 2);
            EXPECT_NEAR(edge.red(), 80, 2) << c.name << ": the outline";
        }
    }
}

TEST(Theme, captionColours)
{
    // The brightest caption pixel of an outline button is `text` when
    // enabled and `dim` when not; a primary caption is near black.
    const auto extremes = [](const QImage& image) {
        // The start values are reversed so that the first pixel replaces both. An image too small
        // to have an interior returns (255, 0), which fails each expectation below.
        int low = 255, high = 0;
        // Three pixels are left out on every side so that the outline is not measured as part of
        // the caption.
        for (int y = 3; y < image.height() - 3; ++y)
            for (int x = 3; x < image.width() - 3; ++x) {
                const int v = qGray(image.pixel(x, y));
                low = std::min(low, v);
                high = std::max(high, v);
            }
        return std::pair(low, high);
    };
    // The final 0 fills `inside`, which grabButton does not read.
    EXPECT_NEAR(extremes(grabButton({"", Button::Look::outline, true, false, 0})).second, 230, 3);
    EXPECT_NEAR(extremes(grabButton({"", Button::Look::outline, false, false, 0})).second, 90, 3);
    EXPECT_NEAR(extremes(grabButton({"", Button::Look::primary, true, false, 0})).first, 24, 6);
}

// The expected widths are computed from the font metrics, not written as numbers, so they hold
// whichever font the machine supplies. The outline look adds 24 pixels to the caption and the
// primary look 28. `outline` never calls setLook(), so this also pins the default look.
TEST(Theme, buttonsAreAtLeast26HighAndPaddedToTheirCaption)
{
    Button outline(QStringLiteral("Disconnect"));
    Button primary(QStringLiteral("Disconnect"));
    primary.setLook(Button::Look::primary);
    EXPECT_GE(outline.sizeHint().height(), 26);
    EXPECT_GE(primary.sizeHint().height(), 26);
    const int caption = QFontMetrics(Theme::body()).horizontalAdvance(QStringLiteral("Disconnect"));
    EXPECT_EQ(outline.sizeHint().width(), caption + 24);
    // A copy, because the primary caption is measured in Medium weight and the shared body font
    // must stay Normal.
    QFont medium = Theme::body();
    medium.setWeight(QFont::Medium);
    EXPECT_EQ(primary.sizeHint().width(),
              QFontMetrics(medium).horizontalAdvance(QStringLiteral("Disconnect")) + 28);
}

// ---- the mark ----

// Every visible pixel of a tinted mark is the tint, whatever its coverage.
void expectOnlyTint(const QImage& image, const QColor& tint, const char* name)
{
    int opaque = 0;
    int visible = 0;
    // Straight alpha lets a half-covered edge pixel be compared with the tint directly, since its
    // channels are not scaled down by the coverage.
    const QImage plain = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x) {
            const QColor c = plain.pixelColor(x, y);
            if (c.alpha() == 0)
                continue;
            ++visible;
            if (c.alpha() == 255) {
                ++opaque;
                // At full coverage nothing has been rounded, so the match must be exact.
                EXPECT_EQ(c.rgb(), tint.rgb()) << name << " at " << x << "," << y;
            } else if (c.alpha() > 64) {
                // Going through premultiplied 8-bit channels loses precision as alpha falls: at
                // alpha 65 one stored step is about 4 levels (255 / 65), inside the tolerance of
                // 8. Fainter pixels are too coarse to judge and only count as visible.
                EXPECT_NEAR(c.red(), tint.red(), 8) << name;
                EXPECT_NEAR(c.green(), tint.green(), 8) << name;
                EXPECT_NEAR(c.blue(), tint.blue(), 8) << name;
            }
        }
    // These two counts reject the images that would pass the loop without showing a mark: an empty
    // one, and a square filled with the tint.
    EXPECT_GT(opaque, 0) << name;
    EXPECT_LT(visible, plain.width() * plain.height()) << name << ": the corners stay clear";
}

// Scroll bars, menus, tooltips and alerts are drawn by Qt, not by the views:
// the application's style and palette make them dark like the window.
TEST(Theme, qtsOwnWidgetsFollowTheDarkLook)
{
    const auto meanLightness = [](const QImage& image) {
        qint64 sum = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                sum += QColor(image.pixel(x, y)).lightness();
        // A null image counts as white, so a failed grab fails the darkness checks and never
        // reaches the division by zero.
        return image.isNull() ? 255 : int(sum / (qint64(image.width()) * image.height()));
    };
    QScrollArea area;
    auto* tall = new QWidget;
    // Far taller than the 300-pixel area, so the vertical scroll bar has to appear.
    tall->setFixedSize(200, 2000);
    area.setWidget(tall);
    area.resize(220, 300);
    area.show();
    // Lets the pending show and layout events run before the bar is looked at.
    QApplication::processEvents();
    QScrollBar* bar = area.verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    const QImage scrollBar = bar->grab().toImage();
    EXPECT_LT(meanLightness(scrollBar), 100);

    QMenu menu;
    menu.addAction(QStringLiteral("Open"));
    menu.addAction(QStringLiteral("Exit"));
    // popup() returns at once, where exec() would block the test until the menu closed.
    menu.popup(QPoint(0, 0));
    QApplication::processEvents();
    const QImage menuImage = menu.grab().toImage();
    EXPECT_LT(meanLightness(menuImage), 100);
    menu.close();

    // Only palettes are read from here on; neither a tooltip nor the message box is shown.
    EXPECT_LT(QToolTip::palette().color(QPalette::ToolTipBase).lightness(), 100);
    EXPECT_GT(QToolTip::palette().color(QPalette::ToolTipText).lightness(), 150);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Update did not install"), QStringLiteral("Body"));
    EXPECT_LT(box.palette().color(QPalette::Window).lightness(), 100);
    EXPECT_GT(box.palette().color(QPalette::WindowText).lightness(), 150);
}

TEST(Mark, tintedInEveryStateColourAtEveryScale)
{
    for (StateColour colour :
         {StateColour::grey, StateColour::red, StateColour::amber, StateColour::green}) {
        for (qreal ratio : {1.0, 2.0, 1.5}) {
            const QImage image = Mark::render(colour, 16, ratio);
            // The pixel size is the logical size times the ratio, so 16 at 1.5 gives 24, and
            // dividing by the ratio again must give 16.
            EXPECT_EQ(image.width(), int(std::ceil(16 * ratio)));
            EXPECT_EQ(image.height(), int(std::ceil(16 * ratio)));
            EXPECT_DOUBLE_EQ(image.devicePixelRatio(), ratio);
            EXPECT_EQ(image.deviceIndependentSize().toSize(), QSize(16, 16));
            expectOnlyTint(image, Theme::state(colour), "mark");
        }
    }
}

TEST(Mark, sharpAtTwiceTheScale)
{
    // Drawn afresh at the finer scale, not the small image blown up: the
    // finer one has proportionally more fully opaque pixels.
    const auto opaqueShare = [](const QImage& image) {
        // Partly covered pixels lie along the outline, which grows with the scale, while the
        // filled area grows with its square. A fresh drawing at 4.0 therefore has a larger opaque
        // share, where an enlarged copy would not gain one. With no visible pixel the share is NaN
        // and the comparison fails.
        int opaque = 0, visible = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const int a = qAlpha(image.pixel(x, y));
                visible += a > 0;
                opaque += a == 255;
            }
        return double(opaque) / visible;
    };
    EXPECT_GT(opaqueShare(Mark::render(StateColour::green, 16, 4.0)),
              opaqueShare(Mark::render(StateColour::green, 16, 1.0)));
}

TEST(Mark, aMissingBaseGivesATransparentImageOfTheSize)
{
    // An empty path still has to give the full 18 * 2 = 36 pixel image. ASSERT stops at the first
    // painted pixel instead of reporting up to 1296 of them.
    const QImage image = Mark::render(QPainterPath(), Theme::state(StateColour::green), 18, 2.0);
    EXPECT_EQ(image.size(), QSize(36, 36));
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ASSERT_EQ(qAlpha(image.pixel(x, y)), 0);
}

TEST(Mark, theIconDrawsOnDemandAtTheAskedSize)
{
    const QIcon icon = Mark::image(StateColour::amber, 18);
    EXPECT_FALSE(icon.isNull());
    // Asked for 64, the icon must still answer 18: it does not grow beyond the size it was made
    // for.
    EXPECT_EQ(icon.actualSize(QSize(64, 64)), QSize(18, 18));
    const QPixmap small = icon.pixmap(QSize(18, 18), 1.0);
    const QPixmap large = icon.pixmap(QSize(18, 18), 2.0);
    EXPECT_EQ(small.size(), QSize(18, 18));
    // An icon holding just one 18-pixel picture would not be scaled up by QIcon, so 36 pixels here
    // shows that the mark was drawn for the ratio.
    EXPECT_EQ(large.size(), QSize(36, 36));
    expectOnlyTint(large.toImage(), Theme::state(StateColour::amber), "icon");
}

TEST(Mark, theViewIsExactlyItsSizeAndFollowsItsColour)
{
    MarkView view(StateColour::grey, 16);
    EXPECT_EQ(view.size(), QSize(16, 16));
    EXPECT_EQ(view.sizeHint(), QSize(16, 16));
    // Changed after construction, so the picture below must come from the new colour and not from
    // the grey it began with.
    view.setColour(StateColour::red);
    EXPECT_EQ(view.colour(), StateColour::red);
    QImage shot(16, 16, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it has to be cleared before drawing.
    shot.fill(Qt::transparent);
    // Passing DrawChildren alone leaves out the window background, which would otherwise fill the
    // corners and fail expectOnlyTint.
    view.render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    expectOnlyTint(shot, Theme::state(StateColour::red), "view");
}

} // namespace
