#pragma once

#include "engine/Activity.h"
#include "engine/Entry.h"
#include "engine/TunnelState.h"
#include "views/ViewClock.h"

#include <QColor>
#include <QFrame>
#include <QTimer>
#include <optional>

class QLabel;

namespace corvane {

class ElidedLabel;

// What one row of the entry list shows; made afresh on every redraw.
struct EntryRow {
    Entry entry;
    TunnelState state;
    Activity activity;
    bool selected = false;

    // The name or else the server, or "New entry" while there is neither.
    QString title() const;
    bool titleIsPlaceholder() const { return entry.title().isEmpty() && !entry.isForeign(); }
    // Ports, kind and state; the ports kept left to right in any language.
    // An entry made by a newer version says only that it needs one.
    QString subtitle() const;
    // The subtitle's two parts: the ports, and " · kind · state", which
    // stays whole when the row is narrow.
    QString subtitlePorts() const;
    QString subtitleRest() const;
    // What a screen reader says of the row after its title: the ports and
    // where they lead, the kind and state, in words.
    QString spoken() const;
    std::optional<QString> note(const QDateTime& now) const;
    // The note is an age that grows while it is shown.
    bool noteIsAge() const { return activity.open == 0 && activity.lastUsed.has_value(); }
    const QColor& dot() const;

    friend bool operator==(const EntryRow&, const EntryRow&) = default;

private:
    // "forward", "reverse", "proxy" or "reverse proxy".
    QString kindWord() const;
    // The state, and a refusing service behind a connected tunnel.
    QString stateText() const;
};

// One row of the entry list. A click anywhere in it selects its entry. It
// never takes the focus itself: the list does, and rings its selected row.
class EntryRowView : public QFrame {
    Q_OBJECT
public:
    explicit EntryRowView(ViewClock clock, QWidget* parent = nullptr);

    const EntryRow& row() const { return m_row; }
    void setRow(const EntryRow& row);
    // Redraws the texts in the current language.
    void render();

    ElidedLabel* titleLabel() const { return m_title; }
    QLabel* noteLabel() const { return m_note; }
    ElidedLabel* subtitleLabel() const { return m_subtitle; }
    // Whether the note is being refreshed every second.
    bool ticking() const { return m_tick.isActive(); }
    // The focus ring, while the list has the focus and this row is selected.
    bool focusShown() const { return m_focusShown; }
    void setFocusShown(bool shown);

    static constexpr int dotSize = 9;

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    // An age only ticks on screen.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void renderNote();
    // Tells a screen reader what changed in the row's title or description.
    void announce();

    ViewClock m_clock;
    EntryRow m_row;
    bool m_focusShown = false;
    QString m_spokenTitle;
    QString m_spokenDescription;
    QWidget* m_dot;
    ElidedLabel* m_title;
    QLabel* m_note;
    ElidedLabel* m_subtitle;
    QTimer m_tick;
};

} // namespace corvane
