/*
 * Shows one entry as a form and writes the user's changes into its draft in the AppModel. The
 * constructor builds the widgets once and connects them; edit(), choose(), chooseListen() and
 * chooseLogin() copy the draft, change one part and hand it back. render() goes the other way: it
 * runs on the changed signals of model and language and sets the widgets from draft, saved entry
 * and tunnel state. What the draft cannot tell is kept here, such as whether "One address" was
 * chosen and whether Delete is armed, and has to be set before render() runs.
 */
#include "views/EntryDetail.h"

#include "app/AppModel.h"
#include "language/Language.h"
#include "views/ActivitySection.h"
#include "views/Banner.h"
#include "views/Button.h"
#include "views/DirectionChooser.h"
#include "views/FlowLayout.h"
#include "views/InputField.h"
#include "views/KeySection.h"
#include "views/LoginSourceSection.h"
#include "views/SegmentedChoice.h"
#include "views/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace corvane {

namespace {

// One row of textFields. promptTranslated is false for sample values such as a port or a host
// name, which render() shows as they stand; a row without a width passes std::nullopt to
// setFieldWidth().
struct FieldInfo {
    Draft::Field field;
    const char* label;
    const char* prompt;
    bool promptTranslated;
    std::optional<int> width;
};

// The text fields: label, prompt and width. The target host's label says
// where the name is looked up, which depends on the kind.
const FieldInfo textFields[] = {
    {Draft::Field::name, "Name", "Optional", true, std::nullopt},
    {Draft::Field::server, "Server", "tunnel.example.com", false, std::nullopt},
    {Draft::Field::sshPort, "SSH port", "22", false, 80},
    {Draft::Field::user, "User", "username", true, 150},
    {Draft::Field::localPort, "Local port", "8080", false, 80},
    {Draft::Field::remotePort, "Remote port", "8080", false, 80},
    {Draft::Field::targetHost, "Target host", "localhost", false, 200},
    {Draft::Field::listen, "Address", "192.0.2.10", false, 150},
};

// Maps a field to its string inside the given draft, for reading in render() and for writing in
// edit(). The reference points into `draft` and must not outlive it. `listen` leaves the switch
// for the final return, so that each path returns a string.
QString& textOf(Draft& draft, Draft::Field field)
{
    switch (field) {
    case Draft::Field::name:
        return draft.name;
    case Draft::Field::server:
        return draft.server;
    case Draft::Field::sshPort:
        return draft.sshPort;
    case Draft::Field::user:
        return draft.user;
    case Draft::Field::localPort:
        return draft.localPort;
    case Draft::Field::remotePort:
        return draft.remotePort;
    case Draft::Field::targetHost:
        return draft.targetHost;
    case Draft::Field::listen:
        break;
    }
    return draft.listen;
}

// Only the target host's label depends on the direction: the connection to the target is opened at
// the end that does not listen, so when the tunnel listens here the name is looked up by the
// server.
QString fieldLabel(const FieldInfo& info, Direction direction)
{
    if (info.field != Draft::Field::targetHost)
        return Language::say(QString::fromLatin1(info.label));
    return Language::say(listensHere(direction)
                             ? QStringLiteral("Target host, as the server sees it")
                             : QStringLiteral("Target host, as this computer sees it"));
}

// The order is that of the segments: the index from chosen() is looked up here, and indexOf()
// gives the index back for setCurrent() and segment(). It has to match the names in the
// constructor and the texts in render(). The same goes for loginChoices.
const QList<EntryDetail::Listen> listenChoices{
    EntryDetail::Listen::loopback, EntryDetail::Listen::all, EntryDetail::Listen::address};

const QList<Login> loginChoices{Login::key, Login::ssh};

// Small text in `colour` that wraps onto as many lines as it needs.
QLabel* makeNote(const QColor& colour)
{
    auto* label = new QLabel;
    label->setFont(Theme::small());
    // Plain text, because a note can hold an entry's name, and markup in a name would otherwise be
    // drawn as formatting.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    // Hidden explicitly, so that showing the pane does not bring the note up; render() decides
    // when it appears.
    label->setVisible(false);
    return label;
}

QLabel* makeWarning()
{
    return makeNote(Theme::red());
}

} // namespace

