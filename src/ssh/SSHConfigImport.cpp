/*
 * Reads the hosts and forwardings in a user's ssh configuration so that they can be imported.
 * `aliases` walks the file and its includes only to collect host names; what each name resolves to
 * is left to `ssh -G`, whose answer `forwards` and `gatewayPorts` pick apart. `readBlocking` joins
 * the two, running ssh once for each alias, and `read` does that on a pool thread and passes the
 * answer back through a Relay. A host that ssh refuses keeps its failure and does not stop the
 * others.
 */
#include "ssh/SSHConfigImport.h"

#include "platform/process/ChildProcess.h"
#include "platform/process/Command.h"
#include "platform/process/Relay.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <glob.h>
#include <pwd.h>
#include <vector>

namespace corvane {

namespace {

const QString kSsh = QStringLiteral("/usr/bin/ssh");

bool isSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// A configuration line's keyword (lower case) and arguments, split as ssh
// splits them: "Keyword value", "Keyword=value", quotes that group, a
// backslash before a quote, a backslash or a space, and "#" ending the
// arguments. Absent for blank lines, comments and lines ssh would refuse.
struct ConfigLine {
    QString keyword;
    QStringList arguments;
};

std::optional<ConfigLine> configLine(QString text)
{
    while (!text.isEmpty() && (isSpace(text.back()) || text.back() == u'\f'))
        text.chop(1);
    qsizetype i = 0;
    while (i < text.size() && isSpace(text.at(i)))
        ++i;
    const qsizetype start = i;
    // The keyword also ends at a quote or "=", so Host"web" and Host=web need no space.
    while (i < text.size() && !isSpace(text.at(i)) && text.at(i) != u'"' && text.at(i) != u'=')
        ++i;
    ConfigLine line;
    line.keyword = text.mid(start, i - start).toLower();
    if (line.keyword.isEmpty() || line.keyword.startsWith(u'#'))
        return std::nullopt;
    while (i < text.size() && isSpace(text.at(i)))
        ++i;
    if (i < text.size() && text.at(i) == u'=') {
        // Takes one "=" only; a second one becomes part of the first argument.
        ++i;
        while (i < text.size() && isSpace(text.at(i)))
            ++i;
    }
    while (i < text.size()) {
        if (text.at(i) == u' ' || text.at(i) == u'\t') {
            ++i;
            continue;
        }
        // Tested only where a word starts, so "web#1" is one argument while "web #1" ends after
        // "web".
        if (text.at(i) == u'#')
            break;
        QString word;
        QChar quote;
        for (; i < text.size(); ++i) {
            const QChar c = text.at(i);
            // Null at the end of the text, so a final backslash is kept as an ordinary character.
            const QChar next = i + 1 < text.size() ? text.at(i + 1) : QChar();
            // A backslash before a space escapes it only outside quotes. Inside them the space is
            // already literal, and the backslash stays.
            if (c == u'\\' && (next == u'\'' || next == u'"' || next == u'\\' ||
                               (quote.isNull() && next == u' '))) {
                word.append(next);
                ++i;
            } else if (quote.isNull() && (c == u' ' || c == u'\t')) {
                break;
            } else if (quote.isNull() && (c == u'"' || c == u'\'')) {
                // Quotes group without ending the word: a"b c"d becomes the single argument ab cd.
                // The other kind of quote inside is an ordinary character.
                quote = c;
            } else if (!quote.isNull() && c == quote) {
                quote = QChar();
            } else {
                word.append(c);
            }
        }
        // A quote left open refuses the whole line, including arguments already read.
        if (!quote.isNull())
            return std::nullopt;
        line.arguments.append(word);
    }
    if (line.arguments.isEmpty())
        return std::nullopt;
    return line;
}

// A Host pattern that names one host: no wildcard, not negated.
bool isAlias(const QString& pattern)
{
    return !pattern.isEmpty() && !pattern.startsWith(u'!') && !pattern.contains(u'*') &&
           !pattern.contains(u'?');
}

// The reentrant lookup: this runs on a worker thread.
QString userHome(const QString& user)
{
    // The strings in `entry` point into this buffer, so the folder is decoded into a QString
    // before the function returns. An unknown user gives zero with `found` still null, and comes
    // back as an empty path, as does an entry too large for the buffer.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwnam_r(QFile::encodeName(user).constData(), &entry, buffer.data(), buffer.size(),
                     &found) != 0 ||
        !found || !found->pw_dir)
        return {};
    return QFile::decodeName(found->pw_dir);
}

