/*
 * Keeps at most one login question on screen, in step with the model's list. check() runs when the
 * model changes and after the window is shown: it leaves a dialog whose question is still listed,
 * withdraws one whose question is gone, and then opens the first question if the window is
 * visible.
 */
#include "windows/LoginQuestions.h"

#include "windows/LoginQuestionDialog.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace corvane {

LoginQuestions::LoginQuestions(AppModel& model, QWidget* window, QObject* parent)
    : QObject(parent), m_model(model), m_window(window)
{
    connect(&m_model, &AppModel::changed, this, &LoginQuestions::check);
    m_window->installEventFilter(this);
}

bool LoginQuestions::eventFilter(QObject* watched, QEvent* event)
{
    // After the show has finished, so the dialog comes above the window.
    if (watched == m_window && event->type() == QEvent::Show)
        QTimer::singleShot(0, this, &LoginQuestions::check);
    return QObject::eventFilter(watched, event);
}

void LoginQuestions::check()
{
    const QList<AppModel::Question>& questions = m_model.questions();
    if (m_dialog) {
        const quint64 shown = m_dialog->questionId();
        const bool open = std::any_of(questions.cbegin(), questions.cend(),
                                      [shown](const auto& q) { return q.asked.id == shown; });
        if (open)
            return;
        m_dialog->withdraw();
        // Dropped at once, so the next question can be shown without waiting for the old dialog to
        // be destroyed.
        m_dialog = nullptr;
    }
    // Questions stay in the model while the window is hidden; the show event brings them back
    // here.
    if (questions.isEmpty() || !m_window->isVisible())
        return;
    const AppModel::Question& first = questions.first();
    m_model.setSelection(first.entry);
    m_dialog = new LoginQuestionDialog(m_model, first, m_window);
    m_dialog->setWindowModality(Qt::WindowModal);
    m_dialog->show();
    m_dialog->raise();
    m_dialog->activateWindow();
}

} // namespace corvane
