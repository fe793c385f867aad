#pragma once

#include "views/ViewClock.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace corvane {

class AppModel;
class EntryDetail;
class EntryList;
class Footer;

// The whole content of the main window: the entry list, the selected
// entry's editor and the footer.
class MainView : public QWidget {
    Q_OBJECT
public:
    explicit MainView(AppModel& model, ViewClock clock = {}, QWidget* parent = nullptr);

    void render();

    EntryList* list() const { return m_list; }
    // The editor of the selected entry; null while none is shown.
    EntryDetail* detail() const;
    QLabel* emptyText() const { return m_empty; }
    Footer* footer() const { return m_footer; }

    // Tab order follows reading order: the list, the editor top to bottom,
    // the footer, then `tail` (the window's own buttons) before going round.
    QList<QWidget*> focusOrder() const;
    void setFocusTail(const QList<QWidget*>& tail);

    // The window's dark palette, so that controls the system draws match it.
    static QPalette darkPalette();

private:
    void chainFocus();

    AppModel& m_model;
    ViewClock m_clock;
    EntryList* m_list;
    QWidget* m_pane;
    QVBoxLayout* m_paneLayout;
    QLabel* m_empty;
    QPointer<EntryDetail> m_detail;
    std::optional<QUuid> m_detailId;
    Footer* m_footer;
    QList<QPointer<QWidget>> m_tail;
};

} // namespace corvane