// A folder's path as the literal start of a glob pattern.
QString globEscaped(const QString& path)
{
    // "/home/a[1]" becomes "/home/a\[1\]", so the brackets match themselves and not a set of
    // characters.
    QString escaped;
    for (QChar c : path) {
        if (c == u'*' || c == u'?' || c == u'[' || c == u']' || c == u'\\')
            escaped.append(u'\\');
        escaped.append(c);
    }
    return escaped;
}

// Reads one file and whatever it includes, depth first as ssh does, each
// file once: a cycle is ssh's to report.
class AliasWalk {
public:
    explicit AliasWalk(QString home) : m_home(std::move(home)) {}

    void walk(const QString& path, int depth)
    {
        if (depth > SSHConfigImport::includeDepth)
            return;
        const QFileInfo info(path);
        // The canonical path resolves symbolic links, so a file reached under two names is read
        // once. It is empty when the file does not exist.
        const QString canonical = info.canonicalFilePath();
        if (!info.isFile() || canonical.isEmpty() || m_visited.contains(canonical))
            return;
        // Marked before its lines are read, so a file that includes itself stops at the nested
        // call.
        m_visited.insert(canonical);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (qsizetype n = 0; n < lines.size(); ++n) {
            const std::optional<ConfigLine> line = configLine(QString::fromUtf8(lines.at(n)));
            if (!line)
                continue;
            if (line->keyword == QLatin1String("host")) {
                for (const QString& pattern : line->arguments) {
                    if (!isAlias(pattern) || m_names.contains(pattern))
                        continue;
                    // Shared by all files of the walk: the first place that names an alias is the
                    // one recorded, and later ones are ignored.
                    m_names.insert(pattern);
                    // Stores the path as it was reached, not the canonical one, and counts lines
                    // from 1.
                    aliases.append({pattern, path, int(n + 1)});
                }
            } else if (line->keyword == QLatin1String("include")) {
                // Whether the surrounding Host or Match applies is ssh's
                // question; any host an included file names may be one.
                for (const QString& argument : line->arguments) {
                    // Included files are walked at the point of the Include, so their aliases come
                    // before those further down this file.
                    for (const QString& included : SSHConfigImport::includedFiles(argument, m_home))
                        walk(included, depth + 1);
                }
            }
        }
    }

    QList<SSHConfigImport::Alias> aliases;

private:
    QString m_home;
    QSet<QString> m_visited;
    QSet<QString> m_names;
};

// "[host]:port", "port" or a socket's path, as ssh -G prints an end. A
// port that cannot be read is 0, which no entry takes.
SSHForward::End forwardEnd(const QString& text)
{
    SSHForward::End end;
    const auto port = [](const QString& digits) {
        bool ok = false;
        const int value = digits.toInt(&ok);
        // toInt accepts a sign, so "+80" is turned away here and gives 0.
        return ok && !digits.startsWith(u'+') && !digits.startsWith(u'-') ? value : 0;
    };
    if (text.startsWith(u'[')) {
        // The last "]:" divides, past any colons in the address: "[::1]:8080" has it at index 4,
        // giving host "::1" and port 8080. Without one, the end is returned as it was constructed.
        const qsizetype close = text.lastIndexOf(QStringLiteral("]:"));
        if (close > 0) {
            end.host = text.mid(1, close - 1);
            end.port = port(text.mid(close + 2));
        }
        return end;
    }
    // Digits alone are a port with no host; other text without a leading bracket is taken as a
    // socket's path.
    if (!text.isEmpty() &&
        std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        end.port = port(text);
        return end;
    }
    end.path = text;
    return end;
}

