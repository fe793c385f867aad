#pragma once

#include "engine/Entry.h"
#include "language/Phrase.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

namespace corvane {

// One command a script gives the running program (`corvane connect db`),
// as read from the command line and as carried to the running copy in a
// request. A plain value.
struct ScriptCommand {
    enum class Verb { list, status, connect, disconnect, wait, show, add, remove, keyLine };
    // Where an added entry's key comes from.
    enum class Key { fresh, file, ssh };

    Verb verb = Verb::list;
    // As the user named them: names or ids.
    QStringList entries;
    bool all = false;
    bool json = false;
    std::optional<double> timeoutSeconds;
    // add: the entry as the window's fields would hold it, checked by the
    // running copy as the window checks it.
    Draft draft;
    Key key = Key::fresh;
    // The path given to --key-file; the client reads it and puts the text
    // into the draft before sending.
    QString keyFile;

    friend bool operator==(const ScriptCommand&, const ScriptCommand&) = default;

    // The word that starts a command, or nothing for anything else.
    static std::optional<Verb> verbOf(const QString& word);
    static QString wordOf(Verb verb);

    // `arguments` start with the command word. A usage mistake answers the
    // sentence that explains it.
    static std::variant<ScriptCommand, Phrase> parse(const QStringList& arguments);

    QJsonObject request() const;
    // Absent for a request this version does not understand.
    static std::optional<ScriptCommand> fromRequest(const QJsonObject& request);
};

} // namespace corvane
