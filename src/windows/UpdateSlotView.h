#pragma once

#include "update/UpdateState.h"
#include "windows/TitleRowPart.h"
#include "windows/UpdateTip.h"

#include <QMetaObject>
#include <QTimer>
#include <QWidget>
#include <memory>

namespace corvane {

class UpdateController;

// The title row's update indicator: a turning arc while a check or download
// runs, a badge that installs the staged version when clicked, a green tick
// after a clean check, and nothing otherwise. Where it shows nothing, and
// outside its hot area, presses go on to the title row so the window can
// still be dragged there.
class UpdateSlotView : public QWidget, public TitleRowPart {
    Q_OBJECT
public:
    explicit UpdateSlotView(UpdateController& updates, QWidget* parent = nullptr);
    ~UpdateSlotView() override;

    static constexpr int fixedWidth = 32;
    // The hot area leaves this much of the row free above and below.
    static constexpr int hotInset = 4;
    static constexpr int spinIntervalMs = 33;
    static constexpr qreal spinStep = 12;

    const SlotLook& look() const { return m_look; }
    bool hovering() const { return m_hovering; }
    qreal angle() const { return m_angle; }
    // Present exactly while the look is a spinner.
    const QTimer* spin() const { return m_spin.get(); }
    const UpdateTip& tip() const { return m_tip; }
    QRect hotArea() const;
    bool takesPressAt(const QPoint& pos) const override { return takesPointAt(pos); }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void refresh();
    // The accessible name: what the tip says, while anything is shown.
    void nameSelf();
    void advance();
    bool pointerInside() const;
    void setHovering(bool inside, bool force);
    bool takesPointAt(const QPointF& pos) const;
    void leaveWindow();

    UpdateController& m_updates;
    SlotLook m_look;
    bool m_hovering = false;
    qreal m_angle = 0;
    std::unique_ptr<QTimer> m_spin;
    QMetaObject::Connection m_watching;
    UpdateTip m_tip;
    // The last press was ours, so its release may install.
    bool m_pressed = false;
};

} // namespace corvane
