#pragma once

#include <QPoint>

namespace corvane {

// A widget of the title row that keeps presses only in part of itself;
// a press anywhere else on it drags the window like the bare row does.
class TitleRowPart {
public:
    virtual ~TitleRowPart() = default;
    // `pos` in the widget's own coordinates.
    virtual bool takesPressAt(const QPoint& pos) const = 0;
};

} // namespace corvane
