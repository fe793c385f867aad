/*
 * Turns a script's command line into a checked command and carries it between two processes as
 * JSON. parse reads the words in one pass, taking the options the verb allows, and afterwards
 * checks the entries and the required options; it answers either a command or the sentence that
 * explains the mistake. request writes the command as an object and fromRequest rebuilds it on the
 * receiving side, so the two have to agree on the member names and on how the key's source is
 * encoded. Ports, names and addresses travel as the text that was typed and are not validated
 * here.
 */
#include "app/ScriptCommand.h"

#include <QJsonArray>
#include <cmath>

namespace corvane {

namespace {

struct VerbWord {
    ScriptCommand::Verb verb;
    const char* word;
};
// Read in both directions: verbOf searches it by word and wordOf by verb. A new verb needs a row
// here, or it can neither be typed nor sent, since wordOf would give an empty text that verbOf
// does not find.
const VerbWord verbWords[] = {
    {ScriptCommand::Verb::list, "list"},        {ScriptCommand::Verb::status, "status"},
    {ScriptCommand::Verb::connect, "connect"},  {ScriptCommand::Verb::disconnect, "disconnect"},
    {ScriptCommand::Verb::wait, "wait"},        {ScriptCommand::Verb::show, "show"},
    {ScriptCommand::Verb::add, "add"},          {ScriptCommand::Verb::remove, "remove"},
    {ScriptCommand::Verb::keyLine, "key-line"},
};

Phrase said(const QString& text)
{
    return Phrase::said(text);
}

// Splits "8080:[fd00::5]:80" at its colons, a bracketed address staying
// whole (brackets kept, as the window takes them); nothing when a bracket
// is left open.
std::optional<QStringList> colonParts(const QString& text)
{
    QStringList parts;
    QString part;
    bool inBrackets = false;
    for (const QChar c : text) {
        if (c == u'[')
            inBrackets = true;
        else if (c == u']')
            inBrackets = false;
        // Colons inside brackets are ordinary characters, so the example above gives "8080",
        // "[fd00::5]" and "80". Empty parts are kept: "8080::80" gives three, the middle one
        // empty, which readSpec then refuses.
        if (c == u':' && !inBrackets) {
            parts.append(part);
            part.clear();
        } else {
            part.append(c);
        }
    }
    if (inBrackets)
        return std::nullopt;
    // The last part has no colon after it to close it. Text without a colon therefore comes back
    // as one part.
    parts.append(part);
    return parts;
}

// "LOCAL:[TARGET:]REMOTE" and its reverse, in the order the user writes
// them: the listening port first.
bool readSpec(const QString& text, QString& first, QString& target, QString& last)
{
    const std::optional<QStringList> parts = colonParts(text);
    // An IPv6 target without brackets fails here: "8080:fd00::5:80" falls into five parts.
    if (!parts || parts->size() < 2 || parts->size() > 3)
        return false;
    for (const QString& part : *parts) {
        if (part.trimmed().isEmpty())
            return false;
    }
    // The results are written after the checks have passed, so a refused text leaves the caller's
    // strings as they were. The parts are handed on untrimmed; trimming served the blank check
    // alone.
    first = parts->first();
    last = parts->last();
    target = parts->size() == 3 ? parts->at(1) : QString();
    return true;
}

} // namespace

// The match is exact and case-sensitive: "list" is a command, "List" is not.
std::optional<ScriptCommand::Verb> ScriptCommand::verbOf(const QString& word)
{
    for (const VerbWord& v : verbWords) {
        if (word == QLatin1String(v.word))
            return v.verb;
    }
    return std::nullopt;
}

QString ScriptCommand::wordOf(Verb verb)
{
    for (const VerbWord& v : verbWords) {
        if (v.verb == verb)
            return QLatin1String(v.word);
    }
    return {};
}

std::variant<ScriptCommand, Phrase> ScriptCommand::parse(const QStringList& arguments)
{
    ScriptCommand c;
    // An empty argument list is treated like an unknown word. The message below uses value(0),
    // which gives an empty text where indexing would read past the end.
    const std::optional<Verb> verb = arguments.isEmpty() ? std::nullopt : verbOf(arguments[0]);
    if (!verb)
        return Phrase::piece(QStringLiteral("{option} is not a command of corvane."),
                             {{QStringLiteral("option"), said(arguments.value(0))}});
    c.verb = *verb;
    const QString command = QStringLiteral("corvane ") + wordOf(c.verb);
    // Builds a usage message that names the command, such as "corvane add", with further arguments
    // after it. It captures local variables by reference, so it must not outlive this call.
    const auto withCommand = [&](const QString& key, std::initializer_list<Phrase::Arg> more = {}) {
        Phrase::Args args{{QStringLiteral("command"), said(command)}};
        args.insert(args.end(), more.begin(), more.end());
        return Phrase::piece(key, args);
    };
    const bool adding = c.verb == Verb::add;

    // Options a command takes, and whether each carries a value.
    QStringList flags;
    QStringList valued;
    // An option is accepted only if the verb's own list has it, so "list --all" is refused
    // although connect knows --all. An option added here also needs its branch in the loop below.
    switch (c.verb) {
    case Verb::list:
    case Verb::status:
        flags = {QStringLiteral("--json")};
        break;
    case Verb::connect:
    case Verb::disconnect:
        flags = {QStringLiteral("--all")};
        break;
    case Verb::wait:
        valued = {QStringLiteral("--timeout")};
        break;
    case Verb::add:
        flags = {QStringLiteral("--new-key")};
        valued = {QStringLiteral("--name"),     QStringLiteral("--server"),
                  QStringLiteral("--ssh-port"), QStringLiteral("--user"),
                  QStringLiteral("--forward"),  QStringLiteral("--reverse"),
                  QStringLiteral("--socks"),    QStringLiteral("--reverse-socks"),
                  QStringLiteral("--listen"),   QStringLiteral("--key-file"),
                  QStringLiteral("--login")};
        break;
    case Verb::show:
    case Verb::remove:
    case Verb::keyLine:
        break;
    }

    // These two collect the options given instead of judging them at once, so the counts can be
    // checked after the loop whatever the order was. Repeats count too: two --forward options make
    // two kinds and are refused, while a repeated --name simply keeps the last value.
    QStringList kinds;
    QStringList keySources;
    bool onlyEntries = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // After "--" everything is an entry, which lets a script name one that starts with a dash:
        // "connect -- -db". A lone "-" is an entry as well.
        if (onlyEntries || !argument.startsWith(u'-') || argument == QLatin1String("-")) {
            c.entries.append(argument);
            continue;
        }
        if (argument == QLatin1String("--")) {
            onlyEntries = true;
            continue;
        }
        // Only the first equals sign separates, so "--name=a=b" gives the value "a=b".
        const qsizetype equals = argument.indexOf(u'=');
        const QString option = equals < 0 ? argument : argument.left(equals);
        if (flags.contains(option)) {
            // A flag carries no value. "--all=1" is refused with the whole argument in the
            // message, so the user sees which part was too much.
            if (equals >= 0)
                return withCommand(QStringLiteral("{option} is not an option of {command}."),
                                   {{QStringLiteral("option"), said(argument)}});
            if (option == QLatin1String("--json"))
                c.json = true;
            else if (option == QLatin1String("--all"))
                c.all = true;
            else if (option == QLatin1String("--new-key"))
                keySources.append(option);
            continue;
        }
        if (!valued.contains(option))
            return withCommand(QStringLiteral("{option} is not an option of {command}."),
                               {{QStringLiteral("option"), said(option)}});
        QString value;
        if (equals >= 0) {
            value = argument.mid(equals + 1);
        } else if (i + 1 < arguments.size()) {
            // The next argument is the value whatever it looks like, even with a leading dash:
            // "--name --server" sets the name to "--server". Advancing i here keeps the loop from
            // reading the value again as an option or entry.
            value = arguments[++i];
        } else {
            return Phrase::piece(QStringLiteral("{option} needs a value."),
                                 {{QStringLiteral("option"), said(option)}});
        }

        if (option == QLatin1String("--timeout")) {
            bool number = false;
            const double seconds = value.toDouble(&number);
            // Fractions and zero are allowed. Infinity and NaN are not, because JSON has no number
            // for them and request has to carry this value.
            if (!number || !std::isfinite(seconds) || seconds < 0)
                return Phrase::piece(QStringLiteral("{value} is not a number of seconds."),
                                     {{QStringLiteral("value"), said(value)}});
            c.timeoutSeconds = seconds;
        } else if (option == QLatin1String("--name")) {
            c.draft.name = value;
        } else if (option == QLatin1String("--server")) {
            c.draft.server = value;
        } else if (option == QLatin1String("--ssh-port")) {
            c.draft.sshPort = value;
        } else if (option == QLatin1String("--user")) {
            c.draft.user = value;
        } else if (option == QLatin1String("--listen")) {
            c.draft.listen = value;
        } else if (option == QLatin1String("--key-file")) {
            keySources.append(option);
            c.key = Key::file;
            // Only the path is stored; parse itself opens no file.
            c.keyFile = value;
        } else if (option == QLatin1String("--login")) {
            if (value != QLatin1String("ssh"))
                return Phrase::piece(QStringLiteral("{option} takes {choices}."),
                                     {{QStringLiteral("option"), said(option)},
                                      {QStringLiteral("choices"), said(QStringLiteral("ssh"))}});
            keySources.append(option);
            c.key = Key::ssh;
        } else {
            // The options that remain are the four tunnel kinds, and the last else below stands
            // for --reverse-socks. A new valued option without a branch above would end up here
            // and be taken for a kind.
            kinds.append(option);
            const bool forward = option == QLatin1String("--forward");
            if (forward || option == QLatin1String("--reverse")) {
                QString first;
                QString target;
                QString last;
                if (!readSpec(value, first, target, last))
                    return Phrase::piece(
                        QStringLiteral("{value} does not have the form {form}."),
                        {{QStringLiteral("value"), said(value)},
                         {QStringLiteral("form"),
                          said(forward ? QStringLiteral("LOCAL:[TARGET:]REMOTE")
                                       : QStringLiteral("REMOTE:[TARGET:]LOCAL"))}});
                // The user writes the listening port first, and which side listens depends on the
                // direction. "--forward 8080:db:5432" gives local port 8080, target db and remote
                // port 5432; "--reverse 8080:db:5432" gives remote port 8080, target db and local
                // port 5432.
                c.draft.direction = forward ? Direction::forward : Direction::reverse;
                c.draft.localPort = forward ? first : last;
                c.draft.remotePort = forward ? last : first;
                c.draft.targetHost = target;
            } else if (option == QLatin1String("--socks")) {
                c.draft.direction = Direction::socks;
                c.draft.localPort = value;
            } else {
                c.draft.direction = Direction::reverseSocks;
                c.draft.remotePort = value;
            }
        }
    }

