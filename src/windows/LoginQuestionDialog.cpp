/*
 * Shows one question from ssh and passes the user's decision to the model. The constructor shapes
 * the dialog by the kind of question: a hidden field with Answer, a plain Yes, or Cancel alone.
 * accept() sends the answer, reject() cancels the question, and withdraw() closes without telling
 * the model. All three set m_done, after which neither accept() nor reject() calls the model
 * again.
 */
#include "windows/LoginQuestionDialog.h"

#include "language/Language.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvane {

LoginQuestionDialog::LoginQuestionDialog(AppModel& model, const AppModel::Question& question,
                                         QWidget* parent)
    : QDialog(parent), m_model(model), m_question(question), m_prompt(new QLabel)
{
    using Kind = AskpassServer::Question::Kind;
    // The entry may no longer exist; title and server are then empty and the question is still
    // shown.
    const std::optional<Entry> entry = model.entry(question.entry);
    const QString title = entry ? entry->title() : QString();
    setWindowTitle(
        Language::say(QStringLiteral("Login to {server}"), {{QStringLiteral("server"), title}}));
    // The dialog deletes itself once closed, so whoever keeps a pointer to it needs one that
    // notices, such as QPointer.
    setAttribute(Qt::WA_DeleteOnClose);

    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(
        Language::say(question.asked.kind == Kind::notice
                          ? QStringLiteral("ssh is waiting for you while it logs in to {server}:")
                          : QStringLiteral("{server} asks, for the tunnel {name}:"),
                      {{QStringLiteral("server"), entry ? entry->server : QString()},
                       {QStringLiteral("name"), title}}));
    intro->setTextFormat(Qt::PlainText);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    // Worded by the server: never read as markup.
    m_prompt->setTextFormat(Qt::PlainText);
    m_prompt->setWordWrap(true);
    m_prompt->setText(question.asked.prompt.trimmed());
    m_prompt->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_prompt);

    auto* buttons = new QDialogButtonBox;
    m_cancel =
        buttons->addButton(Language::say(QStringLiteral("Cancel")), QDialogButtonBox::RejectRole);
    // A field exists only for a secret, and a notice has neither field nor accepting button. The
    // null pointers left here steer the checks below and the choice of answer in accept().
    switch (question.asked.kind) {
    case Kind::secret:
        m_answer = new QLineEdit;
        m_answer->setEchoMode(QLineEdit::Password);
        m_answer->setAccessibleName(question.asked.prompt.trimmed());
        m_prompt->setBuddy(m_answer);
        layout->addWidget(m_answer);
        m_ok = buttons->addButton(Language::say(QStringLiteral("Answer")),
                                  QDialogButtonBox::AcceptRole);
        break;
    case Kind::confirm:
        m_ok =
            buttons->addButton(Language::say(QStringLiteral("Yes")), QDialogButtonBox::AcceptRole);
        break;
    case Kind::notice:
        break;
    }
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Once in the dialog: a button outside one cannot become its default.
    if (m_ok)
        m_ok->setDefault(true);
    if (m_answer)
        m_answer->setFocus();
}

LoginQuestionDialog::~LoginQuestionDialog()
{
    clearAnswer();
}

void LoginQuestionDialog::clearAnswer()
{
    if (!m_answer)
        return;
    // The field's own buffer, then what undo keeps.
    m_answer->setText(QString(m_answer->text().size(), QChar(u'\0')));
    m_answer->clear();
    m_answer->setModified(false);
}

void LoginQuestionDialog::withdraw()
{
    m_done = true;
    clearAnswer();
    // Calls the base class directly, because this class's own reject() is the path for a user who
    // cancels.
    QDialog::reject();
}

void LoginQuestionDialog::accept()
{
    if (m_done)
        return;
    // Set before the model is called, so that a call coming back into this dialog finds the
    // question already settled.
    m_done = true;
    QByteArray text;
    // With a field the typed text is sent as UTF-8, even when it is empty. Without one the
    // question is a confirmation, answered by the word yes.
    if (m_answer) {
        QString typed = m_answer->text();
        text = typed.toUtf8();
        typed.fill(QChar(u'\0'));
    } else {
        text = QByteArrayLiteral("yes");
    }
    clearAnswer();
    m_model.answerQuestion(m_question.asked.id, text);
    QDialog::accept();
}

void LoginQuestionDialog::reject()
{
    // A question already settled still lets the dialog close, but is not cancelled a second time.
    if (m_done)
        return QDialog::reject();
    m_done = true;
    clearAnswer();
    m_model.cancelQuestion(m_question.asked.id);
    QDialog::reject();
}

} // namespace corvane