// The widgets in the initialiser list have no parent yet; they get one when their layout is joined
// to a parent widget below. The words on the choices come from setTexts() in render(), and the
// button captions from setText() there.
EntryDetail::EntryDetail(AppModel& model, const QUuid& id, ViewClock clock, QWidget* parent)
    : QWidget(parent), m_model(model), m_id(id), m_scroll(new QScrollArea),
      m_foreignNote(makeNote(Theme::text())), m_nameProblem(makeWarning()), m_ports(new QWidget),
      m_direction(new DirectionChooser),
      m_listen(new SegmentedChoice(
          {QStringLiteral("loopback"), QStringLiteral("all"), QStringLiteral("address")}, 3)),
      m_listenWarning(makeNote(Theme::state(StateColour::amber))),
      m_gatewayNote(makeNote(Theme::quiet())),
      m_login(new SegmentedChoice({QStringLiteral("key"), QStringLiteral("ssh")}, 2)),
      m_notice(makeWarning()), m_connect(new Button), m_disconnect(new Button),
      m_delete(new Button), m_save(new Button), m_warning(makeWarning())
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
    m_source = new LoginSourceSection(m_model, m_id, content);
    m_activity = new ActivitySection(m_model, m_id, clock, content);
    m_foreignNote->setFont(Theme::body());

    for (const FieldInfo& info : textFields) {
        auto* input = new InputField;
        input->setFieldWidth(info.width);
        // This local hides the method field() inside the loop. The lambda keeps its own copy, so
        // each input reports its own field to edit().
        const Draft::Field field = info.field;
        QObject::connect(input, &InputField::edited, this,
                         [this, field](const QString& text) { edit(field, text); });
        m_fields.emplace(field, input);
    }

    // The login choice shares the name's line: a row of its own would push
    // the actions out of a window of the first size.
    auto* nameLine = new QHBoxLayout;
    nameLine->setSpacing(12);
    nameLine->addWidget(field(Draft::Field::name), 1, Qt::AlignTop);
    nameLine->addWidget(m_login, 0, Qt::AlignTop);
    auto* name = new QVBoxLayout;
    name->setSpacing(4);
    name->addLayout(nameLine);
    name->addWidget(m_nameProblem);

    auto* server = new QHBoxLayout;
    server->setSpacing(12);
    server->addWidget(field(Draft::Field::server), 1, Qt::AlignTop);
    server->addWidget(field(Draft::Field::sshPort), 0, Qt::AlignTop);
    server->addWidget(field(Draft::Field::user), 0, Qt::AlignTop);

    // In reading order, which is also the Tab order.
    m_portsLayout = new FlowLayout(m_ports);
    for (QWidget* part : std::initializer_list<QWidget*>{
             m_direction, field(Draft::Field::localPort), field(Draft::Field::remotePort),
             field(Draft::Field::targetHost), m_listen, field(Draft::Field::listen)})
        m_portsLayout->addWidget(part);
    QObject::connect(m_direction, &DirectionChooser::directionChosen, this, &EntryDetail::choose);
    QObject::connect(m_listen, &SegmentedChoice::chosen, this,
                     [this](int index) { chooseListen(listenChoices.at(index)); });
    QObject::connect(m_login, &SegmentedChoice::chosen, this,
                     [this](int index) { chooseLogin(loginChoices.at(index)); });

    auto* listenNotes = new QVBoxLayout;
    listenNotes->setSpacing(4);
    listenNotes->addWidget(m_listenWarning);
    listenNotes->addWidget(m_gatewayNote);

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
    stack->addWidget(m_foreignNote);
    stack->addLayout(name);
    stack->addLayout(server);
    stack->addWidget(m_ports);
    stack->addLayout(listenNotes);
    stack->addWidget(m_key);
    stack->addWidget(m_source);
    stack->addWidget(m_activity);
    stack->addWidget(m_notice);
    stack->addLayout(actions);
    stack->addWidget(m_warning);
    stack->addStretch(1);

    m_scroll->setWidget(content);
    // The content takes the width of the pane, so that notes wrap at that width; there is no
    // horizontal scroll bar to reach anything beyond it.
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

    // Needs the widgets, fields and shortcut made above, so it comes after them. It also settles
    // m_addressChosen, which is read next.
    render();
    if (m_addressChosen)
        m_lastAddress = m_model.draft(m_id).listen;
}

