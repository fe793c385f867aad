/*
 * Asks `ssh -G` how the machine's configuration resolves a server, and turns the answer into a
 * Route, a login configuration or a proxy command. Both the blocking and the asynchronous lookup
 * build their arguments with `lookupArguments` and hand the result to `decide`, which calls
 * `parse` and falls back to a failure text. The Route keeps ssh's whole answer, and `loginConfig`
 * filters that text rather than the parsed fields. The only shared state is the table of running
 * lookups, which joins askers with equal arguments.
 */
#include "ssh/SSHConfig.h"

#include "language/Trimmed.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/Command.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>

namespace corvane {

namespace {

const QString kSsh = QStringLiteral("/usr/bin/ssh");

bool isNone(const QString& value)
{
    return value.toLower() == QLatin1String("none");
}

// Wants an optional sign and then at least one ASCII digit, so "", "+" and " 22" are refused. It
// runs before toInt, which by itself would let surrounding spaces through.
bool isSignedDecimal(const QString& text)
{
    qsizetype i = 0;
    if (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-')))
        i = 1;
    if (i == text.size())
        return false;
    for (; i < text.size(); ++i) {
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9'))
            return false;
    }
    return true;
}

} // namespace

Phrase SSHConfig::Failure::phrase() const
{
    return Phrase::piece(
        QStringLiteral("This machine's ssh configuration could not be read: {said}"),
        {{QStringLiteral("said"), Phrase::said(m_said)}});
}

// A server "web" with port 2222 and user "admin" gives -G -p 2222 -l admin -- web. The list also
// serves as the key for joining running lookups, so the same question must give the same list.
QStringList SSHConfig::lookupArguments(const Target& target, const std::optional<QString>& file)
{
    QStringList args{QStringLiteral("-G")};
    if (file)
        args << QStringLiteral("-F") << *file;
    if (target.port)
        args << QStringLiteral("-p") << QString::number(*target.port);
    if (!target.user.isEmpty())
        args << QStringLiteral("-l") << target.user;
    // Without "--" a server name starting with "-" would be read as an option.
    args << QStringLiteral("--") << target.server;
    return args;
}

// A zero status is not enough: output that `parse` refuses also ends as a Failure, with whatever
// ssh wrote to its error output, or else the status.
SSHConfig::Resolved SSHConfig::decide(int status, const QString& output, const QString& errors)
{
    if (status == 0) {
        if (auto route = parse(output))
            return *route;
    }
    // ssh ends its own error lines with CR LF; the CR is no part of the text we show.
    QStringList lines;
    for (QString line : errors.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!line.isEmpty())
            lines.append(line);
    }
    // Searches from the end, as the last line usually says why ssh gave up, and passes over
    // notices about the pseudo-terminal.
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        if (!it->startsWith(QLatin1String("Pseudo-terminal")))
            return Failure(*it);
    }
    return Failure(QStringLiteral("ssh -G ended with ") + QString::number(status));
}

SSHConfig::Resolved SSHConfig::resolveBlocking(const Target& target,
                                               const std::optional<QString>& file)
{
    const Command::Result result =
        Command::runBlocking(kSsh, lookupArguments(target, file), ChildProcess::environment());
    return decide(result.status, result.output, result.errors);
}

namespace {

// Lookups running now, by their arguments, with everyone waiting for them:
// a burst of launches to one server asks ssh once. Main thread only.
struct Waiter {
    // Becomes null when the object is destroyed, so its callback is then skipped.
    QPointer<QObject> context;
    std::function<void(SSHConfig::Resolved)> done;
};
QHash<QStringList, QList<Waiter>>& lookupsInFlight()
{
    static QHash<QStringList, QList<Waiter>> lookups;
    return lookups;
}

} // namespace

void SSHConfig::resolve(const Target& target, const std::optional<QString>& file, QObject* context,
                        std::function<void(Resolved)> done)
{
    const QStringList arguments = lookupArguments(target, file);
    QHash<QStringList, QList<Waiter>>& lookups = lookupsInFlight();
    // Must be read before the append below, since operator[] creates the entry and the lookup
    // would then look as if it were already running.
    const bool running = lookups.contains(arguments);
    lookups[arguments].append({QPointer<QObject>(context), std::move(done)});
    if (running)
        return;
    // The answer outlives any one asker, so it comes back to the application.
    Command::run(kSsh, arguments, ChildProcess::environment(), std::nullopt,
                 QCoreApplication::instance() ? QCoreApplication::instance() : context,
                 [arguments](Command::Result result) {
                     const Resolved resolved = decide(result.status, result.output, result.errors);
                     // The entry is taken out before any callback runs, so a callback that asks
                     // the same question again starts a new lookup instead of joining a list
                     // already being answered.
                     const QList<Waiter> waiting = lookupsInFlight().take(arguments);
                     for (const Waiter& w : waiting) {
                         // Checked at each turn, because an earlier callback may have destroyed a
                         // later waiter's context.
                         if (w.context && w.done)
                             w.done(resolved);
                     }
                 });
}

