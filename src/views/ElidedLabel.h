#pragma once

#include <QWidget>

namespace corvane {

// One line of text cut with an ellipsis where it does not fit, instead of
// pushing its neighbours aside.
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit ElidedLabel(Qt::TextElideMode mode = Qt::ElideRight, QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    void setText(const QString& text);
    // `head` then `tail`, where `tail` matters more: when both do not fit,
    // `head` is cut first and `tail` stays whole; only a `tail` too wide on
    // its own is cut, at its start. `head` is kept left to right in any
    // language when `isolateHead` (it is drawn between isolate marks).
    void setText(const QString& head, const QString& tail, bool isolateHead);
    void setColour(const QColor& colour);
    // The text as drawn at the current width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString wrapped(const QString& head) const;

    QString m_text;
    QString m_head;
    QString m_tail;
    bool m_isolateHead = false;
    Qt::TextElideMode m_mode;
};

} // namespace corvane