// Hidden widgets are listed too, since the order does not depend on what render() shows. A
// focusable widget added to the form needs its place here as well as in the layouts.
QList<QWidget*> EntryDetail::focusOrder() const
{
    // Reading order: the banner's answers, the name and the login choice
    // beside it, the fields top to bottom, the key's buttons, then the actions.
    QList<QWidget*> order{m_banner->trustButton(), m_banner->refuseButton(),
                          field(Draft::Field::name)->lineEdit()};
    for (Login l : loginChoices)
        order.append(loginSegment(l));
    order += {field(Draft::Field::server)->lineEdit(), field(Draft::Field::sshPort)->lineEdit(),
              field(Draft::Field::user)->lineEdit()};
    for (Direction d : allDirections())
        order.append(m_direction->segment(d));
    order +=
        {field(Draft::Field::localPort)->lineEdit(), field(Draft::Field::remotePort)->lineEdit(),
         field(Draft::Field::targetHost)->lineEdit()};
    for (Listen l : listenChoices)
        order.append(listenSegment(l));
    order.append(field(Draft::Field::listen)->lineEdit());
    order += {m_key->pasteButton(), m_key->copyButton(), m_connect, m_disconnect, m_delete, m_save};
    return order;
}

QWidget* EntryDetail::firstField() const
{
    return field(Draft::Field::name)->lineEdit();
}

QAbstractButton* EntryDetail::directionSegment(Direction direction) const
{
    return m_direction->segment(direction);
}

QAbstractButton* EntryDetail::listenSegment(Listen listen) const
{
    return m_listen->segment(int(listenChoices.indexOf(listen)));
}

QAbstractButton* EntryDetail::loginSegment(Login login) const
{
    return m_login->segment(int(loginChoices.indexOf(login)));
}

// Saving needs an entry that exists, is not foreign, has unsaved changes and whose draft has no
// problems. `saved` is tested first because the optional is dereferenced right after.
bool EntryDetail::canSave() const
{
    const auto saved = m_model.entry(m_id);
    return saved && !saved->isForeign() && m_model.isDirty(m_id) &&
           m_model.draft(m_id).problems(m_model.takenNames(m_id)).isEmpty();
}

// Derives the segment from the draft's text unless m_addressChosen overrides it, and sets that
// flag on meeting an address. Because of the flag the choice stays on "One address" while the user
// types: an emptied field does not jump to Loopback, nor does a typed "all" jump to "All
// addresses".
EntryDetail::Listen EntryDetail::listenShown(const Draft& draft)
{
    const QString listen = trimmedSpaces(draft.listen);
    if (m_addressChosen)
        return Listen::address;
    if (listen.isEmpty())
        return Listen::loopback;
    if (listen == QLatin1String("all"))
        return Listen::all;
    m_addressChosen = true;
    return Listen::address;
}

