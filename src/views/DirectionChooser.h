#pragma once

#include "engine/Entry.h"

#include <QWidget>
#include <array>

class QAbstractButton;

namespace corvane {

class FieldLabel;

// The "Direction" label over a two-segment control, forward then reverse:
// two radio buttons to a screen reader, each a Tab stop, the arrows moving
// between them.
// The owner sets the direction on every redraw; the user's choice comes out
// of chosen().
class DirectionChooser : public QWidget {
    Q_OBJECT
public:
    explicit DirectionChooser(QWidget* parent = nullptr);

    Direction direction() const;
    void setDirection(Direction direction);
    // Label and segments in the interface language.
    void retranslate();

    QAbstractButton* segment(Direction direction) const;
    FieldLabel* label() const { return m_label; }
    // The two segments' row, the group a screen reader names "Direction".
    QWidget* segments() const { return m_segments; }

    // The control keeps its natural size inside a frame at least this wide.
    static constexpr int frameWidth = 170;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void chosen(Direction direction);

protected:
    // The rounded corners follow the reading direction.
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    FieldLabel* m_label;
    QWidget* m_segments;
    // One exclusive pair, kept so by hand: a QButtonGroup takes the unchecked
    // button out of the Tab order, and both are stops here.
    std::array<QAbstractButton*, 2> m_buttons{};
};

} // namespace corvane
