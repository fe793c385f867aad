#pragma once

#include "views/ViewClock.h"

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

class QPushButton;
class QShortcut;
class QVBoxLayout;

namespace corvane {

class AppModel;
class EntryList;
class EntryRowView;

// The scrolling part of the entry list and its one Tab stop. Keys it gets
// go to the list; a screen reader sees it as a list of its rows.
class EntryRows : public QScrollArea {
    Q_OBJECT
public:
    explicit EntryRows(EntryList& list);

    EntryList& list() const { return m_list; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    // With no row to ring, the ring goes round the whole list.
    void paintEvent(QPaintEvent* event) override;

private:
    EntryList& m_list;
};

// The left pane: one row per saved entry, in the model's order, and the
// button that adds one. From the keyboard: the arrows, Home, End and the
// page keys move the selection, Delete asks before deleting the selected
// entry, and Ctrl+N adds one from anywhere in the window.
class EntryList : public QWidget {
    Q_OBJECT
public:
    explicit EntryList(AppModel& model, ViewClock clock = {}, QWidget* parent = nullptr);
    ~EntryList() override;

    void render();

    const QList<EntryRowView*>& rows() const { return m_rows; }
    QPushButton* addButton() const { return m_add; }
    // The widget that takes the focus for the rows.
    EntryRows* rowsView() const { return m_scroll; }
    QShortcut* addShortcut() const { return m_addShortcut; }
    // The open question before a deletion from the keyboard; null while none is.
    QMessageBox* deleteQuestion() const { return m_question; }
    // The selected entry's place in the list; -1 for none.
    int selectedIndex() const;
    // The focusable parts in Tab order.
    QList<QWidget*> focusOrder() const;

    static constexpr int fixedWidth = 260;

Q_SIGNALS:
    // Return on the list: the selected entry's editor may take the focus.
    void opened();

private:
    friend class EntryRows;
    // Answers whether the key was one of the list's.
    bool key(QKeyEvent* event);
    void select(int index);
    void askToDelete();
    void showFocus();
    int rowsPerPage() const;

    AppModel& m_model;
    ViewClock m_clock;
    EntryRows* m_scroll;
    QVBoxLayout* m_stack;
    QList<EntryRowView*> m_rows;
    QPushButton* m_add;
    QShortcut* m_addShortcut;
    QPointer<QMessageBox> m_question;
};

} // namespace corvane
