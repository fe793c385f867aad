#pragma once

#include <QLineEdit>
#include <QWidget>
#include <optional>

namespace corvane {

class FieldLabel;

// A labelled text field of the detail pane. The owner sets its values on
// every redraw; the user's typing comes out of edited().
class InputField : public QWidget {
    Q_OBJECT
public:
    explicit InputField(QWidget* parent = nullptr);

    void setLabel(const QString& label);
    // Keeps the cursor where it is when the text is already the same.
    void setText(const QString& text);
    // Shown as it is while the field is empty.
    void setPrompt(const QString& prompt);
    // A field holding a problem is outlined in red.
    void setBad(bool bad);
    // A fixed width for the text field; absent: it stretches.
    void setFieldWidth(std::optional<int> width);

    QString text() const { return m_edit->text(); }
    bool isBad() const { return m_bad; }
    const QColor& outline() const;
    QLineEdit* lineEdit() const { return m_edit; }
    FieldLabel* label() const { return m_label; }

    static constexpr int height = 26;

Q_SIGNALS:
    void edited(const QString& text);

private:
    void restyle();

    FieldLabel* m_label;
    QLineEdit* m_edit;
    bool m_bad = false;
};

} // namespace corvane
