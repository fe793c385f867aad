#include "views/EntryDetail.h"

#include "app/AppModel.h"
#include "language/Language.h"
#include "views/ActivitySection.h"
#include "views/Banner.h"
#include "views/Button.h"
#include "views/DirectionChooser.h"
#include "views/InputField.h"
#include "views/KeySection.h"
#include "views/PortsLayout.h"
#include "views/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace corvane {

namespace {

struct FieldInfo {
    Draft::Field field;
    const char* label;
    const char* prompt;
    bool promptTranslated;
    std::optional<int> width;
};

// The five text fields: label, prompt and width.
const FieldInfo textFields[] = {
    {Draft::Field::server, "Server", "tunnel.example.com", false, std::nullopt},
    {Draft::Field::sshPort, "SSH port", "22", false, 80},
    {Draft::Field::user, "User", "username", true, 150},
    {Draft::Field::localPort, "Local port", "8080", false, 110},
    {Draft::Field::remotePort, "Remote port", "8080", false, 110},
};

QString& textOf(Draft& draft, Draft::Field field)
{
    switch (field) {
    case Draft::Field::server:
        return draft.server;
    case Draft::Field::sshPort:
        return draft.sshPort;
    case Draft::Field::user:
        return draft.user;
    case Draft::Field::localPort:
        return draft.localPort;
    case Draft::Field::remotePort:
        break;
    }
    return draft.remotePort;
}

// Small red text that wraps onto as many lines as it needs.
QLabel* makeWarning()
{
    auto* label = new QLabel;
    label->setFont(Theme::small());
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Theme::red());
    label->setPalette(p);
    label->setVisible(false);
    return label;
}

} // namespace

EntryDetail::EntryDetail(AppModel& model, const QUuid& id, ViewClock clock, QWidget* parent)
    : QWidget(parent), m_model(model), m_id(id), m_scroll(new QScrollArea), m_ports(new QWidget),
      m_direction(new DirectionChooser), m_notice(makeWarning()), m_connect(new Button),
      m_disconnect(new Button), m_delete(new Button), m_save(new Button), m_warning(makeWarning())
{
    QPalette p = palette();
    p.setColor(QPalette::Window, Theme::surface());
    p.setColor(QPalette::WindowText, Theme::text());
    setPalette(p);
    setAutoFillBackground(true);

    auto* content = new QWidget;
    content->setAutoFillBackground(true);
    m_banner = new Banner(m_model, m_id, clock, content);
    m_key = new KeySection(m_model, m_id, content);
    m_activity = new ActivitySection(m_model, m_id, clock, content);

    for (const FieldInfo& info : textFields) {
        auto* input = new InputField;
        input->setFieldWidth(info.width);
        const Draft::Field field = info.field;
        QObject::connect(input, &InputField::edited, this,
                         [this, field](const QString& text) { edit(field, text); });
        m_fields.emplace(field, input);
    }

    auto* server = new QHBoxLayout;
    server->setSpacing(12);
    server->addWidget(field(Draft::Field::server), 1, Qt::AlignTop);
    server->addWidget(field(Draft::Field::sshPort), 0, Qt::AlignTop);
    server->addWidget(field(Draft::Field::user), 0, Qt::AlignTop);

    m_portsLayout = new PortsLayout(field(Draft::Field::localPort), m_direction,
                                    field(Draft::Field::remotePort), m_ports);
    QObject::connect(m_direction, &DirectionChooser::chosen, this, &EntryDetail::choose);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    for (Button* button : {m_connect, m_disconnect, m_delete})
        actions->addWidget(button, 0, Qt::AlignVCenter);
    actions->addStretch(1);
    actions->addWidget(m_save, 0, Qt::AlignVCenter);

    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(16);
    stack->addWidget(m_banner);
    stack->addLayout(server);
    stack->addWidget(m_ports);
    stack->addWidget(m_key);
    stack->addWidget(m_activity);
    stack->addWidget(m_notice);
    stack->addLayout(actions);
    stack->addWidget(m_warning);
    stack->addStretch(1);

    m_scroll->setWidget(content);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The fields take the focus, not the pane; it still scrolls to them.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_scroll);

    // Ctrl+S presses "Save" from anywhere in the window, but only while it is enabled.
    m_saveShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
    m_saveShortcut->setContext(Qt::WindowShortcut);
    QObject::connect(m_saveShortcut, &QShortcut::activated, this, &EntryDetail::pressSave);

    QObject::connect(m_connect, &QPushButton::clicked, this,
                     [this] { m_model.connectTunnel(m_id); });
    QObject::connect(m_disconnect, &QPushButton::clicked, this,
                     [this] { m_model.disconnectTunnel(m_id); });
    QObject::connect(m_delete, &QPushButton::clicked, this, &EntryDetail::pressDelete);
    QObject::connect(m_save, &QPushButton::clicked, this, &EntryDetail::pressSave);
    QObject::connect(&m_model, &AppModel::changed, this, &EntryDetail::render);
    QObject::connect(Language::notifier(), &LanguageNotifier::changed, this, &EntryDetail::render);
    render();
}

