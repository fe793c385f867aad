#pragma once

#include "app/AppModel.h"
#include "app/Control.h"
#include "app/ScriptCommand.h"
#include "platform/ScriptRequest.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <functional>

namespace corvane {

// The running side of the command line: answers each script's request
// against the model, in the interface language, and holds a wait open until
// its tunnels are decided. Main thread only.
class ScriptServer : public QObject {
    Q_OBJECT
public:
    // `showWindow` brings the window forward; empty when there is none.
    ScriptServer(AppModel& model, Control& control, std::function<void()> showWindow,
                 QObject* parent = nullptr);

    // Answers at once, or for a wait once decided. The request may go
    // before that, with its script.
    void answer(ScriptRequest* request);

    // The exit statuses the command line documents.
    enum Status { done = 0, notSo = 1, usage = 2, timedOut = 3, notRunning = 4, noEntry = 5 };

    // The table `corvane list` prints, in the interface language.
    QString table(const QList<QUuid>& ids) const;

private:
    struct Wait {
        QPointer<ScriptRequest> request;
        QList<QUuid> ids;
    };

    // Answers the ids named, or tells the script of the first that is none.
    std::optional<QList<QUuid>> resolve(ScriptRequest& request, const ScriptCommand& command);
    void describe(ScriptRequest& request, const ScriptCommand& command);
    void wait(ScriptRequest& request, const ScriptCommand& command);
    void add(ScriptRequest& request, const ScriptCommand& command);
    void keyLine(ScriptRequest& request, const QUuid& id);
    // Ends the wait when its tunnels are decided; answers whether it ended.
    bool settle(Wait& wait);
    void settleAll();

    AppModel& m_model;
    Control& m_control;
    std::function<void()> m_showWindow;
    QList<Wait> m_waits;
};

} // namespace corvane
