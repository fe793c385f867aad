/*
 * Tells the user what SSH itself would use to log in to this entry, such as the host, the keys and
 * the agent. render() turns the draft into a target and, when that has changed, starts a timer,
 * whose lookUp() asks the model. The result is read from the model's loginSources() in a render(),
 * as no answer yet, a failure or a Route. The first two fill the status line, a Route fills the
 * rows, and only one of the two parts is shown at a time.
 */
#include "views/LoginSourceSection.h"

#include "app/AppModel.h"
#include "language/Language.h"
#include "language/Trimmed.h"
#include "ssh/LoginSetup.h"
#include "views/FieldLabel.h"
#include "views/Theme.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace corvane {

namespace {

// Outside text inside a sentence keeps its own direction in either language.
QString isolated(const QString& text)
{
    // First-strong isolate and its closing mark: the text takes its direction from its own first
    // letter and does not reorder the sentence around it.
    return QChar(0x2068) + text + QChar(0x2069);
}

QLabel* textLabel(const QColor& colour)
{
    auto* label = new QLabel;
    label->setFont(Theme::body());
    // Keeps markup in a host name or a path from being read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    return label;
}

void setColour(QLabel* label, const QColor& colour)
{
    // render() can ask for the colour that is already set; there is then no palette to change.
    if (label->palette().color(QPalette::WindowText) == colour)
        return;
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
}

QString fileLine(const LoginSetup::File& file)
{
    if (file.presence == LoginSetup::Presence::missing)
        return Language::say(QStringLiteral("{file} - not found"),
                             {{QStringLiteral("file"), isolated(file.named)}});
    return isolated(file.named);
}

QString fileLines(const QList<LoginSetup::File>& files)
{
    QStringList lines;
    for (const LoginSetup::File& file : files)
        lines << fileLine(file);
    return lines.join(QLatin1Char('\n'));
}

QString agentLine(const LoginSetup::Agent& agent)
{
    // Checked first: an agent turned off is reported as such even if a socket is known. An empty
    // socket is then put down to the variable not being set.
    if (agent.from == LoginSetup::Agent::From::off)
        return Language::say(QStringLiteral("none: your SSH configuration turns it off"));
    if (agent.socket.isEmpty())
        return Language::say(QStringLiteral("none: {variable} is not set"),
                             {{QStringLiteral("variable"), isolated(agent.variable)}});
    return fileLine({agent.socket, agent.presence});
}

// What the model is asked about the draft, as it asks ssh -G.
SSHConfig::Target targetOf(const Draft& draft)
{
    // A port outside 1 to 65535, or text that gives no number, leaves the port out of the target:
    // "2222" gives 2222, "0" and "70000" give none.
    const auto port = Draft::port(draft.sshPort);
    return {trimmedSpaces(draft.server),
            port && *port > 0 && *port < 65536 ? std::optional<int>(int(*port)) : std::nullopt,
            trimmedSpaces(draft.user)};
}

bool canLookUp(const SSHConfig::Target& target)
{
    return Entry::isName(target.server) &&
           (target.user.isEmpty() || Entry::isUserName(target.user));
}

} // namespace

LoginSourceSection::LoginSourceSection(AppModel& model, const QUuid& id, QWidget* parent)
    : QWidget(parent), m_model(model), m_id(id), m_label(new FieldLabel),
      m_lead(textLabel(Theme::text())), m_prompts(textLabel(Theme::quiet())),
      m_status(textLabel(Theme::quiet())), m_details(new QWidget), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    QObject::connect(m_timer, &QTimer::timeout, this, &LoginSourceSection::lookUp);

    auto* grid = new QGridLayout(m_details);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    grid->setColumnStretch(1, 1);
    int at = 0;
    for (Row row : {Row::connectsTo, Row::jumpHost, Row::proxyCommand, Row::keys, Row::certificates,
                    Row::agent}) {
        Line line{textLabel(Theme::quiet()), textLabel(Theme::text())};
        line.caption->setWordWrap(false);
        // Paths and hosts to copy into a terminal.
        line.value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(line.caption, at, 0, Qt::AlignTop);
        grid->addWidget(line.value, at, 1, Qt::AlignTop);
        m_rows.emplace(row, line);
        ++at;
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(m_label, 0, Qt::AlignLeft);
    layout->addWidget(m_lead);
    layout->addWidget(m_prompts);
    layout->addWidget(m_status);
    layout->addWidget(m_details);

    // Needs m_rows filled, and so does the render() below, as showRow() looks rows up with at(),
    // which throws for a missing one.
    alignValues();

    QObject::connect(&m_model, &AppModel::changed, this, &LoginSourceSection::render);
    QObject::connect(Language::notifier(), &LanguageNotifier::changed, this,
                     &LoginSourceSection::render);
    render();
}

void LoginSourceSection::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange)
        alignValues();
}

void LoginSourceSection::alignValues()
{
    // A value of paths and names has no direction of its own to follow: it
    // starts beside its caption, on the reading side.
    const Qt::Alignment side =
        layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
    // AlignAbsolute stops Qt from swapping left and right in a right-to-left window, since the
    // side has already been chosen here.
    for (const auto& [row, line] : m_rows)
        line.value->setAlignment(Qt::AlignAbsolute | side | Qt::AlignTop);
}

