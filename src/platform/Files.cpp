/*
 * Creates folders and writes whole files, turning each failure into a FileSystemError that names
 * the path.
 */
#include "platform/Files.h"

#include "platform/FileSystemError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <sys/stat.h>

namespace corvane::files {

void makeFolders(const QString& path, mode_t mode)
{
    // Made absolute and cleaned first, so the loop can build the path up from the root without
    // meeting "..".
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        current += QLatin1Char('/') + parts.at(i);
        const QByteArray native = QFile::encodeName(current);
        struct stat info;
        if (::stat(native.constData(), &info) == 0) {
            if (!S_ISDIR(info.st_mode))
                throw FileSystemError::fromErrno(QStringLiteral("Could not create the folder"),
                                                 current, ENOTDIR);
            continue;
        }
        // With only /a there, "/a/b/c" gives b 0777 and c `mode`, both less the umask. A folder
        // that already exists keeps its permissions.
        const mode_t wanted = i + 1 == parts.size() ? mode : 0777;
        // EEXIST means something else created the entry after the stat above.
        if (::mkdir(native.constData(), wanted) != 0 && errno != EEXIST)
            throw FileSystemError::fromErrno(QStringLiteral("Could not create the folder"), current,
                                             errno);
    }
}

void writeAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file that commit() renames over the path, so a failure
    // before that leaves the old content in place.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw FileSystemError(QStringLiteral("Could not write \u201C") + path +
                              QStringLiteral("\u201D: ") + file.errorString());
    }
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // Truncates in place, so a failed write can leave the file empty or cut short. The flush
    // brings out errors still hidden by Qt's buffer, such as a full disk.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size() || !file.flush()) {
        throw FileSystemError(QStringLiteral("Could not write \u201C") + path +
                              QStringLiteral("\u201D: ") + file.errorString());
    }
}

} // namespace corvane::files