    const auto needsEntry = [&] {
        return withCommand(QStringLiteral("{command} needs an entry: its name or id."));
    };
    // Entries are counted once all arguments are read, since options may stand before or after
    // them. status takes any number, and none means every entry; show takes at most one.
    switch (c.verb) {
    case Verb::list:
    case Verb::add:
        if (!c.entries.isEmpty())
            return withCommand(QStringLiteral("{command} takes no entries."));
        break;
    case Verb::status:
        break;
    case Verb::connect:
    case Verb::disconnect:
        if (c.all && !c.entries.isEmpty())
            return Phrase::piece(QStringLiteral("Name entries or give --all, not both."));
        // Acting on everything has to be asked for with --all; leaving out the names is not taken
        // to mean it.
        if (!c.all && c.entries.isEmpty())
            return needsEntry();
        break;
    case Verb::wait:
        if (c.entries.isEmpty())
            return needsEntry();
        break;
    case Verb::show:
        if (c.entries.size() > 1)
            return withCommand(QStringLiteral("{command} takes one entry."));
        break;
    case Verb::remove:
    case Verb::keyLine:
        if (c.entries.isEmpty())
            return needsEntry();
        if (c.entries.size() > 1)
            return withCommand(QStringLiteral("{command} takes one entry."));
        break;
    }
    if (adding) {
        for (const char* needed : {"--name", "--server"}) {
            const QString& given =
                QLatin1String(needed) == QLatin1String("--name") ? c.draft.name : c.draft.server;
            // A value of blanks counts as missing, the same as an option that was never given.
            if (given.trimmed().isEmpty())
                return withCommand(QStringLiteral("{command} needs {option}."),
                                   {{QStringLiteral("option"), said(QLatin1String(needed))}});
        }
        if (kinds.size() != 1)
            return Phrase::piece(
                QStringLiteral("Give one of --forward, --reverse, --socks and --reverse-socks."));
        // Giving none is fine: key then keeps its initial value, Key::fresh, so --new-key merely
        // spells out the default.
        if (keySources.size() > 1)
            return Phrase::piece(
                QStringLiteral("Give only one of --key-file, --new-key and --login ssh."));
        // Both a fresh key and one from a file log in by key, so the draft's two-way login follows
        // from the three-way source.
        c.draft.login = c.key == Key::ssh ? Login::ssh : Login::key;
    }
    return c;
}

