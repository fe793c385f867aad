#pragma once

#include <QLineEdit>

namespace corvane {

// One line of read-only text the mouse can select. While it does not fit it
// is cut in the middle; once it has focus it shows the whole text, so what
// the user selects and copies is the real text, never the ellipsis.
class SelectableLine : public QLineEdit {
    Q_OBJECT
public:
    explicit SelectableLine(QWidget* parent = nullptr);

    const QString& fullText() const { return m_full; }
    void setFullText(const QString& text);
    void setColour(const QColor& colour);
    // What is drawn now: the whole text or its cut form.
    QString shownText() const { return QLineEdit::text(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The shown text follows the full text; nobody else sets it.
    using QLineEdit::setText;
    void refresh();
    int textRoom() const;

    QString m_full;
};

} // namespace corvane