void EntryDetail::render()
{
    Draft draft = m_model.draft(m_id);
    const std::optional<Entry> saved = m_model.entry(m_id);
    // Once saved, the listen choice shows what was saved.
    if (saved != m_shownEntry) {
        // Has to come before listenShown(): "all" typed as an address stays under "One address"
        // until it is saved, and then, with the flag cleared, is shown as "All addresses".
        m_shownEntry = saved;
        m_addressChosen = false;
    }
    const bool foreign = saved && saved->isForeign();
    const QSet<Draft::Field> problems = draft.problems(m_model.takenNames(m_id));
    // Asked once, since listenShown() can set m_addressChosen; the result decides the address
    // field, the segment and the gateway note alike.
    const Listen listen = listenShown(draft);

    m_foreignNote->setText(Language::say(
        QStringLiteral("A newer version of Corvane made this entry. This version can neither run "
                       "nor change it.")));
    m_foreignNote->setVisible(foreign);

    // Which fields the kind uses; one that holds a problem stays in sight
    // until it is put right.
    const auto used = [&](Draft::Field f) {
        switch (f) {
        case Draft::Field::localPort:
            return usesLocalPort(draft.direction);
        case Draft::Field::remotePort:
            return usesRemotePort(draft.direction);
        case Draft::Field::targetHost:
            return !isSocks(draft.direction);
        case Draft::Field::listen:
            return listen == Listen::address;
        default:
            return true;
        }
    };
    for (const FieldInfo& info : textFields) {
        InputField* input = field(info.field);
        input->setLabel(fieldLabel(info, draft.direction));
        const QString prompt = QString::fromLatin1(info.prompt);
        input->setPrompt(info.promptTranslated ? Language::say(prompt) : prompt);
        input->setText(textOf(draft, info.field));
        input->setBad(problems.contains(info.field));
        // A foreign entry still shows its name and server lines, but nothing can be typed into
        // them.
        input->lineEdit()->setReadOnly(foreign);
        input->setVisible(used(info.field) || problems.contains(info.field));
    }

    const QString name = trimmedSpaces(draft.name);
    const QStringList taken = m_model.takenNames(m_id);
    // Names clash by nameKey(), not letter for letter. An empty name is not reported as taken.
    const bool nameTaken =
        !name.isEmpty() && std::any_of(taken.cbegin(), taken.cend(), [&](const QString& t) {
            return Entry::nameKey(t) == Entry::nameKey(name);
        });
    m_nameProblem->setText(
        Language::say(QStringLiteral("Another entry already has the name {name}."),
                      {{QStringLiteral("name"), name}}));
    m_nameProblem->setVisible(nameTaken);
    // Read with the field by a screen reader, which does not see the line appear.
    const QString nameDescription = nameTaken ? m_nameProblem->text() : QString();
    if (field(Draft::Field::name)->lineEdit()->accessibleDescription() != nameDescription)
        field(Draft::Field::name)->lineEdit()->setAccessibleDescription(nameDescription);

    m_direction->retranslate();
    m_direction->setDirection(draft.direction);

    m_listen->setLabel(Language::say(listensHere(draft.direction)
                                         ? QStringLiteral("Listens on this computer")
                                         : QStringLiteral("Listens on the server")));
    m_listen->setTexts({Language::say(QStringLiteral("Loopback")),
                        Language::say(QStringLiteral("All addresses")),
                        Language::say(QStringLiteral("One address"))});
    m_listen->setCurrent(int(listenChoices.indexOf(listen)));
    // Goes by the text rather than the segment, so "all" typed under "One address" gets the same
    // warning.
    const bool everywhere = trimmedSpaces(draft.listen) == QLatin1String("all");
    m_listenWarning->setText(Language::say(
        QStringLiteral("Anyone who can reach this port over the network can use the tunnel.")));
    m_listenWarning->setVisible(!foreign && everywhere);
    m_gatewayNote->setText(Language::say(
        QStringLiteral("The server listens on more than its loopback only when its sshd_config has "
                       "GatewayPorts clientspecified.")));
    // For tunnels that listen on the server only; a forward tunnel opens its port here, where the
    // server's sshd_config has no say. Loopback needs no note either.
    m_gatewayNote->setVisible(!foreign && !listensHere(draft.direction) &&
                              listen != Listen::loopback);
    QStringList notes;
    for (const QLabel* note : {m_listenWarning, m_gatewayNote}) {
        // isVisibleTo() tells whether the note would show once the pane does; isVisible() would be
        // false while the pane itself is not on screen, as during the constructor's render().
        if (note->isVisibleTo(this))
            notes << note->text();
    }
    if (m_listen->segments()->accessibleDescription() != notes.join(QLatin1Char(' ')))
        m_listen->segments()->setAccessibleDescription(notes.join(QLatin1Char(' ')));
    const bool ownKey = draft.login == Login::key;
    m_login->setLabel(Language::say(QStringLiteral("Login")));
    m_login->setTexts(
        {Language::say(QStringLiteral("Key")), Language::say(QStringLiteral("My SSH setup"))});
    const QString keyTip = Language::say(
        QStringLiteral("A key of this entry's own, which the server's authorized_keys must allow"));
    const QString sshTip = Language::say(
        QStringLiteral("Your SSH configuration, agent and keys, as ssh uses them in a terminal"));
    if (loginSegment(Login::key)->toolTip() != keyTip)
        loginSegment(Login::key)->setToolTip(keyTip);
    if (loginSegment(Login::ssh)->toolTip() != sshTip)
        loginSegment(Login::ssh)->setToolTip(sshTip);
    m_login->setCurrent(int(loginChoices.indexOf(draft.login)));
    // Heard with the choice, since the panel below has nothing to focus.
    const QString loginDescription = ownKey ? QString() : m_source->summary();
    if (m_login->segments()->accessibleDescription() != loginDescription)
        m_login->segments()->setAccessibleDescription(loginDescription);

    // A kind this version does not know has no fields of its own to show.
    m_ports->setVisible(!foreign);
    m_login->setVisible(!foreign);
    m_key->setVisible(!foreign && ownKey);
    m_source->setVisible(!foreign && !ownKey);
    m_activity->setVisible(!foreign);

    const TunnelState::Case state = m_model.state(m_id).which;
    m_connect->setText(Language::say(state == TunnelState::Case::failed
                                         ? QStringLiteral("Connect again")
                                         : QStringLiteral("Connect")));
    m_disconnect->setText(Language::say(QStringLiteral("Disconnect")));
    // Off offers Connect, failed offers both, and the other states offer Disconnect alone.
    // `foreign` blocks Connect but not Disconnect, which goes by the state only.
    showActions(!foreign && (state == TunnelState::Case::off || state == TunnelState::Case::failed),
                state != TunnelState::Case::off);

    m_delete->setText(Language::say(m_deleteArmed ? QStringLiteral("Press again to delete")
                                                  : QStringLiteral("Delete")));
    m_warning->setText(Language::say(QStringLiteral(
        "Its key goes with it - a server that trusts the key will need a new one.")));
    // An entry that logs in with the user's setup may hold no key to lose.
    const bool holdsKey = !draft.privateKey.isEmpty() || (saved && !saved->privateKey.isEmpty());
    // holdsKey counts either copy: a key in the draft that is not saved yet, or a saved one that
    // the draft no longer holds.
    m_warning->setVisible(m_deleteArmed && holdsKey);

    const bool dirty = m_model.isDirty(m_id);
    m_save->setText(Language::say(QStringLiteral("Save")));
    // The look follows `dirty`, the enabled state follows canSave(): a changed draft with a
    // problem is drawn filled but at 0.4 opacity, and cannot be pressed.
    m_save->setLook(dirty && !foreign ? Button::Look::primary : Button::Look::outline);
    m_save->setEnabled(canSave());
    m_saveShortcut->setEnabled(m_save->isEnabled());

    const std::optional<Phrase>& notice = m_model.notice();
    m_notice->setText(notice ? notice->text() : QString());
    m_notice->setVisible(notice.has_value());
}

