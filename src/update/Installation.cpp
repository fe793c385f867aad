#include "update/Installation.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

const QString versionsName = QStringLiteral("versions");
const QString currentName = QStringLiteral("current");
const QString stagingPrefix = QStringLiteral("staging-");

// A folder of this user's that nobody else may write to.
std::optional<QString> ownFolderProblem(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return path % QStringLiteral(" cannot be read: ") % QString::fromLocal8Bit(std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return path % QStringLiteral(" is not a folder");
    if (st.st_uid != ::geteuid())
        return path % QStringLiteral(" belongs to another user");
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return path % QStringLiteral(" can be written by others");
    if (::access(QFile::encodeName(path).constData(), W_OK) != 0)
        return path % QStringLiteral(" is not writable");
    return std::nullopt;
}

// Links are removed as names; QDir does not follow them inside either.
void removeTree(const QString& path)
{
    if (QFileInfo(path).isSymLink() || !QFileInfo(path).isDir())
        QFile::remove(path);
    else
        QDir(path).removeRecursively();
}

QString randomSuffix()
{
    return QString::number(QRandomGenerator::system()->generate64(), 36);
}

} // namespace

bool Installation::isSafeVersionName(const QString& version)
{
    if (version.isEmpty() || version.size() > 64 || version.startsWith(u'.'))
        return false;
    for (QChar c : version) {
        const bool ok = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') ||
                        (c >= u'A' && c <= u'Z') || c == u'.' || c == u'-' || c == u'+' || c == u'_';
        if (!ok)
            return false;
    }
    return true;
}

std::variant<Installation, QString> Installation::find(const QString& executable)
{
    char* real = ::realpath(QFile::encodeName(executable).constData(), nullptr);
    if (!real)
        return QStringLiteral("the program's own path cannot be resolved");
    const QString program = QFile::decodeName(real);
    std::free(real);

    // <root>/versions/<version>/bin/corvane
    const QString binFolder = QFileInfo(program).path();
    const QString versionFolder = QFileInfo(binFolder).path();
    const QString versions = QFileInfo(versionFolder).path();
    const QString root = QFileInfo(versions).path();
    const QString version = QFileInfo(versionFolder).fileName();
    if (QFileInfo(binFolder).fileName() != QLatin1String("bin") ||
        QFileInfo(versions).fileName() != versionsName || !isSafeVersionName(version))
        return program % QStringLiteral(" is not inside a per-user installation "
                                        "(<folder>/versions/<version>/bin)");
    for (const QString& folder : {root, versions}) {
        if (const std::optional<QString> problem = ownFolderProblem(folder))
            return *problem;
    }
    const QFileInfo current(root % u'/' % currentName);
    if (!current.isSymLink())
        return current.filePath() % QStringLiteral(" is not a link");
    return Installation(root, version);
}

QString Installation::currentProgram() const
{
    return m_root % u'/' % currentName % u'/' % QLatin1String(programPath);
}

QString Installation::programIn(const QString& versionTree)
{
    return versionTree % u'/' % QLatin1String(programPath);
}

QString Installation::makeStaging() const
{
    QByteArray pattern = QFile::encodeName(m_root % u'/' % stagingPrefix) + "XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return {};
    return QFile::decodeName(pattern);
}

void Installation::removeStaleStaging() const
{
    const QStringList stale = QDir(m_root).entryList({stagingPrefix + u'*'},
                                                     QDir::Dirs | QDir::NoSymLinks | QDir::Hidden);
    for (const QString& name : stale)
        removeTree(m_root % u'/' % name);
}

std::optional<QString> Installation::install(const QString& tree, const QString& version) const
{
    if (!isSafeVersionName(version))
        return QStringLiteral("the version name cannot be a folder name");
    const QString versions = m_root % u'/' % versionsName;
    const QString target = versions % u'/' % version;
    const QString previous = QFileInfo(m_root % u'/' % currentName).symLinkTarget();
    const QString previousName = QFileInfo(previous).fileName();

    // A folder of this version from an earlier attempt is replaced, unless
    // it is the one that starts now.
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
        if (previousName == version)
            return QStringLiteral("version %1 is already the current one").arg(version);
        removeTree(target);
    }
    if (std::rename(QFile::encodeName(tree).constData(), QFile::encodeName(target).constData()) != 0)
        return QStringLiteral("moving the new version into place failed: ") %
               QString::fromLocal8Bit(std::strerror(errno));

    // A new link renamed over the old one: `current` always names a whole
    // version, never none.
    const QString link = m_root % u'/' % currentName % QStringLiteral(".new-") % randomSuffix();
    const QByteArray relative = QFile::encodeName(versionsName % u'/' % version);
    if (::symlink(relative.constData(), QFile::encodeName(link).constData()) != 0 ||
        std::rename(QFile::encodeName(link).constData(),
                    QFile::encodeName(m_root % u'/' % currentName).constData()) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(link);
        removeTree(target);
        return QStringLiteral("switching to the new version failed: ") % reason;
    }

    const QStringList all = QDir(versions).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden |
                                                     QDir::System);
    for (const QString& name : all) {
        if (name != version && name != previousName)
            removeTree(versions % u'/' % name);
    }
    return std::nullopt;
}

} // namespace corvane
