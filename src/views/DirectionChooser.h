#pragma once

#include "engine/Entry.h"
#include "views/SegmentedChoice.h"

namespace corvane {

// The "Direction" choice of a tunnel's four kinds, in one row: forward,
// reverse, the SOCKS proxy here and the one at the server. The
// owner sets the direction on every redraw; the user's choice comes out of
// directionChosen().
class DirectionChooser : public SegmentedChoice {
    Q_OBJECT
public:
    explicit DirectionChooser(QWidget* parent = nullptr);

    Direction direction() const;
    void setDirection(Direction direction);
    // Label and segments in the interface language.
    void retranslate();

    QAbstractButton* segment(Direction direction) const;

    // The control keeps its natural size inside a frame at least this wide.
    static constexpr int frameWidth = 170;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void directionChosen(Direction direction);
};

} // namespace corvane
