/*
 * Works out which key files, certificate files and agent an ssh login would use for a resolved
 * route, and whether each is on disk. `of` takes the certificates first, then the identities, then
 * the agent, because the certificate paths gathered first keep a key's companion from being listed
 * twice. Each file name goes through `expand`, which gives an absolute path or nothing, and
 * `presenceOf` turns that into a presence. Home, user, uid and variables come in through the
 * Context, so for one Context and one state of the disk the answer is the same.
 */
#include "ssh/LoginSetup.h"

#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace corvane {

namespace {

using Presence = LoginSetup::Presence;

// A path that could not be expanded is unknown, which is kept apart from a file known not to
// exist: `of` drops a default key only when it is missing.
Presence presenceOf(const std::optional<QString>& path)
{
    if (!path)
        return Presence::unknown;
    return QFileInfo::exists(*path) ? Presence::found : Presence::missing;
}

} // namespace

LoginSetup::Context LoginSetup::Context::system(const QString& server)
{
    // The panel asks on every redraw; the account does not change while we run.
    static const paths::Account account = paths::account();
    Context c;
    c.home = account.home;
    c.localUser = account.name;
    c.uid = account.uid;
    c.server = server;
    // A variable that is set but empty gives an empty string, not nothing, so `expand` goes on
    // with it and fails only when the variable is not set at all.
    c.variable = [](const QString& name) -> std::optional<QString> {
        const QByteArray key = name.toLocal8Bit();
        if (!qEnvironmentVariableIsSet(key.constData()))
            return std::nullopt;
        return qEnvironmentVariable(key.constData());
    };
    return c;
}

bool LoginSetup::isDefaultKey(const QString& named)
{
    static const QSet<QString> defaults{
        QStringLiteral("~/.ssh/id_rsa"),        QStringLiteral("~/.ssh/id_ecdsa"),
        QStringLiteral("~/.ssh/id_ecdsa_sk"),   QStringLiteral("~/.ssh/id_ed25519"),
        QStringLiteral("~/.ssh/id_ed25519_sk"), QStringLiteral("~/.ssh/id_xmss"),
        QStringLiteral("~/.ssh/id_dsa")};
    // Compares the name before expansion, so the same file written as an absolute path does not
    // count as a default and is still listed when it is missing.
    return defaults.contains(named);
}

std::optional<QString> LoginSetup::expand(const QString& path, const Route& route,
                                          const Context& context)
{
    // "~" first, then the tokens and variables, as ssh does.
    QString text = path;
    if (text == QLatin1String("~") || text.startsWith(QLatin1String("~/")))
        text = context.home + text.mid(1);
    else if (text.startsWith(QLatin1Char('~')))
        return std::nullopt;

    QString out;
    // Values put in for variables and tokens go straight to `out` and are not scanned again, so a
    // "%" inside a variable's value stays as it is.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('$') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('{')) {
            const qsizetype end = text.indexOf(QLatin1Char('}'), i + 2);
            if (end < 0 || !context.variable)
                return std::nullopt;
            // For "${KEYS}/a" at i = 0, `end` is 6 and the name is the 4 characters from index 2,
            // "KEYS". Setting i to `end` then lets the loop step on to "/".
            const std::optional<QString> value = context.variable(text.mid(i + 2, end - i - 2));
            if (!value)
                return std::nullopt;
            out += *value;
            i = end;
            continue;
        }
        if (c != QLatin1Char('%')) {
            out += c;
            continue;
        }
        // Steps to the token's letter. A "%" at the very end has none, so the whole path is given
        // up.
        if (++i == text.size())
            return std::nullopt;
        switch (text.at(i).unicode()) {
        case '%':
            out += QLatin1Char('%');
            break;
        case 'd':
            out += context.home;
            break;
        case 'u':
            out += context.localUser;
            break;
        case 'i':
            out += QString::number(context.uid);
            break;
        case 'h':
            out += route.hostname;
            break;
        case 'k':
            out += route.hostKeyName();
            break;
        case 'n':
            out += context.server;
            break;
        case 'p':
            out += QString::number(route.port);
            break;
        case 'r':
            out += route.user;
            break;
        case 'j':
            out += route.proxyJump.value_or(QString());
            break;
        default:
            return std::nullopt;
        }
    }
    // ssh reads a relative path from wherever it was started.
    if (!QDir::isAbsolutePath(out))
        return std::nullopt;
    return out;
}

