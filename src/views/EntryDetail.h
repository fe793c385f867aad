#pragma once

#include "engine/Entry.h"
#include "views/ViewClock.h"

#include <QUuid>
#include <QWidget>
#include <map>

class QAbstractButton;
class QLabel;
class QScrollArea;
class QShortcut;

namespace corvane {

class ActivitySection;
class AppModel;
class Banner;
class Button;
class DirectionChooser;
class InputField;
class KeySection;
class PortsLayout;

// The right-hand pane for one entry: its banner, the fields of its draft,
// its key and activity, and its action buttons. Every keystroke goes into
// the model's draft; only "Save" makes it the saved entry. The main view
// makes a new pane for every entry it shows, so the delete arming starts
// afresh each time.
class EntryDetail : public QWidget {
    Q_OBJECT
public:
    EntryDetail(AppModel& model, const QUuid& id, ViewClock clock = {}, QWidget* parent = nullptr);

    // Refreshes every part from the model without making widgets anew, so
    // typing keeps its focus and cursor.
    void render();

    const QUuid& id() const { return m_id; }
    // The focusable parts in Tab order, hidden ones included.
    QList<QWidget*> focusOrder() const;
    InputField* field(Draft::Field field) const { return m_fields.at(field); }
    QAbstractButton* directionSegment(Direction direction) const;
    Banner* banner() const { return m_banner; }
    KeySection* keySection() const { return m_key; }
    ActivitySection* activitySection() const { return m_activity; }
    QScrollArea* scrollArea() const { return m_scroll; }
    QWidget* portsRow() const { return m_ports; }
    DirectionChooser* directionChooser() const { return m_direction; }
    // Whether the ports row puts the direction chooser on its own line.
    bool usesNarrowPorts() const;

    // "Connect" or "Connect again"; hidden while the tunnel is meant to be up.
    Button* connectButton() const { return m_connect; }
    // Hidden while the tunnel is off.
    Button* disconnectButton() const { return m_disconnect; }
    Button* deleteButton() const { return m_delete; }
    Button* saveButton() const { return m_save; }
    QShortcut* saveShortcut() const { return m_saveShortcut; }
    QLabel* notice() const { return m_notice; }
    QLabel* deleteWarning() const { return m_warning; }
    bool isDeleteArmed() const { return m_deleteArmed; }

    static constexpr int deleteArmedMs = 4000;

private:
    void edit(Draft::Field field, const QString& text);
    void choose(Direction direction);
    void pressDelete();
    void pressSave();
    bool canSave() const;
    void showActions(bool connect, bool disconnect);

    AppModel& m_model;
    const QUuid m_id;
    bool m_deleteArmed = false;

    QScrollArea* m_scroll;
    Banner* m_banner;
    std::map<Draft::Field, InputField*> m_fields;
    QWidget* m_ports;
    PortsLayout* m_portsLayout;
    DirectionChooser* m_direction;
    KeySection* m_key;
    ActivitySection* m_activity;
    QLabel* m_notice;
    Button* m_connect;
    Button* m_disconnect;
    Button* m_delete;
    Button* m_save;
    QShortcut* m_saveShortcut;
    QLabel* m_warning;
};

} // namespace corvane
