#pragma once

#include <QObject>

class QPainter;
class QWidget;

namespace corvane {

// Draws a ring in the focus colour over a widget while it has the keyboard
// focus, after the widget's own painting. It is a plain object, not a widget,
// so it adds nothing to the accessibility tree.
class FocusRing : public QObject {
    Q_OBJECT
public:
    // Rings `target` (which owns the ring) with corners of `radius`.
    static FocusRing* attach(QWidget* target, qreal radius = 4);

    // The same ring drawn by a widget that paints itself.
    static void paint(QPainter& painter, const QRectF& rect, qreal radius);

    static constexpr qreal width = 2;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    FocusRing(QWidget* target, qreal radius);

    QWidget* m_target;
    qreal m_radius;
};

} // namespace corvane