LoginSetup LoginSetup::of(const Route& route, const Context& context)
{
    LoginSetup setup;
    // Expanded and cleaned, so that two spellings of one path compare equal. A certificate whose
    // name cannot be expanded is listed but has no path to add here.
    QSet<QString> certificatePaths;
    for (const QString& named : route.certificateFiles) {
        const std::optional<QString> path = expand(named, route, context);
        setup.certificates.append({named, presenceOf(path)});
        if (path)
            certificatePaths.insert(QDir::cleanPath(*path));
    }
    for (const QString& named : route.identityFiles) {
        const std::optional<QString> path = expand(named, route, context);
        const Presence presence = presenceOf(path);
        // ssh -G names its defaults whether they exist or not, so a missing one says nothing about
        // the user's setup. A default with unknown presence stays.
        if (presence == Presence::missing && isDefaultKey(named))
            continue;
        setup.keys.append({named, presence});
        if (presence != Presence::found)
            continue;
        // `path` has a value here, because only an expanded path can be found. For "~/.ssh/id_rsa"
        // this looks for "id_rsa-cert.pub" beside it, and skips it when the configuration already
        // named that file.
        const QString certificate = *path + QStringLiteral("-cert.pub");
        if (QFileInfo::exists(certificate) &&
            !certificatePaths.contains(QDir::cleanPath(certificate))) {
            setup.certificates.append({named + QStringLiteral("-cert.pub"), Presence::found});
            certificatePaths.insert(QDir::cleanPath(certificate));
        }
    }

    // ssh -G prints "identityagent none", which the route keeps as nothing.
    bool off = false;
    for (const QStringView line : QStringView(route.resolved).split(QLatin1Char('\n'))) {
        if (line.trimmed().compare(QLatin1String("identityagent none"), Qt::CaseInsensitive) == 0)
            off = true;
    }
    Agent& agent = setup.agent;
    const QString named = route.identityAgent;
    if (off) {
        // Returns with the socket and variable empty, before the environment is looked at.
        agent.from = Agent::From::off;
        agent.presence = Presence::unknown;
        return setup;
    }
    if (named.isEmpty() || named == QLatin1String("SSH_AUTH_SOCK") ||
        named.startsWith(QLatin1Char('$'))) {
        agent.from = Agent::From::variable;
        agent.variable = QStringLiteral("SSH_AUTH_SOCK");
        // "${AGENT}" has 8 characters, so the name is the 5 from index 2. "$AGENT" only loses its
        // first character. An empty name or plain SSH_AUTH_SOCK keeps the default set above.
        if (named.startsWith(QLatin1String("${")) && named.endsWith(QLatin1Char('}')))
            agent.variable = named.mid(2, named.size() - 3);
        else if (named.startsWith(QLatin1Char('$')))
            agent.variable = named.mid(1);
        const std::optional<QString> value =
            context.variable ? context.variable(agent.variable) : std::nullopt;
        agent.socket = value.value_or(QString());
    } else {
        agent.from = Agent::From::configuration;
        agent.socket = named;
    }
    // The socket is empty only when the variable is unset or empty, which counts as missing. A
    // relative path depends on where ssh is started, so it is unknown.
    agent.presence = agent.socket.isEmpty() ? Presence::missing
                                            : presenceOf(QDir::isAbsolutePath(agent.socket)
                                                             ? std::optional<QString>(agent.socket)
                                                             : std::nullopt);
    return setup;
}

} // namespace corvane
