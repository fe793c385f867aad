#pragma once

#include "platform/LoginItem.h"

#include <QString>
#include <optional>

namespace corvane {

// The login item of a freedesktop session: a desktop entry in the user's
// autostart folder whose Exec starts the program.
class XdgAutostart : public LoginItem {
public:
    XdgAutostart(QString file, QString program);

    // $XDG_CONFIG_HOME/autostart/corvane.desktop, the config home defaulting to ~/.config.
    static QString defaultFile();

    const QString& file() const { return m_file; }
    const QString& program() const { return m_program; }

    bool isRegistered() const override;
    // Writes the entry atomically. Throws FileSystemError.
    void registerProgram() override;
    // Removes the entry. Throws FileSystemError.
    void unregisterProgram() override;

    // The whole desktop entry that starts `program`.
    static QString desktopEntry(const QString& program);
    // The Exec value: the path quoted and escaped so that any path survives.
    static QString execValue(const QString& program);
    // The program an entry's text starts: the first argument of its Exec;
    // absent without one, or when the entry is hidden or switched off.
    static std::optional<QString> programOf(const QString& text);

private:
    QString m_file;
    QString m_program;
};

} // namespace corvane