namespace {

// Options ssh -G lists once per value.
bool isListed(const QString& key)
{
    return key == QLatin1String("identityfile") || key == QLatin1String("certificatefile");
}

// ssh -G prints a value as it is; a path with a space must be quoted to be
// read back as one word.
QString configValue(const QString& key, const QString& value)
{
    static const QStringList paths{
        QStringLiteral("identityfile"),        QStringLiteral("certificatefile"),
        QStringLiteral("identityagent"),       QStringLiteral("pkcs11provider"),
        QStringLiteral("securitykeyprovider"), QStringLiteral("xauthlocation"),
        QStringLiteral("revokedhostkeys"),     QStringLiteral("hostkeyalias")};
    // Values without a space pass unchanged, backslashes included. Other options stay unquoted
    // even with spaces, since there a space can separate several arguments.
    if (!paths.contains(key) || !value.contains(QLatin1Char(' ')))
        return value;
    QString escaped = value;
    // Backslashes come first; the other way round, those added before the quotes would be doubled
    // too. The value a "b becomes "a \"b".
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

} // namespace

QString SSHConfig::loginConfig(const Route& route)
{
    // Written in lower case, to match the keys as they are compared below.
    static const QStringList left{QStringLiteral("host"),
                                  QStringLiteral("localforward"),
                                  QStringLiteral("remoteforward"),
                                  QStringLiteral("dynamicforward"),
                                  QStringLiteral("clearallforwardings"),
                                  QStringLiteral("remotecommand"),
                                  QStringLiteral("localcommand"),
                                  QStringLiteral("permitlocalcommand"),
                                  QStringLiteral("requesttty"),
                                  QStringLiteral("sessiontype"),
                                  QStringLiteral("stdinnull"),
                                  QStringLiteral("forkafterauthentication"),
                                  QStringLiteral("controlmaster"),
                                  QStringLiteral("controlpath"),
                                  QStringLiteral("controlpersist"),
                                  QStringLiteral("tunnel"),
                                  QStringLiteral("tunneldevice"),
                                  QStringLiteral("proxyjump"),
                                  QStringLiteral("proxycommand"),
                                  QStringLiteral("loglevel"),
                                  QStringLiteral("logverbose"),
                                  QStringLiteral("knownhostscommand"),
                                  QStringLiteral("escapechar"),
                                  QStringLiteral("syslogfacility")};
    QStringList lines;
    for (const QString& raw : route.resolved.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString line = raw.trimmed();
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        // The line is trimmed, so this skips lines that have a keyword but no value.
        if (space <= 0)
            continue;
        const QString key = line.left(space).toLower();
        if (left.contains(key))
            continue;
        lines.append(key + QLatin1Char(' ') + configValue(key, line.mid(space + 1)));
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Reads "keyword value" lines into a Route. Hostname, user and port must all be there and the port
// must be a decimal that fits an int; otherwise there is no route at all. The other options may be
// absent and leave their fields empty.
std::optional<Route> SSHConfig::parse(const QString& text)
{
    QMap<QString, QString> values;
    QMap<QString, QStringList> listed;
    for (const QString& raw : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        qsizetype start = 0;
        while (start < raw.size() && raw.at(start) == QLatin1Char(' '))
            ++start;
        const qsizetype space = raw.indexOf(QLatin1Char(' '), start);
        if (space < 0)
            continue;
        const QString key = raw.mid(start, space - start).toLower();
        // Everything after the first space is the value, with its own spaces kept: "identityfile
        // ~/.ssh/my key" gives "~/.ssh/my key".
        const QString value = raw.mid(space + 1);
        if (key.isEmpty() || value.isEmpty())
            continue;
        if (isListed(key))
            listed[key].append(value);
        // The first value of a keyword stands, as in ssh's own rule. Only the listed options,
        // gathered above, keep each value in order.
        if (values.contains(key))
            continue;
        values.insert(key, value);
    }
    const QString hostname = QStringLiteral("hostname");
    const QString user = QStringLiteral("user");
    const QString port = QStringLiteral("port");
    if (!values.contains(hostname) || !values.contains(user) || !values.contains(port))
        return std::nullopt;
    if (!isSignedDecimal(values.value(port)))
        return std::nullopt;
    bool ok = false;
    const int portNumber = values.value(port).toInt(&ok);
    if (!ok)
        return std::nullopt;

    Route route;
    route.hostname = values.value(hostname);
    route.user = values.value(user);
    route.port = portNumber;
    // Pairs each keyword with the field it fills. "none" leaves the optional without a value, so
    // `proxyCommand` can tell a jump or a command from a direct connection.
    for (const auto& [key, field] :
         {std::pair{QStringLiteral("proxyjump"), &route.proxyJump},
          std::pair{QStringLiteral("proxycommand"), &route.proxyCommand}}) {
        if (values.contains(key) && !isNone(values.value(key)))
            *field = values.value(key);
    }
    route.identityFiles = listed.value(QStringLiteral("identityfile"));
    route.certificateFiles = listed.value(QStringLiteral("certificatefile"));
    // "none" leaves these strings empty, the same as an absent option. `LoginSetup::of` therefore
    // looks in `resolved` to tell an agent that is switched off from one not configured.
    for (const auto& [key, field] :
         {std::pair{QStringLiteral("identityagent"), &route.identityAgent},
          std::pair{QStringLiteral("hostkeyalias"), &route.hostKeyAlias}}) {
        if (values.contains(key) && !isNone(values.value(key)))
            *field = values.value(key);
    }
    // An absent option gives an empty string, which splits into an empty list.
    route.userKnownHostsFiles = values.value(QStringLiteral("userknownhostsfile"))
                                    .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    route.resolved = text;
    return route;
}

SSHConfig::Destination SSHConfig::destination(const QString& text)
{
    QString rest = text;
    if (rest.startsWith(QLatin1String("ssh://")))
        rest = rest.mid(6);
    Destination d;
    // The last "@" divides, so a user name may hold one itself: "a@b@web" is user "a@b" on "web".
    const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        d.user = rest.left(at);
        rest = rest.mid(at + 1);
    }
    const qsizetype close = rest.indexOf(QLatin1Char(']'));
    if (rest.startsWith(QLatin1Char('[')) && close >= 0) {
        d.host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (after.startsWith(QLatin1Char(':')))
            d.port = after.mid(1);
        return d;
    }
    const QStringList parts = rest.split(QLatin1Char(':'));
    // Exactly one colon means host and port. A bare IPv6 address such as "::1" splits into more
    // parts and is kept whole as the host.
    if (parts.size() == 2) {
        d.host = parts.at(0);
        d.port = parts.at(1);
    } else {
        d.host = rest;
    }
    return d;
}

QString SSHConfig::commandQuote(const QString& word)
{
    QString quoted = word;
    // Inside single quotes the shell has no escape, so each quote closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString SSHConfig::fullQuote(const QString& word)
{
    QString doubled = word;
    // ssh expands "%" tokens in a ProxyCommand before the shell sees it, so "a%h" has to be
    // written as "a%%h" to arrive unchanged.
    doubled.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return commandQuote(doubled);
}

// Builds the command line ssh runs to reach the server, with `hop` as the program and the real
// command as its arguments. A jump route wins over a proxy command. Nothing comes back when the
// route has neither, or when the last jump host is blank.
std::optional<QString> SSHConfig::proxyCommand(const Route& route, const QString& hop,
                                               const std::optional<QString>& file)
{
    if (route.proxyJump) {
        QStringList pieces;
        for (const QString& piece : route.proxyJump->split(QLatin1Char(','), Qt::SkipEmptyParts))
            pieces.append(trimmedSpacesAndTabs(piece));
        if (pieces.isEmpty() || pieces.last().isEmpty())
            return std::nullopt;

        // BatchMode keeps this inner ssh from asking for passwords. A connection that goes silent
        // is dropped after about 6 seconds (2 unanswered probes, 3 seconds apart), and connecting
        // may take 10.
        QStringList words{kSsh,
                          QStringLiteral("-o"),
                          QStringLiteral("BatchMode=yes"),
                          QStringLiteral("-o"),
                          QStringLiteral("ServerAliveInterval=3"),
                          QStringLiteral("-o"),
                          QStringLiteral("ServerAliveCountMax=2"),
                          QStringLiteral("-o"),
                          QStringLiteral("ConnectTimeout=10")};
        if (file)
            words << QStringLiteral("-F") << *file;
        // The last jump host is the one this ssh logs in to, and those before it are its own
        // jumps: "a,b,c" gives -J a,b with c as the destination.
        if (pieces.size() > 1)
            words << QStringLiteral("-J")
                  << pieces.mid(0, pieces.size() - 1).join(QLatin1Char(','));
        const Destination last = destination(pieces.last());
        if (last.user)
            words << QStringLiteral("-l") << *last.user;
        if (last.port)
            words << QStringLiteral("-p") << *last.port;
        // Quoted before -W is added, because "%h" and "%p" there must remain tokens for the outer
        // ssh to fill in with the server's host and port.
        for (QString& word : words)
            word = fullQuote(word);
        // The brackets keep an IPv6 address apart from the port, and "--" keeps the host from
        // being read as an option.
        words << QStringLiteral("-W") << QStringLiteral("'[%h]:%p'") << QStringLiteral("--")
              << fullQuote(last.host);
        words.prepend(fullQuote(hop));
        return words.join(QLatin1Char(' '));
    }
    if (route.proxyCommand) {
        // The user's command keeps its "%" tokens for ssh to expand, and goes to the shell as one
        // word. The hop is a literal path, so its "%" is doubled.
        return fullQuote(hop) + QStringLiteral(" /bin/sh -c ") + commandQuote(*route.proxyCommand);
    }
    return std::nullopt;
}

} // namespace corvane
