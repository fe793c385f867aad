#pragma once

#include "engine/Entry.h"
#include "ssh/SSHKey.h"

#include <QString>
#include <QUuid>
#include <QWidget>
#include <optional>

class QLabel;

namespace corvane {

class AppModel;
class Button;
class FieldLabel;
class SelectableLine;

// The detail pane's key part: which key the entry's draft holds, pasting a
// new one from the clipboard, and copying the server's authorized-keys line
// for this one tunnel. A new section comes with every new detail view, so
// the "Copied" feedback ends with the entry shown.
class KeySection : public QWidget {
    Q_OBJECT
public:
    KeySection(AppModel& model, const QUuid& id, QWidget* parent = nullptr);

    void render();

    // The draft's remote-port text as the copy reads it: spaces and tabs
    // around it dropped (line breaks kept), an optional sign, 1 to 65535.
    static std::optional<int> remotePort(const QString& text);
    // What the copied line allows for `draft`'s kind; nothing while a field
    // the line names is missing or holds a problem.
    static std::optional<SSHKey::Tunnel> tunnel(const Draft& draft);

    static constexpr int copiedMs = 2000;

    const QUuid& id() const { return m_id; }
    bool copied() const { return m_copied; }
    FieldLabel* label() const { return m_label; }
    QLabel* kind() const { return m_kind; }
    SelectableLine* fingerprint() const { return m_fingerprint; }
    QLabel* missing() const { return m_missing; }
    Button* pasteButton() const { return m_paste; }
    Button* copyButton() const { return m_copy; }
    // What the copied line cannot forbid on this server, when that is known.
    QLabel* serverNote() const { return m_serverNote; }

private:
    // The draft's key, parsed again only when its text changes.
    const std::optional<SSHKey>& key(const QString& text);
    void paste();
    void copy();

    AppModel& m_model;
    QUuid m_id;
    bool m_copied = false;
    QString m_keyText;
    std::optional<SSHKey> m_key;
    bool m_keyRead = false;

    FieldLabel* m_label;
    QLabel* m_kind;
    SelectableLine* m_fingerprint;
    QLabel* m_missing;
    Button* m_paste;
    Button* m_copy;
    QLabel* m_serverNote;
};

} // namespace corvane
