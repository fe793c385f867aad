#pragma once

#include "update/UpdateState.h"

#include <QColor>
#include <QPointF>

class QPainter;

namespace corvane {

// The update slot's pictures, drawn in code around a centre point: a turning
// arc, a badge with an upward arrow and a green tick. Lengths are in
// device-independent pixels, y downward.
namespace SlotDrawing {

// `colour` moved toward white by `k` (0 to 1) in every channel.
QColor lighten(const QColor& colour, qreal k);

QColor accent();
QColor accent10();
QColor accent28();
QColor tickGreen();

void draw(QPainter& painter, const SlotLook& look, bool hovering, qreal angle,
          const QPointF& centre);

} // namespace SlotDrawing

} // namespace corvane
