#pragma once

#include "engine/SSHOutput.h"
#include "engine/TunnelState.h"
#include "views/ViewClock.h"

#include <QTimer>
#include <QUuid>
#include <QWidget>
#include <optional>

class QLabel;

namespace corvane {

class AppModel;
class Button;

// The coloured box at the top of the detail pane that tells why the entry's
// tunnel is not up: waiting to reconnect (with a live countdown), failed, or
// refused because the server's key changed. In every other state it is
// hidden and takes no room.
class Banner : public QWidget {
    Q_OBJECT
public:
    Banner(AppModel& model, const QUuid& id, ViewClock clock = {}, QWidget* parent = nullptr);

    // Shows what the entry's state calls for; also the one-second tick.
    void render();

    // What the box says; empty while nothing is shown.
    QString title() const;
    QString text() const;
    // The state colour of the box; absent while nothing is shown.
    std::optional<StateColour> colour() const { return m_colour; }
    const QLabel* titleLabel() const { return m_title; }

    // The key comparison of a changed host key.
    bool showsKeys() const;
    QString remembered() const;
    QString presented() const;
    Button* trustButton() const { return m_trust; }
    Button* refuseButton() const { return m_refuse; }
    bool isRefusing() const { return m_refusing; }

    // Whether the once-a-second refresh of the countdown runs: only while a
    // reconnecting box is on screen.
    bool isCountingDown() const { return m_countdown.isActive(); }

    // Whole seconds from `now` to `at`, rounded up; never below zero.
    static qint64 secondsLeft(const QDateTime& at, const QDateTime& now);
    // "59 s", "1 min 05 s": the wait in the interface language.
    static QString waitText(qint64 seconds);
    // The presented key as the comparison shows it: its algorithm and fingerprint.
    static QString keyLine(const HostKey& key);

    static constexpr int padding = 12;
    static constexpr qreal radius = 5;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Box {
        StateColour colour;
        QString title;
        QString text;
        bool keys = false;
    };
    std::optional<Box> boxFor(const TunnelState& state) const;

    AppModel& m_model;
    const QUuid m_id;
    ViewClock m_clock;
    bool m_refusing = false;
    std::optional<StateColour> m_colour;
    QTimer m_countdown;

    QLabel* m_title;
    QLabel* m_text;
    QWidget* m_keys;
    QLabel* m_rememberedName;
    QLabel* m_rememberedValue;
    QLabel* m_presentedName;
    QLabel* m_presentedValue;
    QWidget* m_buttons;
    Button* m_trust;
    Button* m_refuse;
};

} // namespace corvane
