#pragma once

#include "ssh/SSHConfig.h"

#include <QUuid>
#include <QWidget>
#include <map>
#include <optional>

class QLabel;
class QTimer;

namespace corvane {

class AppModel;
class FieldLabel;

// The detail pane's part for an entry that logs in with the user's own ssh
// setup, in place of the key section: where the login comes from, as ssh -G
// answers for the draft's server. While the draft logs in that way it asks
// the model to look the server up, at once when first needed and a moment
// after the server, port or user stop changing, so that typing does not
// start ssh for every key.
class LoginSourceSection : public QWidget {
    Q_OBJECT
public:
    // The lines under the lead, each a caption and its value.
    enum class Row { connectsTo, jumpHost, proxyCommand, keys, certificates, agent };

    LoginSourceSection(AppModel& model, const QUuid& id, QWidget* parent = nullptr);

    void render();

    // The sentence that says what this login is, for a screen reader to hear
    // with the login choice.
    QString summary() const;

    FieldLabel* label() const { return m_label; }
    QLabel* lead() const { return m_lead; }
    QLabel* prompts() const { return m_prompts; }
    // Looking up, no server yet, or ssh -G's failure.
    QLabel* status() const { return m_status; }
    // The rows' block, hidden until there is an answer.
    QWidget* details() const { return m_details; }
    QLabel* caption(Row row) const { return m_rows.at(row).caption; }
    QLabel* value(Row row) const { return m_rows.at(row).value; }
    QTimer* lookupTimer() const { return m_timer; }

    static constexpr int lookupDelayMs = 600;

protected:
    void changeEvent(QEvent* event) override;

private:
    struct Line {
        QLabel* caption;
        QLabel* value;
    };
    void showRow(Row row, const QString& value);
    void lookUp();
    void alignValues();

    AppModel& m_model;
    QUuid m_id;
    // What the last lookup was asked, or would be once the timer fires;
    // absent while the draft logs in with its own key.
    std::optional<SSHConfig::Target> m_asked;

    FieldLabel* m_label;
    QLabel* m_lead;
    QLabel* m_prompts;
    QLabel* m_status;
    QWidget* m_details;
    std::map<Row, Line> m_rows;
    QTimer* m_timer;
};

} // namespace corvane
