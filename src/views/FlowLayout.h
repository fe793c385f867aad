#pragma once

#include <QLayout>
#include <QList>

namespace corvane {

// Parts of the detail pane side by side at their own sizes, in order, a new
// line starting where the next part does not fit. It answers heights for
// widths, so the pane can be narrower than one line of them; hidden parts
// take no place. In a right-to-left window every line is mirrored and kept
// to the right edge.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr);
    ~FlowLayout() override;

    // The line `widget` went on at the last placement, from 0; -1 when it
    // is hidden or not in this layout.
    int lineOf(const QWidget* widget) const;
    int lineCount() const { return m_lines; }

    static constexpr int itemSpacing = 12;
    static constexpr int lineSpacing = 16;

    void addItem(QLayoutItem* added) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override { return int(m_items.size()); }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

private:
    struct Place {
        QLayoutItem* item;
        QRect rect;
        int line;
    };
    // Where each shown part goes within `width`, from the top left.
    QList<Place> arrange(int width, QSize* extent) const;

    QList<QLayoutItem*> m_items;
    QList<Place> m_placed;
    int m_lines = 0;
};

} // namespace corvane