// When a pressed Connect takes the state out of off, `connect` is false and `disconnect` true, so
// the focus moves to Disconnect. On failure both are wanted and the focus stays where it is.
void EntryDetail::showActions(bool connect, bool disconnect)
{
    // The pressed button gives the focus to the one that takes its place,
    // before it goes, so that hiding it does not pass the focus on to Delete.
    if (m_connect->hasFocus() && !connect && disconnect) {
        // Shown before it is focused, since a hidden widget cannot take the focus.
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
    // Remembers the typed address apart from the draft, because choosing Loopback or "All
    // addresses" overwrites draft.listen. chooseListen() puts it back.
    if (field == Draft::Field::listen)
        m_lastAddress = text;
    Draft draft = m_model.draft(m_id);
    textOf(draft, field) = text;
    m_model.setDraft(m_id, draft);
    m_model.setNotice(std::nullopt);
}

// Ports, target and address stay in the draft when the direction changes, so text in a field that
// gets hidden is still there on the way back.
void EntryDetail::choose(Direction direction)
{
    Draft draft = m_model.draft(m_id);
    draft.direction = direction;
    m_model.setDraft(m_id, draft);
    m_model.setNotice(std::nullopt);
}

void EntryDetail::chooseListen(Listen listen)
{
    // Set before setDraft(), since a changed signal from the model runs render(): with the flag
    // still true, an emptied listen would be shown as "One address" instead of Loopback.
    m_addressChosen = listen == Listen::address;
    Draft draft = m_model.draft(m_id);
    switch (listen) {
    case Listen::loopback:
        draft.listen.clear();
        break;
    case Listen::all:
        draft.listen = QStringLiteral("all");
        break;
    case Listen::address:
        // With no address remembered this is empty, which makes the draft the same as for
        // Loopback; only m_addressChosen tells the two apart.
        draft.listen = m_lastAddress;
        break;
    }
    m_model.setDraft(m_id, draft);
    m_model.setNotice(std::nullopt);
    // "One address" with nothing typed yet changes no draft; it is shown anyway.
    render();
}

void EntryDetail::chooseLogin(Login login)
{
    Draft draft = m_model.draft(m_id);
    // Only the choice changes; the draft's privateKey is left alone here, so switching back finds
    // the same key.
    draft.login = login;
    m_model.setDraft(m_id, draft);
    m_model.setNotice(std::nullopt);
}

// The first press arms, a second within deleteArmedMs deletes. A press while armed returns before
// the timer is started, so one at most is pending. The timer has the pane as its context and does
// not fire once the pane is destroyed.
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
    // Asked again, because the button and the shortcut reflect the last render().
    if (!canSave())
        return;
    m_model.save(m_id);
}

} // namespace corvane
