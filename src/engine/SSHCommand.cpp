/*
 * Builds the argument list for one tunnel's ssh from its entry, resolved route and file paths.
 * arguments() puts the login-dependent options first, then the shared ones, the proxy, the
 * forwarding and finally the server. File paths pass through the quoting helpers, because ssh
 * parses an option's value again after it has received it as a single argument.
 */
#include "engine/SSHCommand.h"

#include <algorithm>

namespace corvane::SSHCommand {

namespace {

// ssh splits an option's value into words as its configuration files are
// read: a path with a space, quote, backslash or "#" in it must be quoted.
QString configWord(const QString& text)
{
    static const QString special = QStringLiteral(" \t\"'\\#%");
    // Empty text is quoted as well, since it would otherwise vanish as a word.
    const bool plain = !text.isEmpty() && std::none_of(text.cbegin(), text.cend(),
                                                       [](QChar c) { return special.contains(c); });
    if (plain)
        return text;
    QString escaped = text;
    // Backslashes go first; the other way round, those added before quotes would be doubled too.
    // The text a"b c becomes "a\"b c".
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// For the options whose values ssh also expands "%" tokens in.
QString expandedPath(const QString& path)
{
    QString doubled = path;
    // A literal percent sign must reach ssh doubled, or it would start a token: /x/50% is passed
    // as "/x/50%%", with the quotes.
    doubled.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return configWord(doubled);
}

} // namespace

QString hostKeyAlias(const Entry& entry)
{
    const QString server = entry.server.toLower();
    // This is the form known-hosts files use for other ports: server DB on port 2222 gives
    // [db]:2222.
    if (entry.sshPort && *entry.sshPort != 22)
        return QLatin1Char('[') + server + QStringLiteral("]:") + QString::number(*entry.sshPort);
    return server;
}

QStringList arguments(const Inputs& in)
{
    // A missing port is written as 0, so the entry should be complete before it gets here.
    const auto port = [](std::optional<int> p) { return QString::number(p.value_or(0)); };
    const bool own = in.entry.login == Login::ssh;
    // The -v flag is needed by SSHOutput, which learns of authentication, listeners and channels
    // from ssh's debug lines.
    QStringList args{QStringLiteral("-F"),
                     own ? in.loginConfig : QStringLiteral("/dev/null"),
                     QStringLiteral("-N"),
                     QStringLiteral("-T"),
                     QStringLiteral("-v"),
                     QStringLiteral("-p"),
                     QString::number(in.route.port),
                     QStringLiteral("-l"),
                     in.route.user};
    // The resolved address is given here, while the last argument remains the entry's server name.
    // Options on the command line win over those in the configuration file.
    QStringList options{QStringLiteral("HostName=") + in.route.hostname};
    if (own) {
        // New host keys go to our file, the first; the user's are only read.
        QString files = expandedPath(in.knownHosts);
        for (const QString& file : in.route.userKnownHostsFiles)
            files += QLatin1Char(' ') + expandedPath(file);
        options << QStringLiteral("UserKnownHostsFile=") + files;
    } else {
        // BatchMode keeps ssh from prompting, and IdentitiesOnly limits it to the identity named
        // here even if the agent offers more.
        options << QStringLiteral("HostKeyAlias=") + hostKeyAlias(in.entry)
                << QStringLiteral("BatchMode=yes") << QStringLiteral("IdentitiesOnly=yes")
                << QStringLiteral("IdentityAgent=") + expandedPath(in.agent)
                << QStringLiteral("IdentityFile=") + expandedPath(in.identity)
                << QStringLiteral("PreferredAuthentications=publickey")
                << QStringLiteral("UserKnownHostsFile=") + expandedPath(in.knownHosts)
                << QStringLiteral("GlobalKnownHostsFile=/dev/null");
    }
    // With an interval of 3 and a count of 2, a silent server is given up after about six seconds.
    // ExitOnForwardFailure ends ssh when the forwarding cannot be set up, instead of leaving a
    // connection without a tunnel. The Control options keep this ssh from sharing another's
    // connection, so the tunnel lives and dies with this process.
    options << QStringList{
        // The command's first word is the one not expanded.
        QStringLiteral("KnownHostsCommand=") + configWord(in.hostKeyScript) +
            QStringLiteral(" %t %K"),
        QStringLiteral("StrictHostKeyChecking=") +
            (in.known ? QStringLiteral("yes") : QStringLiteral("accept-new")),
        QStringLiteral("UpdateHostKeys=no"),
        QStringLiteral("CheckHostIP=no"),
        QStringLiteral("HashKnownHosts=no"),
        QStringLiteral("ExitOnForwardFailure=yes"),
        QStringLiteral("ServerAliveInterval=3"),
        QStringLiteral("ServerAliveCountMax=2"),
        QStringLiteral("TCPKeepAlive=no"),
        QStringLiteral("ConnectTimeout=10"),
        QStringLiteral("ForwardAgent=no"),
        QStringLiteral("ForwardX11=no"),
        QStringLiteral("ControlMaster=no"),
        QStringLiteral("ControlPath=none"),
    };
    for (const QString& option : options)
        args << QStringLiteral("-o") << option;
    // Passed without quoting, because ssh takes the whole value as a command line; quotes around
    // it would make it one word.
    if (in.proxy)
        args << QStringLiteral("-o") << QStringLiteral("ProxyCommand=") + *in.proxy;
    const Entry& e = in.entry;
    // Where the listening end binds: this computer's loopback is 127.0.0.1,
    // the server's is whatever "localhost" is there; "*" is every address.
    const auto bind = [&](const QString& loopback) {
        if (e.listen.isEmpty())
            return loopback;
        return e.listensEverywhere() ? QStringLiteral("*") : Entry::bracketed(e.listen);
    };
    // Brackets keep the colons of an IPv6 address apart from those between the fields: ::1 becomes
    // [::1].
    const QString target = Entry::bracketed(e.target());
    switch (e.direction) {
    case Direction::forward:
        args << QStringLiteral("-L")
             << bind(QStringLiteral("127.0.0.1")) + u':' + port(e.localPort) + u':' + target +
                    u':' + port(e.remotePort);
        break;
    case Direction::reverse:
        args << QStringLiteral("-R")
             << bind(QStringLiteral("localhost")) + u':' + port(e.remotePort) + u':' + target +
                    u':' + port(e.localPort);
        break;
    case Direction::socks:
        args << QStringLiteral("-D")
             << bind(QStringLiteral("127.0.0.1")) + u':' + port(e.localPort);
        break;
    case Direction::reverseSocks:
        // An -R without a target makes ssh serve SOCKS on the server's port.
        args << QStringLiteral("-R")
             << bind(QStringLiteral("localhost")) + u':' + port(e.remotePort);
        break;
    }
    // The double dash ends the options, so the server cannot be read as one.
    args << QStringLiteral("--") << in.entry.server;
    return args;
}

} // namespace corvane::SSHCommand
