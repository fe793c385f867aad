/*
 * Keeps the store's key in a file as one line of Base64. read() opens the path once, checks and
 * reads through that descriptor, and then decodes the text. create() insists on making a new file
 * and removes it again if the key cannot be written completely. Problems are thrown as Failure,
 * while a missing file is simply an absent key.
 */
#include "store/StoreKeyFile.h"

#include "platform/Files.h"
#include "platform/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

Phrase withFile(const QString& key, const QString& path)
{
    return Phrase::piece(key, {{QStringLiteral("file"), Phrase::said(path)}});
}

} // namespace

QString StoreKeyFile::defaultPath()
{
    return paths::configFolder() + QStringLiteral("/store.key");
}

std::optional<SymmetricKey> StoreKeyFile::read(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_CLOEXEC keeps the
    // descriptor out of programs started later.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0 && errno == ENOENT)
        return std::nullopt;
    if (fd < 0)
        throw Failure(
            Phrase::piece(QStringLiteral("Corvane cannot read its key file {file}: {error}"),
                          {{QStringLiteral("file"), Phrase::said(path)},
                           {QStringLiteral("error"),
                            Phrase::said(QString::fromLocal8Bit(std::strerror(errno)))}}));
    struct stat info;
    // Asked of the open descriptor, so the owner and mode checked below belong to the very file
    // that is read, even if the path changes meanwhile. Mode 0640 masked with 0077 leaves 0040 and
    // is refused; 0600 leaves 0.
    const bool stated = ::fstat(fd, &info) == 0;
    QByteArray text;
    // A file from create() has 45 bytes: 44 Base64 characters for 32 bytes, and a newline. A
    // regular file of 4096 bytes or more is not read, so its text stays empty and yields no key.
    if (stated && S_ISREG(info.st_mode) && info.st_size < 4096) {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, n);
        std::memset(buffer, 0, sizeof buffer);
    }
    ::close(fd);
    // Anyone else who could read it could open every entry; anyone who
    // could write it could make us seal entries under their key.
    if (!stated || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 0077) != 0)
        throw Failure(withFile(
            QStringLiteral("Corvane will not use the key file {file}: it must be a file of yours "
                           "that nobody else can read or change (chmod 600)."),
            path));
    const std::optional<SymmetricKey> key =
        SymmetricKey::fromBytes(QByteArray::fromBase64(text.trimmed()));
    text.fill('\0');
    if (!key)
        throw Failure(
            withFile(QStringLiteral("The key file {file} holds no key Corvane can use."), path));
    return key;
}

void StoreKeyFile::create(const QString& path, const SymmetricKey& key)
{
    try {
        files::makeFolders(QFileInfo(path).absolutePath(), 0700);
    } catch (const std::exception& error) {
        throw Failure(Phrase::of(error));
    }
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL makes the check and the creation one step, so two runs cannot both create the file.
    // The mode is given at creation, so there is no moment with wider access.
    const int fd =
        ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST)
        throw Failure(withFile(
            QStringLiteral("The key file {file} exists already; Corvane never replaces it, as "
                           "the entries are sealed under it."),
            path));
    if (fd < 0)
        throw Failure(
            Phrase::piece(QStringLiteral("Corvane cannot create the key file {file}: {error}"),
                          {{QStringLiteral("file"), Phrase::said(path)},
                           {QStringLiteral("error"),
                            Phrase::said(QString::fromLocal8Bit(std::strerror(errno)))}}));
    QByteArray text = key.bytes().toBase64() + '\n';
    const bool written =
        ::write(fd, text.constData(), size_t(text.size())) == text.size() && ::fsync(fd) == 0;
    text.fill('\0');
    ::close(fd);
    // A short write or a failed fsync() both count as failure. The partial file has to go, or the
    // next create() would stop at EEXIST.
    if (!written) {
        ::unlink(native.constData());
        throw Failure(withFile(QStringLiteral("Corvane cannot create the key file {file}."), path));
    }
}

} // namespace corvane