QList<QWidget*> EntryDetail::focusOrder() const
{
    // Reading order: the banner's answers, the fields top to bottom, the
    // key's buttons, then the actions.
    return {m_banner->trustButton(),
            m_banner->refuseButton(),
            field(Draft::Field::server)->lineEdit(),
            field(Draft::Field::sshPort)->lineEdit(),
            field(Draft::Field::user)->lineEdit(),
            field(Draft::Field::localPort)->lineEdit(),
            m_direction->segment(Direction::forward),
            m_direction->segment(Direction::reverse),
            field(Draft::Field::remotePort)->lineEdit(),
            m_key->pasteButton(),
            m_key->copyButton(),
            m_connect,
            m_disconnect,
            m_delete,
            m_save};
}

QAbstractButton* EntryDetail::directionSegment(Direction direction) const
{
    return m_direction->segment(direction);
}

bool EntryDetail::usesNarrowPorts() const
{
    return m_portsLayout->isNarrow();
}

bool EntryDetail::canSave() const
{
    return m_model.isDirty(m_id) && m_model.draft(m_id).problems().isEmpty();
}

void EntryDetail::render()
{
    Draft draft = m_model.draft(m_id);
    const QSet<Draft::Field> problems = draft.problems();
    for (const FieldInfo& info : textFields) {
        InputField* input = field(info.field);
        input->setLabel(Language::say(QString::fromLatin1(info.label)));
        const QString prompt = QString::fromLatin1(info.prompt);
        input->setPrompt(info.promptTranslated ? Language::say(prompt) : prompt);
        input->setText(textOf(draft, info.field));
        input->setBad(problems.contains(info.field));
    }
    m_direction->retranslate();
    m_direction->setDirection(draft.direction);

    const TunnelState::Case state = m_model.state(m_id).which;
    m_connect->setText(Language::say(state == TunnelState::Case::failed
                                         ? QStringLiteral("Connect again")
                                         : QStringLiteral("Connect")));
    m_disconnect->setText(Language::say(QStringLiteral("Disconnect")));
    showActions(state == TunnelState::Case::off || state == TunnelState::Case::failed,
                state != TunnelState::Case::off);

    m_delete->setText(Language::say(m_deleteArmed ? QStringLiteral("Press again to delete")
                                                  : QStringLiteral("Delete")));
    m_warning->setText(Language::say(QStringLiteral(
        "Its key goes with it - a server that trusts the key will need a new one.")));
    m_warning->setVisible(m_deleteArmed);

    const bool dirty = m_model.isDirty(m_id);
    m_save->setText(Language::say(QStringLiteral("Save")));
    m_save->setLook(dirty ? Button::Look::primary : Button::Look::outline);
    m_save->setEnabled(dirty && problems.isEmpty());
    m_saveShortcut->setEnabled(m_save->isEnabled());

    const std::optional<Phrase>& notice = m_model.notice();
    m_notice->setText(notice ? notice->text() : QString());
    m_notice->setVisible(notice.has_value());
}

void EntryDetail::showActions(bool connect, bool disconnect)
{
    // The pressed button gives the focus to the one that takes its place,
    // before it goes, so that hiding it does not pass the focus on to Delete.
    if (m_connect->hasFocus() && !connect && disconnect) {
        m_disconnect->show();
        m_disconnect->setFocus(Qt::OtherFocusReason);
    } else if (m_disconnect->hasFocus() && !disconnect && connect) {
        m_connect->show();
        m_connect->setFocus(Qt::OtherFocusReason);
    }
    m_connect->setVisible(connect);
    m_disconnect->setVisible(disconnect);
}

void EntryDetail::edit(Draft::Field field, const QString& text)
{
    Draft draft = m_model.draft(m_id);
    textOf(draft, field) = text;
    m_model.setDraft(m_id, draft);
    m_model.setNotice(std::nullopt);
}

void EntryDetail::choose(Direction direction)
{
    Draft draft = m_model.draft(m_id);
    draft.direction = direction;
    m_model.setDraft(m_id, draft);
    m_model.setNotice(std::nullopt);
}

void EntryDetail::pressDelete()
{
    if (m_deleteArmed) {
        // The main view drops this pane once the entry is gone; touch nothing after.
        m_model.deleteEntry(m_id);
        return;
    }
    m_deleteArmed = true;
    render();
    // Each arming waits on its own; nothing cancels or restarts it.
    QTimer::singleShot(deleteArmedMs, Qt::PreciseTimer, this, [this] {
        m_deleteArmed = false;
        render();
    });
}

void EntryDetail::pressSave()
{
    if (!canSave())
        return;
    m_model.save(m_id);
}

} // namespace corvane
