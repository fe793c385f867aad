/*
 * Draws text buttons in two looks, filled and outlined, in place of QPushButton's own painting.
 * The look held in m_look picks the style painter, the font and the side padding, so measuring in
 * sizeHint() and drawing in paintEvent() have to go by the same look. Clicks, caption and enabled
 * state stay with QPushButton.
 */
#include "views/Button.h"

#include "views/FocusRing.h"
#include "views/Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace corvane {

namespace {

constexpr qreal radius = 4;

QFont captionFont(Button::Look look)
{
    QFont f = Theme::body();
    if (look == Button::Look::primary)
        f.setWeight(QFont::Medium);
    return f;
}

QPainterPath shape(const QRectF& rect)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

} // namespace

void PrimaryButtonStyle::paint(QPainter& painter, const QAbstractButton& button)
{
    // The same painter goes on to FocusRing::paint() afterwards, so the opacity, font and pen set
    // here have to be undone by restore().
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (!button.isEnabled())
        painter.setOpacity(0.4);
    const QRectF r = QRectF(button.rect());
    painter.fillPath(shape(r), Theme::faded(Theme::accent(), button.isDown() ? 0.75 : 1.0));
    painter.setFont(captionFont(Button::Look::primary));
    painter.setPen(QColor(24, 24, 24));
    painter.drawText(r.adjusted(padding, 0, -padding, 0), Qt::AlignCenter, button.text());
    painter.restore();
}

void OutlineButtonStyle::paint(QPainter& painter, const QAbstractButton& button)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke sits on the half pixel so that it stays one pixel wide.
    const QRectF r = QRectF(button.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // One path serves fill and stroke so that their edges agree: an 80 by 26 button gives a 79 by
    // 25 path starting at (0.5, 0.5).
    const QPainterPath path = shape(r);
    painter.fillPath(path, button.isDown() ? Theme::field() : Theme::surface());
    painter.setPen(QPen(Theme::line(), 1));
    painter.drawPath(path);
    painter.setFont(captionFont(Button::Look::outline));
    painter.setPen(button.isEnabled() ? Theme::text() : Theme::dim());
    painter.drawText(QRectF(button.rect()).adjusted(padding, 0, -padding, 0), Qt::AlignCenter,
                     button.text());
    painter.restore();
}

Button::Button(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    setFont(captionFont(m_look));
    setCursor(Qt::ArrowCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Button::setLook(Look look)
{
    if (look == m_look)
        return;
    m_look = look;
    setFont(captionFont(m_look));
    // Font weight and padding both enter sizeHint(), so the layout has to ask for the size again;
    // a repaint alone would keep the old width.
    updateGeometry();
    update();
}

QSize Button::sizeHint() const
{
    const QFontMetrics metrics(captionFont(m_look));
    const int padding =
        m_look == Look::primary ? PrimaryButtonStyle::padding : OutlineButtonStyle::padding;
    // A caption 40 wide gives 68 in the primary look and 64 in the outlined one. A font 16 high
    // gives 24, raised to 26; one 20 high gives 28.
    return QSize(metrics.horizontalAdvance(text()) + 2 * padding,
                 std::max(minimumHeight, metrics.height() + 8));
}

void Button::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_look == Look::primary)
        PrimaryButtonStyle::paint(painter, *this);
    else
        OutlineButtonStyle::paint(painter, *this);
    if (hasFocus())
        FocusRing::paint(painter, QRectF(rect()), radius + 1);
}

} // namespace corvane