struct PrintedLine {
    QString key;
    QString value;
};

QList<PrintedLine> printedLines(const QString& resolved)
{
    QList<PrintedLine> lines;
    for (const QString& raw : resolved.split(u'\n', Qt::SkipEmptyParts)) {
        const QString line = raw.trimmed();
        const qsizetype space = line.indexOf(u' ');
        // The line is trimmed, so only those with both a keyword and a value are kept.
        if (space > 0)
            lines.append({line.left(space).toLower(), line.mid(space + 1)});
    }
    return lines;
}

QString configName(const QString& key)
{
    if (key == QLatin1String("localforward"))
        return QStringLiteral("LocalForward");
    if (key == QLatin1String("remoteforward"))
        return QStringLiteral("RemoteForward");
    return QStringLiteral("DynamicForward");
}

} // namespace

QString SSHConfigImport::homeOf(const Source& source)
{
    return source.home.isEmpty() ? QDir::homePath() : source.home;
}

QString SSHConfigImport::fileOf(const Source& source)
{
    // This is the file the alias walk starts from. `readBlocking` gives ssh `source.file` itself,
    // so an absent one leaves ssh to its usual files.
    return source.file.value_or(homeOf(source) + QStringLiteral("/.ssh/config"));
}

QStringList SSHConfigImport::includedFiles(const QString& argument, const QString& home)
{
    QString pattern;
    if (argument.startsWith(u'~')) {
        const qsizetype slash = argument.indexOf(u'/');
        const QString user = argument.mid(1, slash < 0 ? -1 : slash - 1);
        const QString folder = user.isEmpty() ? home : userHome(user);
        if (folder.isEmpty())
            return {};
        pattern = globEscaped(folder) + (slash < 0 ? QString() : argument.mid(slash));
    } else if (!argument.startsWith(u'/')) {
        // A relative Include is looked up under ~/.ssh. Only the folder is escaped, so the
        // argument's own wildcards still match.
        pattern = globEscaped(home) + QStringLiteral("/.ssh/") + argument;
    } else {
        pattern = argument;
    }
    glob_t found{};
    // Sorted below by bytes, as ssh (which leaves the collation at C) has them.
    if (::glob(QFile::encodeName(pattern).constData(), GLOB_NOSORT, nullptr, &found) != 0) {
        ::globfree(&found);
        // A pattern that matches nothing also ends here, so an Include without files is no error.
        return {};
    }
    // The names are copied, since globfree releases those glob returned. They stay bytes until
    // sorted, because decoded text could order differently.
    QList<QByteArray> paths;
    for (size_t i = 0; i < found.gl_pathc; ++i)
        paths.append(QByteArray(found.gl_pathv[i]));
    ::globfree(&found);
    std::sort(paths.begin(), paths.end());
    QStringList files;
    for (const QByteArray& path : paths)
        files.append(QFile::decodeName(path));
    return files;
}

QList<SSHConfigImport::Alias> SSHConfigImport::aliases(const Source& source)
{
    AliasWalk walk(homeOf(source));
    walk.walk(fileOf(source), 0);
    return walk.aliases;
}

