#pragma once

#include "engine/TunnelState.h"

#include <QIcon>
#include <QImage>
#include <QPainterPath>
#include <QWidget>

namespace corvane {

// The application's mark tinted with a state colour: the title bar's and the
// tray's picture of how the tunnels are.
class Mark {
public:
    Mark() = delete;

    // A `size` by `size` picture, drawn whenever it is painted at the scale
    // it is painted at, so one icon is sharp on every display.
    static QIcon image(StateColour colour, int size);

    // One drawing at a device-pixel ratio; the image carries that ratio.
    static QImage render(StateColour colour, int size, qreal devicePixelRatio);
    // The same with another base silhouette (an empty one: nothing visible).
    static QImage render(const QPainterPath& base, const QColor& tint, int size,
                         qreal devicePixelRatio);

    // The mark "Corvane" in a 100 by 100 square: a crow on a weather vane's arrow.
    static const QPainterPath& base();
};

// Shows a mark in a frame of exactly its size. Decoration only: the state is
// told in words elsewhere.
class MarkView : public QWidget {
    Q_OBJECT
public:
    MarkView(StateColour colour, int size, QWidget* parent = nullptr);

    StateColour colour() const { return m_colour; }
    void setColour(StateColour colour);
    int markSize() const { return m_size; }

    QSize sizeHint() const override { return QSize(m_size, m_size); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StateColour m_colour;
    int m_size;
};

} // namespace corvane
