#pragma once

#include <QAbstractButton>
#include <QMenu>
#include <QPointer>
#include <functional>

namespace corvane {

// A small button of the window's own title row: only a symbol, which the
// button draws itself, on a rounded field-coloured ground while the pointer
// is over it. It is a Tab stop, ringed while it has the focus; Space and
// Return press it.
class TitleButton : public QAbstractButton {
    Q_OBJECT
public:
    // Draws the symbol centred in `area` with `tint`; may be empty.
    using Symbol = std::function<void(QPainter& painter, const QRectF& area, const QColor& tint)>;

    TitleButton(Symbol symbol, std::function<QString()> label, QWidget* parent = nullptr);

    static constexpr QSize fixedSize{26, 20};
    static constexpr qreal radius = 5;

    bool lit() const { return m_lit; }
    void setLit(bool lit);
    // The symbol's colour in the current state.
    QColor tint() const;

    QSize sizeHint() const override { return fixedSize; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void refresh();

    bool m_lit = false;
    std::function<QString()> m_label;
    Symbol m_symbol;
};

// Hides the window it sits in, by asking that window to close.
class CloseButton : public TitleButton {
    Q_OBJECT
public:
    explicit CloseButton(QWidget* parent = nullptr);
};

// Pops up its menu just below itself. Space, Return or Down open it from
// the keyboard with its first line active.
class MenuButton : public TitleButton {
    Q_OBJECT
public:
    explicit MenuButton(QMenu* menu, QWidget* parent = nullptr);

    QMenu* dropdown() const { return m_dropdown; }
    void pop(bool fromKeyboard = false);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPointer<QMenu> m_dropdown;
};

} // namespace corvane