// keyFile is not part of the request. For --key-file the text of the key has to be in
// draft.privateKey before this is called, as the receiver gets no path to read.
QJsonObject ScriptCommand::request() const
{
    QJsonObject r;
    r.insert(QStringLiteral("command"), wordOf(verb));
    r.insert(QStringLiteral("entries"), QJsonArray::fromStringList(entries));
    r.insert(QStringLiteral("all"), all);
    r.insert(QStringLiteral("json"), json);
    // Left out when no timeout was given, so the receiver can tell "no limit" from a limit of zero
    // seconds.
    if (timeoutSeconds)
        r.insert(QStringLiteral("timeout"), *timeoutSeconds);
    if (verb == Verb::add) {
        QJsonObject d;
        d.insert(QStringLiteral("name"), draft.name);
        d.insert(QStringLiteral("server"), draft.server);
        d.insert(QStringLiteral("sshPort"), draft.sshPort);
        d.insert(QStringLiteral("user"), draft.user);
        d.insert(QStringLiteral("kind"), directionText(draft.direction));
        d.insert(QStringLiteral("localPort"), draft.localPort);
        d.insert(QStringLiteral("remotePort"), draft.remotePort);
        d.insert(QStringLiteral("targetHost"), draft.targetHost);
        d.insert(QStringLiteral("listen"), draft.listen);
        d.insert(QStringLiteral("login"), loginText(draft.login));
        d.insert(QStringLiteral("privateKey"), draft.privateKey);
        // Together with "login" this encodes the key's source: ssh shows in the login, fresh in
        // this flag, and a file is what remains.
        d.insert(QStringLiteral("newKey"), key == Key::fresh);
        r.insert(QStringLiteral("entry"), d);
    }
    return r;
}

