#pragma once

#include <QList>
#include <QWidget>

class QAbstractButton;
class QGridLayout;

namespace corvane {

class FieldLabel;

// A small label over segments that share one outline, `columns` to a row,
// of which one is chosen: radio buttons in a group named by the label to a
// screen reader, each segment a Tab stop, the arrows moving the choice
// (Up and Down by their order, Left and Right as they are drawn). The owner
// names the segments, sets the choice on every redraw and hears the user's
// choice from chosen().
class SegmentedChoice : public QWidget {
    Q_OBJECT
public:
    // `names` are the segments' object names, in their order.
    SegmentedChoice(const QStringList& names, int columns, QWidget* parent = nullptr);

    // -1 while none is chosen.
    int current() const;
    void setCurrent(int index);
    // The label and the group's accessible name.
    void setLabel(const QString& text);
    void setTexts(const QStringList& texts);

    int count() const { return int(m_buttons.size()); }
    QAbstractButton* segment(int index) const { return m_buttons.at(index); }
    FieldLabel* label() const { return m_label; }
    // The segments' block, the group a screen reader names by the label.
    QWidget* segments() const { return m_segments; }

Q_SIGNALS:
    void chosen(int index);

protected:
    // The rounded corners follow the reading direction.
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void restyle();
    // In more than one row, every segment as wide as the widest, so the
    // columns line up.
    void fitWidths();

    FieldLabel* m_label;
    QWidget* m_segments;
    QGridLayout* m_grid;
    const int m_columns;
    // Kept exclusive by hand: a QButtonGroup takes the unchecked buttons
    // out of the Tab order, and every segment is a stop here.
    QList<QAbstractButton*> m_buttons;
};

} // namespace corvane
