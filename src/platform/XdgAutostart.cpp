/*
 * Writes, reads back and removes a desktop entry, so that a session starts the program at login.
 * The path passes through two layers: execValue() quotes it and then applies the key file's
 * escapes, and programOf() undoes these in the opposite order. isRegistered() compares the program
 * read back with m_program, so both directions have to stay exact inverses. The object holds only
 * the two paths; the file itself is the state and is read afresh on each check.
 */
#include "platform/XdgAutostart.h"

#include "platform/FileSystemError.h"
#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cerrno>
#include <cstdio>

namespace corvane {

namespace {

// Characters that the Desktop Entry rules escape inside a quoted argument.
bool escapedInQuotes(QChar c)
{
    return c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
           c == QLatin1Char('\\');
}

// The string-value escapes of the key file, which apply before the quoting.
QString escapeString(const QString& text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        // Doubling the backslash keeps the ones added by the quoting step apart from those added
        // here. Line breaks turn into letters, because programOf() splits the file at every real
        // one.
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    return out;
}

QString unescapeString(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (c != QLatin1Char('\\') || i + 1 == text.size()) {
            out += c;
            continue;
        }
        // Both characters of a pair are consumed together, so an escaped backslash followed by n
        // gives a backslash and an n, not a line break. An unknown pair is kept whole.
        const QChar next = text.at(++i);
        if (next == QLatin1Char('s'))
            out += QLatin1Char(' ');
        else if (next == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (next == QLatin1Char('t'))
            out += QLatin1Char('\t');
        else if (next == QLatin1Char('r'))
            out += QLatin1Char('\r');
        else if (next == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        else
            out += QLatin1Char('\\') + QString(next);
    }
    return out;
}

// Takes the first word of a command line and ignores what follows it. An unquoted word ends at a
// space and keeps its backslashes; a quoted one ends at the closing quote and may be empty. Blank
// text or an open quote gives nothing.
std::optional<QString> firstArgument(const QString& command)
{
    qsizetype i = 0;
    while (i < command.size() && command.at(i) == QLatin1Char(' '))
        ++i;
    if (i == command.size())
        return std::nullopt;
    QString arg;
    if (command.at(i) != QLatin1Char('"')) {
        while (i < command.size() && command.at(i) != QLatin1Char(' '))
            arg += command.at(i++);
        return arg;
    }
    for (++i; i < command.size(); ++i) {
        const QChar c = command.at(i);
        if (c == QLatin1Char('"'))
            return arg;
        if (c == QLatin1Char('\\') && i + 1 < command.size() && escapedInQuotes(command.at(i + 1)))
            arg += command.at(++i);
        else
            arg += c;
    }
    return std::nullopt; // no closing quote
}

} // namespace

XdgAutostart::XdgAutostart(QString file, QString program)
    : m_file(std::move(file)), m_program(std::move(program))
{
}

QString XdgAutostart::defaultFile()
{
    // A relative XDG path is to be ignored, as if unset.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(base) + QStringLiteral("/autostart/corvane.desktop");
}

// For the path /opt/50%/a$b the quoting gives "/opt/50%/a\$b", the percent step "/opt/50%%/a\$b",
// and the string escapes "/opt/50%%/a\\$b". A backslash in the path ends up as four.
QString XdgAutostart::execValue(const QString& program)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : program) {
        if (escapedInQuotes(c))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    // A single percent sign starts a field code in Exec, so a literal one has to be doubled.
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return escapeString(quoted);
}

QString XdgAutostart::desktopEntry(const QString& program)
{
    const QStringList lines{
        QStringLiteral("[Desktop Entry]"),
        QStringLiteral("Type=Application"),
        QStringLiteral("Name=Corvane"),
        QStringLiteral("Comment=Keeps SSH port forwardings up"),
        QStringLiteral("Exec=") + execValue(program),
        QStringLiteral("Terminal=false"),
        QStringLiteral("X-GNOME-Autostart-enabled=true"),
    };
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

std::optional<QString> XdgAutostart::programOf(const QString& text)
{
    bool inEntry = false;
    std::optional<QString> exec;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Any other group header switches this off again, so an Exec in a later group, such as
            // a desktop action, is not mistaken for the main one.
            inEntry = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inEntry || equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = unescapeString(line.mid(equals + 1).trimmed());
        // Either switch ends the search at once, whether it stands before or after Exec.
        if (key == QStringLiteral("Hidden") && value == QStringLiteral("true"))
            return std::nullopt;
        if (key == QStringLiteral("X-GNOME-Autostart-enabled") && value == QStringLiteral("false"))
            return std::nullopt;
        // If the key is repeated, the last one counts.
        if (key == QStringLiteral("Exec"))
            exec = value;
    }
    if (!exec)
        return std::nullopt;
    QString command = *exec;
    command.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return firstArgument(command);
}

bool XdgAutostart::isRegistered() const
{
    QFile file(m_file);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // An absent result never equals m_program, and the paths are compared as plain text, so an
    // entry that starts a copy elsewhere counts as not registered.
    return programOf(QString::fromUtf8(file.readAll())) == m_program;
}

void XdgAutostart::registerProgram()
{
    // The folder may not exist yet in a new account. The whole entry is rewritten, which also
    // turns a hidden or switched-off one back on.
    files::makeFolders(QFileInfo(m_file).absolutePath());
    files::writeAtomically(m_file, desktopEntry(m_program).toUtf8());
}

void XdgAutostart::unregisterProgram()
{
    const QByteArray native = QFile::encodeName(m_file);
    // An entry that is already gone is the wanted outcome, not an error.
    if (::remove(native.constData()) != 0 && errno != ENOENT)
        throw FileSystemError::fromErrno(QStringLiteral("Could not remove"), m_file, errno);
}

} // namespace corvane
