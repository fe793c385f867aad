/*
 * Loads and saves named JSON records, each through its own SealedFile. The class's templates
 * convert the records, while loadJson() and saveJson() deal with the files. Both share m_stuck: a
 * load that can neither decode a file nor move it away notes the name there, and a save consults
 * it before writing. A record should therefore be loaded before it is saved.
 */
#include "store/Store.h"

#include "platform/FileSystemError.h"
#include "platform/Paths.h"
#include "platform/Diagnostics.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <stdexcept>

namespace corvane {

Store::Store(QString directory, SymmetricKey key)
    : m_directory(std::move(directory)), m_key(std::move(key))
{
}

QString Store::defaultDirectory()
{
    return paths::dataFolder();
}

QString Store::fileOf(const QString& name) const
{
    return QDir(m_directory).filePath(name + QStringLiteral(".sealed"));
}

void Store::loadJson(const QString& name, const std::function<bool(const QJsonValue&)>& decode)
{
    const SealedFile file(fileOf(name));
    // No file is the normal state before the first save: decode is not called, load() returns the
    // fallback, and an old mark is cleared.
    if (!QFileInfo::exists(file.url)) {
        m_stuck.remove(name);
        return;
    }

    // Stays false when the file cannot be read or opened, when its content is not a JSON array or
    // object, and when decode() rejects the value. Each of these leads to setting the file aside.
    bool decoded = false;
    try {
        const QByteArray plain = file.read(m_key);
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(plain, &error);
        if (error.error == QJsonParseError::NoError && document.isArray())
            decoded = decode(document.array());
        else if (error.error == QJsonParseError::NoError && document.isObject())
            decoded = decode(document.object());
    } catch (const SealedFile::Failure&) {
    } catch (const FileSystemError&) {
    }
    if (decoded) {
        m_stuck.remove(name);
        return;
    }

    // Kept for the user under a new name; if even that fails the file stays
    // where it is, and saving over it is refused while it is there.
    try {
        m_setAside.append(file.setAside(QDateTime::currentDateTime()));
        m_stuck.remove(name);
    } catch (const FileSystemError& error) {
        Diagnostics::log(QStringLiteral("could not set aside an unreadable file: ") +
                         error.text());
        m_stuck.insert(name);
    }
}

void Store::saveJson(const QString& name, const QJsonValue& json)
{
    QJsonDocument document;
    if (json.isArray())
        document.setArray(json.toArray());
    else if (json.isObject())
        document.setObject(json.toObject());
    else
        throw std::invalid_argument("Only a JSON object or array can be stored.");
    const QString path = fileOf(name);
    if (m_stuck.contains(name)) {
        // exists() follows links and calls a dangling one absent, so a link is looked for
        // separately.
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            throw FileSystemError(QStringLiteral("\u201C") + path +
                                  QStringLiteral("\u201D could neither be read nor moved aside, so "
                                                 "Corvane will not save over it. Move it "
                                                 "elsewhere and start Corvane again."));
        // The file has gone since the load, so nothing can be overwritten any more.
        m_stuck.remove(name);
    }
    // QJsonObject keeps its keys sorted, so compact output is also key-sorted.
    SealedFile(path).write(document.toJson(QJsonDocument::Compact), m_key);
}

} // namespace corvane
