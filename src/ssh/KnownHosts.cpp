/*
 * Looks up and records server host keys in a known_hosts file in ssh's format. Reading and writing
 * both turn server and port into one name with hostName() and match it against each line's first
 * field with namesHost(). keys() treats a file it cannot read as holding no keys, while trust()
 * throws instead, because it writes the whole file back from the lines it read.
 */
#include "ssh/KnownHosts.h"

#include "language/Trimmed.h"
#include "platform/FileSystemError.h"
#include "platform/Files.h"
#include "platform/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QStringDecoder>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

// Absent when the file exists but cannot be read as UTF-8 text.
std::optional<QStringList> readLines(const QString& path)
{
    QFile file(path);
    // A missing file counts as an empty one, so the first trust() can create it.
    if (!file.exists())
        return QStringList();
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() converts only when its result is stored in a QString, so this must come before
    // hasError() is asked.
    const QString text = decoder.decode(file.readAll());
    if (decoder.hasError())
        return std::nullopt;
    QStringList lines;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = trimmedSpacesAndTabs(raw);
        if (!line.isEmpty())
            lines.append(line);
    }
    return lines;
}

// A hashed name, as ssh writes with HashKnownHosts: "|1|" base64 salt "|"
// base64 HMAC-SHA1 of the name under the salt.
bool hashedNames(const QString& piece, const QString& host)
{
    // "|1|salt|hash" splits into four parts, the first one empty because of the leading bar.
    const QStringList parts = piece.split(QLatin1Char('|'));
    if (parts.size() != 4 || !parts.at(0).isEmpty() || parts.at(1) != QLatin1String("1"))
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts.at(2).toLatin1());
    const QByteArray hash = QByteArray::fromBase64(parts.at(3).toLatin1());
    return !salt.isEmpty() &&
           QMessageAuthenticationCode::hash(host.toUtf8(), salt, QCryptographicHash::Sha1) == hash;
}

// `host` must come from hostName(), already in lower case. Plain names are compared whole, so a
// wildcard pattern matches nothing but itself.
bool namesHost(const QString& firstPiece, const QString& host)
{
    if (firstPiece.startsWith(QLatin1Char('|')))
        return hashedNames(firstPiece, host);
    return firstPiece.toLower().split(QLatin1Char(','), Qt::SkipEmptyParts).contains(host);
}

} // namespace

QString KnownHosts::defaultFile()
{
    return paths::dataFolder() + QStringLiteral("/known_hosts");
}

// Example.org on port 22 gives "example.org", on port 2222 "[example.org]:2222", so each port has
// its own keys.
QString KnownHosts::hostName(const QString& server, int port)
{
    const QString name = server.toLower();
    if (port == 22)
        return name;
    return QLatin1Char('[') + name + QStringLiteral("]:") + QString::number(port);
}

QList<HostKey> KnownHosts::keys(const QString& server, int port) const
{
    const QString host = hostName(server, port);
    QList<HostKey> found;
    for (const QString& line : readLines(file).value_or(QStringList())) {
        const QStringList pieces = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // A key line needs name, type and blob; anything after those is ignored. Lines starting
        // with "@" carry a marker first, which would shift the fields.
        if (pieces.size() <= 2 || line.startsWith(QLatin1Char('#')) ||
            line.startsWith(QLatin1Char('@')))
            continue;
        if (!namesHost(pieces.at(0), host))
            continue;
        found.append(HostKey{pieces.at(1), pieces.at(2)});
    }
    return found;
}

// The new key replaces every line that names this host, whatever its key type, and goes last.
// Comment lines stay, but blank ones are gone since readLines() drops them.
void KnownHosts::trust(const HostKey& key, const QString& server, int port) const
{
    const QString host = hostName(server, port);
    // Rewriting a file we could not read would drop every line in it.
    const auto lines = readLines(file);
    if (!lines)
        throw FileSystemError(QStringLiteral("Could not read \u201C") + file +
                              QStringLiteral("\u201D as text; it was left as it is."));
    QStringList kept;
    for (const QString& line : *lines) {
        const QStringList pieces = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (!pieces.isEmpty() && namesHost(pieces.at(0), host))
            continue;
        kept.append(line);
    }
    kept.append(host + QLatin1Char(' ') + key.algorithm + QLatin1Char(' ') + key.base64);
    // An existing file keeps its mode through the rewrite; a new one starts as ours alone.
    prepare();
    files::writeAtomically(file, (kept.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}

} // namespace corvane

namespace corvane {

void KnownHosts::makeFolder() const
{
    files::makeFolders(QFileInfo(file).absolutePath(), 0700);
}

void KnownHosts::prepare() const
{
    makeFolder();
    // O_EXCL makes the call fail with EEXIST when the name is taken, so an existing file is
    // neither truncated nor given another mode.
    const int fd = ::open(QFile::encodeName(file).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0)
        ::close(fd);
    else if (errno != EEXIST)
        throw FileSystemError::fromErrno(QStringLiteral("Could not create"), file, errno);
}

bool KnownHosts::isUnreadable() const
{
    const QByteArray native = QFile::encodeName(file);
    struct stat info;
    // lstat sees a dangling link as present, and the open below then reports it as unreadable.
    // Only a name that does not exist counts as fine.
    if (::lstat(native.constData(), &info) != 0)
        return errno != ENOENT;
    // Without O_NONBLOCK, opening a named pipe that has no writer would hang here.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return true;
    // A folder can be opened for reading too, so the type is checked on the open handle.
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    return !regular;
}

} // namespace corvane
