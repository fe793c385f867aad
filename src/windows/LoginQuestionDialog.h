#pragma once

#include "app/AppModel.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace corvane {

// One question ssh asks during a login, as the server or ssh worded it: an
// answer typed unseen (a password, a one-time code), a yes or no, or a
// notice with nothing to type (touch the security key) that closes when ssh
// goes on. Closing it in any other way cancels the login.
class LoginQuestionDialog : public QDialog {
public:
    LoginQuestionDialog(AppModel& model, const AppModel::Question& question,
                        QWidget* parent = nullptr);
    ~LoginQuestionDialog() override;

    quint64 questionId() const { return m_question.asked.id; }
    // The question ended without the user: close without cancelling.
    void withdraw();

    QLineEdit* answerField() const { return m_answer; }
    QPushButton* answerButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }
    QLabel* promptLabel() const { return m_prompt; }

    void accept() override;
    void reject() override;

private:
    void clearAnswer();

    AppModel& m_model;
    const AppModel::Question m_question;
    QLabel* m_prompt;
    QLineEdit* m_answer = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel;
    bool m_done = false;
};

} // namespace corvane
