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
class FlowLayout;
class InputField;
class KeySection;
class LoginSourceSection;
class SegmentedChoice;

// The right-hand pane for one entry: its banner, the fields of its draft,
// how it logs in (its key, or where the user's own ssh setup leads), its
// activity, and its action buttons. Every keystroke goes into
// the model's draft; only "Save" makes it the saved entry. The main view
// makes a new pane for every entry it shows, so the delete arming starts
// afresh each time. Only the fields the entry's kind uses are shown (and
// any other that holds a problem, which would keep it from being saved).
// An entry made by a newer version is shown read-only.
class EntryDetail : public QWidget {
    Q_OBJECT
public:
    // Where a tunnel's listening end listens, as the listen choice shows it.
    enum class Listen { loopback, all, address };

    EntryDetail(AppModel& model, const QUuid& id, ViewClock clock = {}, QWidget* parent = nullptr);

    // Refreshes every part from the model without making widgets anew, so
    // typing keeps its focus and cursor.
    void render();

    const QUuid& id() const { return m_id; }
    // The focusable parts in Tab order, hidden ones included.
    QList<QWidget*> focusOrder() const;
    // The first field, where the focus goes when the editor is opened.
    QWidget* firstField() const;
    InputField* field(Draft::Field field) const { return m_fields.at(field); }
    QAbstractButton* directionSegment(Direction direction) const;
    QAbstractButton* listenSegment(Listen listen) const;
    QAbstractButton* loginSegment(Login login) const;
    Banner* banner() const { return m_banner; }
    KeySection* keySection() const { return m_key; }
    // In the key section's place while the draft logs in with the user's setup.
    LoginSourceSection* loginSource() const { return m_source; }
    ActivitySection* activitySection() const { return m_activity; }
    QScrollArea* scrollArea() const { return m_scroll; }
    // The direction, the ports, the target and the listen choice, which
    // run on as many lines as the pane's width needs.
    QWidget* portsRow() const { return m_ports; }
    FlowLayout* portsLayout() const { return m_portsLayout; }
    DirectionChooser* directionChooser() const { return m_direction; }
    SegmentedChoice* listenChoice() const { return m_listen; }
    // Above the key section: the entry's own key, or the user's ssh setup.
    SegmentedChoice* loginChoice() const { return m_login; }

    // Beside the listen choice: that anyone can use a port open to all,
    // and what a server needs before it listens on more than its loopback.
    QLabel* listenWarning() const { return m_listenWarning; }
    QLabel* gatewayNote() const { return m_gatewayNote; }
    // Under the name, while another entry has it.
    QLabel* nameProblem() const { return m_nameProblem; }
    // Above the fields of an entry made by a newer version.
    QLabel* foreignNote() const { return m_foreignNote; }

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
    void chooseListen(Listen listen);
    void chooseLogin(Login login);
    Listen listenShown(const Draft& draft);
    void pressDelete();
    void pressSave();
    bool canSave() const;
    void showActions(bool connect, bool disconnect);

    AppModel& m_model;
    const QUuid m_id;
    bool m_deleteArmed = false;
    // "One address" is chosen before there is an address to store.
    bool m_addressChosen = false;
    // The address typed last, brought back when "One address" is chosen again.
    QString m_lastAddress;
    // The saved entry as last shown.
    std::optional<Entry> m_shownEntry;

    QScrollArea* m_scroll;
    Banner* m_banner;
    QLabel* m_foreignNote;
    std::map<Draft::Field, InputField*> m_fields;
    QLabel* m_nameProblem;
    QWidget* m_ports;
    FlowLayout* m_portsLayout;
    DirectionChooser* m_direction;
    SegmentedChoice* m_listen;
    QLabel* m_listenWarning;
    QLabel* m_gatewayNote;
    SegmentedChoice* m_login;
    KeySection* m_key;
    LoginSourceSection* m_source;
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
