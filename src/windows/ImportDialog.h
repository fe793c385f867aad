#pragma once

#include "engine/ImportPlan.h"
#include "ssh/SSHConfigImport.h"

#include <QDialog>
#include <QList>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace corvane {

class AppModel;

// Offers the forwardings of the user's ssh configuration as entries: one
// check box per forwarding (ticked unless an entry already has it, and then
// not tickable), the lines no entry can hold with their reasons, and Add,
// which saves the ticked ones. Reads the configuration the tunnels run with
// as soon as it is made.
class ImportDialog : public QDialog {
    Q_OBJECT
public:
    explicit ImportDialog(AppModel& model, QWidget* parent = nullptr);
    ~ImportDialog() override;

    bool isReading() const { return m_reading; }
    const ImportPlan& plan() const { return m_plan; }
    // One per proposal, in the plan's order.
    QList<QCheckBox*> boxes() const;
    // One per line left out, in the plan's order.
    const QList<QLabel*>& leftOutLines() const { return m_leftOutLines; }
    // What the dialog says above the list: reading, nothing found, or where
    // the forwardings come from.
    QLabel* summary() const { return m_summary; }
    QPushButton* addButton() const { return m_add; }
    QPushButton* cancelButton() const { return m_cancel; }

    // Adds the ticked proposals as entries, then closes.
    void accept() override;

Q_SIGNALS:
    // The configuration has been read and the list is filled.
    void ready();

private:
    // A proposal's widgets, which the list owns.
    struct Row {
        QCheckBox* box = nullptr;
        QLabel* details = nullptr;
    };

    void fill(const ImportPlan& plan);
    void render();
    void followTicks();
    QString shortPath(const QString& path) const;

    AppModel& m_model;
    SSHConfigImport::Source m_source;
    ImportPlan m_plan;
    bool m_reading = true;
    QLabel* m_summary;
    QWidget* m_list;
    QVBoxLayout* m_rows;
    QLabel* m_leftOutHeading = nullptr;
    QList<Row> m_proposalRows;
    QList<QLabel*> m_leftOutLines;
    QPushButton* m_add;
    QPushButton* m_cancel;
};

} // namespace corvane