void LoginSourceSection::lookUp()
{
    m_model.lookUpLogin(m_id);
}

// An empty value hides the whole line, caption included; render() passes an empty text for what
// does not apply.
void LoginSourceSection::showRow(Row row, const QString& value)
{
    const Line& line = m_rows.at(row);
    line.value->setText(value);
    line.caption->setVisible(!value.isEmpty());
    line.value->setVisible(!value.isEmpty());
}

QString LoginSourceSection::summary() const
{
    QStringList parts{m_lead->text()};
    // isHidden() tells whether the status itself was switched off; isVisible() would also be false
    // whenever the section or its window is not shown.
    if (!m_status->isHidden())
        parts << m_status->text();
    return parts.join(QLatin1Char(' '));
}

void LoginSourceSection::render()
{
    const Draft draft = m_model.draft(m_id);
    const std::optional<Entry> saved = m_model.entry(m_id);
    if (draft.login != Login::ssh || (saved && saved->isForeign())) {
        // Logging in this way again asks at once.
        m_asked.reset();
        // An ask still waiting is dropped, and the texts stay as they were until the draft logs in
        // this way again.
        m_timer->stop();
        return;
    }
    const SSHConfig::Target target = targetOf(draft);
    // Compared with the target last scheduled, so that renders for other reasons do not put the
    // ask off. Each real change restarts the single-shot timer: typing "a", "ab", "abc" within the
    // delay leads to one lookup. That lookup passes only the entry's id, not the target held here.
    if (!m_asked || *m_asked != target) {
        // The first ask waits only for the event loop, never inside the
        // model's own change notification; later ones until typing pauses.
        m_timer->start(m_asked ? lookupDelayMs : 0);
        // Set after the timer is started, as the delay depends on whether there was an earlier
        // ask.
        m_asked = target;
    }
    // Only picks the wording below; the ask above is scheduled either way.
    const bool named = canLookUp(target);

    m_label->setSource(Language::say(QStringLiteral("SSH setup")));
    m_lead->setText(
        // The command is one piece of text, kept in its order in either direction.
        named ? Language::say(
                    QStringLiteral("Logs in as {command} does in a terminal: with your "
                                   "SSH configuration, your agent and your keys."),
                    {{QStringLiteral("command"), isolated(QStringLiteral("ssh ") + target.server)}})
              : Language::say(QStringLiteral("Logs in as ssh does in a terminal: with your SSH "
                                             "configuration, your agent and your keys.")));
    m_prompts->setText(Language::say(
        QStringLiteral("If the server asks for a password or a code, a dialog asks you for it.")));

    const auto found = m_model.loginSources().constFind(m_id);
    // Stays null unless the model has a Route, and this alone decides below between the status
    // line and the details.
    const Route* route = nullptr;
    if (found == m_model.loginSources().cend()) {
        setColour(m_status, Theme::quiet());
        m_status->setText(
            named
                ? Language::say(QStringLiteral("Looking up {server} in your SSH configuration…"),
                                {{QStringLiteral("server"), isolated(target.server)}})
                : Language::say(QStringLiteral(
                      "Once there is a server, this shows what your SSH configuration gives it.")));
    } else if (const auto* failure = std::get_if<SSHConfig::Failure>(&*found)) {
        setColour(m_status, Theme::red());
        m_status->setText(failure->phrase().text());
    } else {
        route = &std::get<Route>(*found);
    }
    m_status->setVisible(!route);
    m_details->setVisible(route != nullptr);
    if (!route)
        return;

    // Worked out again on every render() from the route and the target's server, and not kept.
    const LoginSetup setup = LoginSetup::of(*route, LoginSetup::Context::system(target.server));
    const struct {
        Row row;
        const char* caption;
    } captions[] = {{Row::connectsTo, "Connects to"},     {Row::jumpHost, "Jump host"},
                    {Row::proxyCommand, "Proxy command"}, {Row::keys, "Key files"},
                    {Row::certificates, "Certificates"},  {Row::agent, "Agent"}};
    for (const auto& c : captions)
        caption(c.row)->setText(Language::say(QString::fromLatin1(c.caption)));

    showRow(Row::connectsTo,
            Language::say(QStringLiteral("{user} at {host}, port {port}"),
                          {{QStringLiteral("user"), isolated(route->user)},
                           {QStringLiteral("host"), isolated(route->hostname)},
                           {QStringLiteral("port"), QString::number(route->port)}}));
    showRow(Row::jumpHost, route->proxyJump ? isolated(*route->proxyJump) : QString());
    // A jump host is ssh's own proxy command; only one of them is used.
    showRow(Row::proxyCommand,
            route->proxyCommand && !route->proxyJump ? isolated(*route->proxyCommand) : QString());
    // Having no key files is said outright, so this row stays; an empty certificate list gives an
    // empty text, and its row disappears.
    showRow(Row::keys, setup.keys.isEmpty() ? Language::say(QStringLiteral("none found"))
                                            : fileLines(setup.keys));
    showRow(Row::certificates, fileLines(setup.certificates));
    showRow(Row::agent, agentLine(setup.agent));
}

} // namespace corvane
