#pragma once

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QTimer>
#include <QWidget>

namespace corvane {

// The bubble itself: a dark box with a thin light border, a soft shadow to
// the lower right and one line of text.
class TipView : public QWidget {
public:
    TipView(const QString& words, const QRectF& box, QWidget* owner);

    // Room at the right and bottom for the shadow.
    static constexpr int shadowMargin = 3;

    static QColor fill();
    static QColor border();
    static QColor textColour();
    static const QFont& font();

    const QString& words() const { return m_words; }
    const QRectF& box() const { return m_box; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_words;
    QRectF m_box;
};

// The update slot's tooltip: a borderless panel that never takes focus or
// clicks, placed below the title row and to the left of the slot, gone after
// a few seconds even if the pointer stays.
class UpdateTip : public QObject {
public:
    explicit UpdateTip(QObject* parent = nullptr);
    ~UpdateTip() override;

    static constexpr int lifetimeMs = 4000;
    // Between the bubble and the slot, and between the bubble and the row.
    static constexpr int gap = 6;
    // The bubble's left edge never comes closer than this to the window's.
    static constexpr int minimumX = 2;

    // `slot` and `rowBottom` are in `window`'s coordinates.
    void show(const QString& text, const QRect& slot, int rowBottom, QWidget* window);
    void hide();

    TipView* panel() const { return m_panel; }
    bool expiring() const { return m_expiry.isActive(); }

private:
    QPointer<TipView> m_panel;
    QTimer m_expiry;
};

} // namespace corvane
