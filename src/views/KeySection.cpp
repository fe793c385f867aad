#include "views/KeySection.h"

#include "app/AppModel.h"
#include "language/Language.h"
#include "views/Button.h"
#include "views/FieldLabel.h"
#include "views/SelectableLine.h"
#include "views/Theme.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>

namespace corvane {

namespace {

QLabel* bodyLabel(const QColor& colour)
{
    auto* label = new QLabel;
    label->setFont(Theme::body());
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return label;
}

} // namespace

KeySection::KeySection(AppModel& model, const QUuid& id, QWidget* parent)
    : QWidget(parent), m_model(model), m_id(id), m_label(new FieldLabel),
      m_kind(bodyLabel(Theme::text())), m_fingerprint(new SelectableLine),
      m_missing(bodyLabel(Theme::red())), m_paste(new Button), m_copy(new Button),
      m_serverNote(bodyLabel(Theme::quiet()))
{
    m_serverNote->setWordWrap(true);
    m_serverNote->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    m_fingerprint->setFont(Theme::mono());
    m_fingerprint->setColour(Theme::quiet());
    m_paste->setLook(Button::Look::outline);
    m_copy->setLook(Button::Look::outline);

    auto* keyLine = new QHBoxLayout;
    keyLine->setSpacing(10);
    keyLine->addWidget(m_kind, 0, Qt::AlignVCenter);
    keyLine->addWidget(m_fingerprint, 0, Qt::AlignVCenter);
    keyLine->addWidget(m_missing, 0, Qt::AlignVCenter);
    keyLine->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addWidget(m_paste, 0, Qt::AlignVCenter);
    buttons->addWidget(m_copy, 0, Qt::AlignVCenter);
    buttons->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(m_label, 0, Qt::AlignLeft);
    layout->addLayout(keyLine);
    layout->addLayout(buttons);
    layout->addWidget(m_serverNote);

    QObject::connect(m_paste, &QAbstractButton::clicked, this, &KeySection::paste);
    QObject::connect(m_copy, &QAbstractButton::clicked, this, &KeySection::copy);
    QObject::connect(&m_model, &AppModel::changed, this, &KeySection::render);
    QObject::connect(Language::notifier(), &LanguageNotifier::changed, this, &KeySection::render);
    render();
}

std::optional<int> KeySection::remotePort(const QString& text)
{
    const std::optional<qint64> value = Draft::port(text);
    if (!value || *value < 1 || *value > 65535)
        return std::nullopt;
    return int(*value);
}

const std::optional<SSHKey>& KeySection::key(const QString& text)
{
    if (m_keyRead && text == m_keyText)
        return m_key;
    m_keyText = text;
    m_keyRead = true;
    try {
        m_key = SSHKey::parse(text);
    } catch (const std::exception&) {
        // Whatever the reason, the section only says that there is no key.
        m_key.reset();
    }
    return m_key;
}

std::optional<SSHKey::Tunnel> KeySection::tunnel(const Draft& draft)
{
    // Only what the line names, so that a problem elsewhere does not hold
    // the copy back: the port at the server's end, a forward tunnel's
    // target and where the server listens.
    Draft parts;
    parts.direction = draft.direction;
    if (usesRemotePort(draft.direction))
        parts.remotePort = draft.remotePort;
    if (draft.direction == Direction::forward)
        parts.targetHost = draft.targetHost;
    if (!listensHere(draft.direction))
        parts.listen = draft.listen;
    const std::optional<Entry> entry = parts.entry(QUuid());
    return entry ? entry->keyTunnel() : std::nullopt;
}

void KeySection::render()
{
    const Draft draft = m_model.draft(m_id);
    const std::optional<SSHKey>& k = key(draft.privateKey);
    const std::optional<SSHKey::Tunnel> line = tunnel(draft);
    const std::optional<Entry> saved = m_model.entry(m_id);
    const bool foreign = saved && saved->isForeign();

    const QString title = Language::say(QStringLiteral("Key"));
    m_label->setSource(title);
    // The fingerprint can take the focus (to select and copy it): a screen
    // reader calls it by the section's title and reads the fingerprint as its text.
    if (m_fingerprint->accessibleName() != title)
        m_fingerprint->setAccessibleName(title);

    m_kind->setVisible(k.has_value());
    m_fingerprint->setVisible(k.has_value());
    m_missing->setVisible(!k);
    if (k) {
        m_kind->setText(k->kind());
        m_fingerprint->setFullText(k->fingerprint());
    } else {
        m_missing->setText(Language::say(QStringLiteral("No key - paste one")));
    }

    m_paste->setText(Language::say(QStringLiteral("Paste key")));
    m_paste->setToolTip(Language::say(
        QStringLiteral("Replaces this entry's private key with the one on the clipboard")));
    m_paste->setEnabled(!foreign);

    m_copy->setText(m_copied ? Language::say(QStringLiteral("Copied"))
                             : Language::say(QStringLiteral("Copy public key")));
    m_copy->setEnabled(k && line && !foreign);
    const bool portMissing = usesRemotePort(draft.direction) && !remotePort(draft.remotePort);
    m_copy->setToolTip(
        line ? Language::say(QStringLiteral(
                   "The line for the server's authorized_keys, limited to this one tunnel"))
        : portMissing
            ? Language::say(
                  QStringLiteral("Set the remote port first - the line limits the key to it."))
            : Language::say(QStringLiteral(
                  "Put the marked fields right first - the line limits the key to them.")));

    // Dropbear ignores the whole usual line; it gets the line it takes, and
    // the user is told what that line cannot forbid.
    const bool dropbear = m_model.activity(m_id).serverIsDropbear();
    m_serverNote->setVisible(dropbear);
    if (dropbear)
        m_serverNote->setText(Language::say(QStringLiteral(
            "This server runs Dropbear, so the line to copy is one Dropbear takes. Dropbear cannot "
            "stop this key from listening on ports at the server (ssh -R).")));
}

void KeySection::paste()
{
    // Plain text only; an empty clipboard gives the empty text, which the
    // model reports as not a key.
    m_model.pasteKey(m_id, QGuiApplication::clipboard()->text());
}

void KeySection::copy()
{
    const Draft draft = m_model.draft(m_id);
    const std::optional<SSHKey>& k = key(draft.privateKey);
    const std::optional<SSHKey::Tunnel> line = tunnel(draft);
    if (!k || !line)
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(m_model.activity(m_id).serverIsDropbear() ? k->dropbearKeysLine(*line)
                                                                 : k->authorizedKeysLine(*line));

    m_copied = true;
    render();
    // Every press waits on its own; the first wait to end brings the caption back.
    QTimer::singleShot(std::chrono::milliseconds(copiedMs), Qt::PreciseTimer, this, [this] {
        m_copied = false;
        render();
    });
}

} // namespace corvane
