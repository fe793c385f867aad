/*
 * Shows the update state as a small slot in the title row and starts an install when its badge is
 * clicked. An announcement from the controller queues refresh(), which derives one look from the
 * state. That look then decides the painting, the spin timer, the accessible name, the tip and
 * whether the mouse is noticed at all. Enter, move and leave events meet in setHovering(), which
 * owns the tip, while a click counts only as a press and release pair.
 */
#include "windows/UpdateSlotView.h"

#include "language/Language.h"
#include "update/UpdateController.h"
#include "views/Accessibility.h"
#include "windows/SlotDrawing.h"

#include <QCursor>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

namespace corvane {

UpdateSlotView::UpdateSlotView(UpdateController& updates, QWidget* parent)
    : QWidget(parent), m_updates(updates)
{
    // Read as a line of text while it shows something, left out while not.
    accessibility::setRole(this, QAccessible::StaticText);
    accessibility::setDecorative(this);
    setFixedWidth(fixedWidth);
    // Without tracking, moves arrive only while a button is held, and crossing between the hot
    // area and the strips above and below it would go unnoticed.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    // Nothing is shown yet, so the row underneath takes every press.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // One refresh per announcement, run on the next turn so that it reads
    // the state after the change.
    m_watching = QObject::connect(&m_updates, &UpdateController::aboutToChange, this,
                                  &UpdateSlotView::refresh, Qt::QueuedConnection);
    QObject::connect(Language::notifier(), &LanguageNotifier::changed, this,
                     &UpdateSlotView::nameSelf);
}

void UpdateSlotView::nameSelf()
{
    const bool none = m_look.which == SlotLook::Case::none;
    QString name = m_look.tip().value_or(QString());
    if (!none && name.isEmpty())
        name = Language::say(QStringLiteral("Checking for updates"));
    accessibility::setDecorative(this, none);
    if (accessibleName() != name)
        setAccessibleName(name);
}

UpdateSlotView::~UpdateSlotView()
{
    QObject::disconnect(m_watching);
}

QRect UpdateSlotView::hotArea() const
{
    // In a slot 40 pixels high this leaves rows 4 to 35; the full width stays hot.
    return rect().adjusted(0, hotInset, 0, -hotInset);
}

void UpdateSlotView::refresh()
{
    const SlotLook newLook = SlotLook::of(m_updates.state(), m_updates.showCleanTick());
    const bool changed = newLook != m_look;
    m_look = newLook;
    setAttribute(Qt::WA_TransparentForMouseEvents, m_look.which == SlotLook::Case::none);

    // Going from one spinner look to another keeps the timer and angle, so the arc does not jump;
    // any other look resets both.
    if (m_look.which != SlotLook::Case::spinner) {
        m_spin.reset();
        m_angle = 0;
    } else if (!m_spin) {
        m_spin = std::make_unique<QTimer>();
        m_spin->setInterval(spinIntervalMs);
        QObject::connect(m_spin.get(), &QTimer::timeout, this, &UpdateSlotView::advance);
        m_spin->start();
    }

    nameSelf();
    // A new look under a resting pointer replaces the tip at once.
    setHovering(m_look.which != SlotLook::Case::none && pointerInside(), changed);
    update();
}

void UpdateSlotView::advance()
{
    // 12 degrees every 33 ms makes a turn in 30 steps, about one second; 348 wraps to 0.
    m_angle = std::fmod(m_angle + spinStep, 360.0);
    update();
}

bool UpdateSlotView::pointerInside() const
{
    if (!parentWidget() || !window()->isVisible())
        return false;
    return hotArea().contains(mapFromGlobal(QCursor::pos()));
}

void UpdateSlotView::setHovering(bool inside, bool force)
{
    // Unforced calls stop when nothing changed, since showing the tip again on each move would
    // rebuild its panel and restart its lifetime.
    const bool h = inside && m_look.which != SlotLook::Case::none;
    if (!force && h == m_hovering)
        return;
    m_hovering = h;
    update();

    const std::optional<QString> text = m_look.tip();
    QWidget* row = parentWidget();
    if (m_hovering && text && row) {
        QWidget* w = window();
        const QRect hot = hotArea();
        // The tip is placed in window coordinates, so both the slot and the row's lower edge are
        // mapped there first.
        const QRect slot(mapTo(w, hot.topLeft()), hot.size());
        const int rowBottom = row->mapTo(w, QPoint(0, row->height())).y();
        m_tip.show(*text, slot, rowBottom, w);
        return;
    }
    m_tip.hide();
}

bool UpdateSlotView::takesPointAt(const QPointF& pos) const
{
    return m_look.which != SlotLook::Case::none && QRectF(hotArea()).contains(pos);
}

void UpdateSlotView::leaveWindow()
{
    // The tip's panel is a child of the window being left, and a press begun there must not
    // install after a later release.
    m_tip.hide();
    m_hovering = false;
    m_pressed = false;
}

bool UpdateSlotView::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Hide:
    case QEvent::ParentAboutToChange:
    case QEvent::ParentChange:
        leaveWindow();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void UpdateSlotView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    SlotDrawing::draw(painter, m_look, m_hovering, m_angle, QRectF(rect()).center());
}

void UpdateSlotView::enterEvent(QEnterEvent* event)
{
    setHovering(hotArea().contains(event->position().toPoint()), false);
}

void UpdateSlotView::leaveEvent(QEvent*)
{
    setHovering(false, false);
}

void UpdateSlotView::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton && takesPointAt(event->position());
    // Left alone, the press reaches the title row, which drags the window.
    event->setAccepted(m_pressed);
}

void UpdateSlotView::mouseMoveEvent(QMouseEvent* event)
{
    // With a button held the hover state stays as it was.
    if (event->buttons() == Qt::NoButton)
        setHovering(hotArea().contains(event->position().toPoint()), false);
    event->setAccepted(m_pressed);
}

void UpdateSlotView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressed) {
        event->ignore();
        return;
    }
    m_pressed = false;
    event->accept();
    // Dragging off the badge before letting go cancels the install.
    if (m_look.which == SlotLook::Case::badge && takesPointAt(event->position()))
        m_updates.install(m_look.version);
}

} // namespace corvane