std::optional<ScriptCommand> ScriptCommand::fromRequest(const QJsonObject& r)
{
    const std::optional<Verb> verb = verbOf(r.value(QStringLiteral("command")).toString());
    if (!verb)
        return std::nullopt;
    ScriptCommand c;
    c.verb = *verb;
    // One entry that is not a string rejects the whole request, so a command is not carried out on
    // part of its list. A missing list reads as an empty one.
    for (const QJsonValue& v : r.value(QStringLiteral("entries")).toArray()) {
        if (!v.isString())
            return std::nullopt;
        c.entries.append(v.toString());
    }
    c.all = r.value(QStringLiteral("all")).toBool();
    c.json = r.value(QStringLiteral("json")).toBool();
    // A value that is not a number leaves the timeout unset.
    if (r.value(QStringLiteral("timeout")).isDouble())
        c.timeoutSeconds = r.value(QStringLiteral("timeout")).toDouble();
    if (c.verb == Verb::add) {
        const QJsonObject d = r.value(QStringLiteral("entry")).toObject();
        const auto text = [&d](const char* key) { return d.value(QLatin1String(key)).toString(); };
        const std::optional<Direction> direction = directionFromText(text("kind"));
        const std::optional<Login> login = loginFromText(text("login"));
        // An unknown kind or login is refused instead of falling back to a default, which would
        // create a different tunnel from the one asked for. Other missing texts become empty and
        // are left to the draft's own checks.
        if (!direction || !login)
            return std::nullopt;
        c.draft.name = text("name");
        c.draft.server = text("server");
        c.draft.sshPort = text("sshPort");
        c.draft.user = text("user");
        c.draft.direction = *direction;
        c.draft.localPort = text("localPort");
        c.draft.remotePort = text("remotePort");
        c.draft.targetHost = text("targetHost");
        c.draft.listen = text("listen");
        c.draft.login = *login;
        c.draft.privateKey = text("privateKey");
        // The reverse of what request wrote, with login taking precedence over the flag. Key::file
        // means that privateKey already holds the key's text.
        c.key = *login == Login::ssh                         ? Key::ssh
                : d.value(QStringLiteral("newKey")).toBool() ? Key::fresh
                                                             : Key::file;
    }
    return c;
}

} // namespace corvane
