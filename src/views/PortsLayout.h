#pragma once

#include <QLayout>
#include <QList>
#include <array>

namespace corvane {

// The ports row of the detail pane. Wide, when it fits: local port, direction
// chooser and remote port side by side. Narrow: the two ports side by side
// and the chooser on its own line below. It answers heights for widths, so
// the pane can be narrower than the wide row. In a right-to-left window the
// row is mirrored and kept to the right edge.
class PortsLayout : public QLayout {
public:
    PortsLayout(QWidget* localPort, QWidget* directionChooser, QWidget* remotePort,
                QWidget* parent);
    ~PortsLayout() override;

    // The arrangement of the last placement.
    bool isNarrow() const { return m_narrow; }
    // The width the wide arrangement needs, margins included.
    int wideWidth() const;

    static constexpr int rowSpacing = 12;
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
    struct Sizes {
        QSize local, chooser, remote;
    };
    enum Role { local, chooser, remote };
    QLayoutItem* item(Role role) const { return m_roles[role]; }
    Sizes sizes() const;
    QSize wide() const;
    QSize narrow() const;

    QList<QLayoutItem*> m_items;
    // The same items by their place in the row; null once taken.
    std::array<QLayoutItem*, 3> m_roles{};
    bool m_narrow = false;
};

} // namespace corvane
