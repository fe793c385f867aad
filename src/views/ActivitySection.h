#pragma once

#include "views/ViewClock.h"

#include <QDateTime>
#include <QTimer>
#include <QUuid>
#include <QWidget>

class QLabel;

namespace corvane {

class AppModel;
class FieldLabel;

// The entry's usage in one line under an "Activity" label. The line names
// times and "today", so it is redone at the turn of every minute as well as
// whenever the model changes; off screen nothing wakes it.
class ActivitySection : public QWidget {
    Q_OBJECT
public:
    ActivitySection(AppModel& model, const QUuid& id, ViewClock clock = {},
                    QWidget* parent = nullptr);

    void render();

    QString line() const;
    // The sentence about a refusing service; empty while there is none.
    QString refusal() const;
    FieldLabel* label() const { return m_label; }
    // The single-shot wait for the next turn of the minute.
    const QTimer& minuteTimer() const { return m_minute; }
    // The turn of the minute that timer waits for.
    const QDateTime& nextMinute() const { return m_due; }

protected:
    // The minute is only watched while the section is on screen.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void showLine(const QDateTime& now);
    void arm(const QDateTime& from);
    void minuteTurned();

    AppModel& m_model;
    const QUuid m_id;
    ViewClock m_clock;
    QTimer m_minute;
    QDateTime m_due;

    FieldLabel* m_label;
    QLabel* m_line;
    QLabel* m_refusal;
};

} // namespace corvane
