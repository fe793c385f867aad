#pragma once

#include <QPushButton>

class QPainter;

namespace corvane {

// The filled look: only "Save" when there is something to save.
struct PrimaryButtonStyle {
    static constexpr int padding = 14;
    static void paint(QPainter& painter, const QAbstractButton& button);
};

// The outlined look of every other button.
struct OutlineButtonStyle {
    static constexpr int padding = 12;
    static void paint(QPainter& painter, const QAbstractButton& button);
};

// A text button drawn in one of the window's two looks. The whole rectangle
// answers clicks.
class Button : public QPushButton {
    Q_OBJECT
public:
    enum class Look { primary, outline };

    explicit Button(const QString& text = QString(), QWidget* parent = nullptr);

    Look look() const { return m_look; }
    void setLook(Look look);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int minimumHeight = 26;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look m_look = Look::outline;
};

} // namespace corvane