QList<SSHForward> SSHConfigImport::forwards(const QString& resolved)
{
    const QList<PrintedLine> lines = printedLines(resolved);
    // ssh -G also prints a LocalForward to a socket as a DynamicForward of
    // the same listening end; that line is no proxy of the user's.
    QStringList ghosts;
    // A full pass of its own, so that a ghost is recognised whether its dynamicforward line comes
    // before or after the localforward one.
    for (const PrintedLine& line : lines) {
        if (line.key != QLatin1String("localforward"))
            continue;
        const qsizetype space = line.value.indexOf(u' ');
        if (space > 0 && forwardEnd(line.value.mid(space + 1)).isSocket())
            ghosts.append(line.value.left(space));
    }

    QList<SSHForward> found;
    for (const PrintedLine& line : lines) {
        SSHForward forward;
        // Made for each printed line, whatever its keyword; the ones that are no forwarding are
        // dropped by the last branch.
        forward.line = configName(line.key) + u' ' + line.value;
        if (line.key == QLatin1String("dynamicforward")) {
            // Takes off one ghost per match, so a further DynamicForward with the same listening
            // end is kept as the user's own.
            if (ghosts.removeOne(line.value))
                continue;
            forward.direction = Direction::socks;
            forward.listen = forwardEnd(line.value);
        } else if (line.key == QLatin1String("localforward") ||
                   line.key == QLatin1String("remoteforward")) {
            const qsizetype space = line.value.indexOf(u' ');
            const bool local = line.key == QLatin1String("localforward");
            forward.listen = forwardEnd(line.value.left(space));
            // Without a space there is no target, and an empty text gives an end with an empty
            // path.
            forward.target = forwardEnd(space < 0 ? QString() : line.value.mid(space + 1));
            forward.direction = local ? Direction::forward : Direction::reverse;
            // A RemoteForward without a target is a SOCKS proxy at the server.
            if (!local && forward.target->host == QLatin1String("socks") &&
                forward.target->port == 0) {
                // "remoteforward 1080 [socks]:0" arrives here with host "socks" and port 0. That
                // is a marker and not an address, so the target is cleared.
                forward.target.reset();
                forward.direction = Direction::reverseSocks;
            }
        } else {
            continue;
        }
        found.append(forward);
    }
    return found;
}

bool SSHConfigImport::gatewayPorts(const QString& resolved)
{
    const QList<PrintedLine> lines = printedLines(resolved);
    return std::any_of(lines.cbegin(), lines.cend(), [](const PrintedLine& line) {
        // Only "yes" counts; "clientspecified", "no" or an absent line gives false.
        return line.key == QLatin1String("gatewayports") &&
               line.value.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
    });
}

// Blocks for one ssh run after another, so the time grows with the number of aliases; `read` calls
// it on a worker thread. The hosts come back in the order the aliases were found.
QList<SSHConfigImport::Host> SSHConfigImport::readBlocking(const Source& source)
{
    ChildProcess::Environment environment = ChildProcess::environment();
    environment.insert(QStringLiteral("HOME"), homeOf(source));
    QList<Host> hosts;
    for (const Alias& alias : aliases(source)) {
        Host host;
        host.alias = alias;
        // Only the name is given: port and user are left out, so the configuration's own values
        // apply.
        const Command::Result result = Command::runBlocking(
            kSsh, SSHConfig::lookupArguments({alias.name, {}, {}}, source.file), environment);
        const SSHConfig::Resolved resolved =
            SSHConfig::decide(result.status, result.output, result.errors);
        if (const auto* failure = std::get_if<SSHConfig::Failure>(&resolved)) {
            host.failure = *failure;
        } else {
            const QString& text = std::get<Route>(resolved).resolved;
            host.forwards = forwards(text);
            host.gatewayPorts = gatewayPorts(text);
        }
        hosts.append(host);
    }
    return hosts;
}

void SSHConfigImport::read(const Source& source, QObject* context,
                           std::function<void(QList<Host>)> done)
{
    // The relay is made a child of the context, and Qt requires parent and child to live in the
    // same thread.
    Q_ASSERT_X(context && QThread::currentThread() == context->thread(), "SSHConfigImport::read",
               "call on the context's thread");
    // A child of the context, so the answer is dropped once the context is gone.
    auto* relay = new Relay(context);
    // The job owns copies of what it needs, since it may outlive the caller's arguments. The
    // address is taken here, on the calling thread, and the worker posts through it without
    // touching the relay.
    QThreadPool::globalInstance()->start(
        [source, done = std::move(done), relay, address = relay->address()] {
            QList<Host> hosts = readBlocking(source);
            address.post([relay, done, hosts = std::move(hosts)] {
                // Only queues the deletion, so the relay still exists while `done` runs.
                relay->deleteLater();
                done(hosts);
            });
        });
}

} // namespace corvane
