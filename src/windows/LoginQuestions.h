#pragma once

#include "app/AppModel.h"
#include "windows/LoginQuestionDialog.h"

#include <QObject>
#include <QPointer>

class QWidget;

namespace corvane {

// Shows ssh's questions one at a time over the main window while it is on
// screen; a question that ends without the user closes its dialog.
class LoginQuestions : public QObject {
public:
    LoginQuestions(AppModel& model, QWidget* window, QObject* parent = nullptr);

    LoginQuestionDialog* dialog() const { return m_dialog; }
    // Looks again: after the window was shown.
    void check();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AppModel& m_model;
    QWidget* m_window;
    QPointer<LoginQuestionDialog> m_dialog;
};

} // namespace corvane
