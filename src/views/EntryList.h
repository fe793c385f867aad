#pragma once

#include "views/ViewClock.h"

#include <QList>
#include <QWidget>

class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace corvane {

class AppModel;
class EntryRowView;

// The left pane: one row per saved entry, in the model's order, and the
// button that adds one.
class EntryList : public QWidget {
    Q_OBJECT
public:
    explicit EntryList(AppModel& model, ViewClock clock = {}, QWidget* parent = nullptr);

    void render();

    const QList<EntryRowView*>& rows() const { return m_rows; }
    QPushButton* addButton() const { return m_add; }

    static constexpr int fixedWidth = 260;

private:
    AppModel& m_model;
    ViewClock m_clock;
    QScrollArea* m_scroll;
    QVBoxLayout* m_stack;
    QList<EntryRowView*> m_rows;
    QPushButton* m_add;
};

} // namespace corvane
