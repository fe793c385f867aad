/*
 * Draws the title row's symbol buttons and turns clicks and keys into closing the window or
 * opening a menu. TitleButton holds the shared look: pointer events set m_lit, which repaints with
 * the ground and the brighter tint, and a symbol function draws on top. The two subclasses supply
 * a symbol and a label and act on clicked(), but MenuButton takes its opening keys before the base
 * class sees them.
 */
#include "windows/TitleButton.h"

#include "language/Language.h"
#include "views/FocusRing.h"
#include "views/Theme.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

namespace corvane {

namespace {

// The "xmark" symbol: two semibold diagonals about 11 px across.
void drawCross(QPainter& painter, const QRectF& area, const QColor& tint)
{
    constexpr qreal half = 4.0;
    const QPointF c = area.center();
    QPen pen(tint, 1.6, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    painter.drawLine(c + QPointF(-half, -half), c + QPointF(half, half));
    painter.drawLine(c + QPointF(-half, half), c + QPointF(half, -half));
}

// A vertical ellipsis: three dots one above another.
void drawDots(QPainter& painter, const QRectF& area, const QColor& tint)
{
    constexpr qreal gap = 4.5;
    constexpr qreal r = 1.5;
    const QPointF c = area.center();
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    // The centres lie at -4.5, 0 and 4.5 from the middle, so the dots leave 3 px between them and
    // span 12 of the button's 20 px height.
    for (int i = -1; i <= 1; ++i)
        painter.drawEllipse(c + QPointF(0, i * gap), r, r);
}

} // namespace

TitleButton::TitleButton(Symbol symbol, std::function<QString()> label, QWidget* parent)
    : QAbstractButton(parent), m_label(std::move(label)), m_symbol(std::move(symbol))
{
    setFixedSize(fixedSize);
    // Reached with Tab; a click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    // The label is kept as a function, not a string, so calling it again after a language change
    // gives the new wording.
    setAccessibleName(m_label());
    QObject::connect(Language::notifier(), &LanguageNotifier::changed, this,
                     [this] { setAccessibleName(m_label()); });
    refresh();
}

void TitleButton::setLit(bool lit)
{
    if (m_lit == lit)
        return;
    m_lit = lit;
    refresh();
}

QColor TitleButton::tint() const
{
    return m_lit ? Theme::text() : Theme::quiet();
}

void TitleButton::refresh()
{
    update();
}

void TitleButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    if (m_lit) {
        QPainterPath ground;
        ground.addRoundedRect(area, radius, radius);
        painter.fillPath(ground, Theme::field());
    }
    if (m_symbol)
        m_symbol(painter, area, tint());
    // The ring comes last so that neither the ground nor the symbol covers it.
    if (hasFocus())
        FocusRing::paint(painter, area, radius);
}

void TitleButton::keyPressEvent(QKeyEvent* event)
{
    // Space presses any button; Return presses these too.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !(event->modifiers() & ~Qt::KeypadModifier)) {
        // The keypad's Enter arrives with KeypadModifier set, so that one modifier is let through;
        // Ctrl+Return and the like go on to the base class.
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void TitleButton::enterEvent(QEnterEvent* event)
{
    setLit(true);
    QAbstractButton::enterEvent(event);
}

void TitleButton::leaveEvent(QEvent* event)
{
    setLit(false);
    QAbstractButton::leaveEvent(event);
}

CloseButton::CloseButton(QWidget* parent)
    : TitleButton(
          drawCross, [] { return Language::say(QStringLiteral("Close")); }, parent)
{
    // The window turns its close into hiding.
    QObject::connect(this, &QAbstractButton::clicked, this, [this] { window()->close(); });
}

MenuButton::MenuButton(QMenu* menu, QWidget* parent)
    : TitleButton(
          drawDots, [] { return Language::say(QStringLiteral("Menu")); }, parent),
      m_dropdown(menu)
{
    if (m_dropdown) {
        // While the menu tracks the pointer, leaving the button is not seen.
        QObject::connect(m_dropdown, &QMenu::aboutToHide, this, [this] { setLit(false); });
    }
    QObject::connect(this, &QAbstractButton::clicked, this, [this] { pop(); });
}

void MenuButton::pop(bool fromKeyboard)
{
    if (!m_dropdown)
        return;
    // The button is 20 px high, so the menu's top left corner is placed 24 px below the button's
    // top, leaving a gap of 4.
    m_dropdown->popup(mapToGlobal(QPoint(0, height() + 4)));
    // From the keyboard, the first line is ready for the arrows and Return.
    if (fromKeyboard) {
        for (QAction* action : m_dropdown->actions()) {
            // Hidden, disabled and separator entries are passed over; if no other is left, the
            // menu opens with no active line.
            if (action->isVisible() && action->isEnabled() && !action->isSeparator()) {
                m_dropdown->setActiveAction(action);
                break;
            }
        }
    }
}

// Handled keys return before the base class, so they do not also emit clicked(), which would open
// the menu without an active line. With any modifier but the keypad's, the key takes the ordinary
// button path.
void MenuButton::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Down:
        if (!(event->modifiers() & ~Qt::KeypadModifier)) {
            pop(true);
            return;
        }
        break;
    default:
        break;
    }
    TitleButton::keyPressEvent(event);
}

} // namespace corvane
