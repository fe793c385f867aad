/*
 * Decides whether the running program sits in a per-user tree this process may update, and swaps
 * versions in that tree. find() derives the root from the program's real path, checks ownership
 * and modes from the outermost folder inwards, and only then yields an Installation. install()
 * moves a prepared tree under versions/, has pointCurrentAt() switch the link, and clears older
 * versions last, so a failure before the switch leaves the old version starting. Which version is
 * current is read from the disk each time, not kept in the object.
 */
#include "update/Installation.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

const QString versionsName = QStringLiteral("versions");
const QString currentName = QStringLiteral("current");
const QString stagingPrefix = QStringLiteral("staging-");

// Mode 0755 passes; 0775 and 0757 do not.
bool canBeWrittenByOthers(const struct stat& st)
{
    // A link's own mode means nothing; what it leads to is checked where it lies.
    return !S_ISLNK(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH));
}

// Takes its reason from errno, so call it straight after the failing call, before another one can
// change it.
QString readProblem(const QString& path)
{
    return path % QStringLiteral(" cannot be read: ") %
           QString::fromLocal8Bit(std::strerror(errno));
}

// An entry nobody but this user can change. Above the home, root's folders
// are accepted too, and root's sticky ones like /tmp: there nobody else can
// rename what is ours.
std::optional<QString> entryProblem(const QString& path, const struct stat& st, bool rootMayOwn)
{
    // Root's ownership counts only where the caller allows it, and so does the sticky exception
    // built on it: /tmp with mode 1777 passes if it is root's, but not if it is this user's.
    const bool root = rootMayOwn && st.st_uid == 0;
    if (st.st_uid != ::geteuid() && !root)
        return path % QStringLiteral(" belongs to another user");
    if (canBeWrittenByOthers(st) && !(root && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)))
        return path % QStringLiteral(" can be written by group or others");
    return std::nullopt;
}

// A folder of this user's that nobody else may write to and this process may.
std::optional<QString> ownFolderProblem(const QString& path)
{
    // lstat does not follow links, so a link standing in for the folder is refused as not a
    // folder.
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return readProblem(path);
    if (!S_ISDIR(st.st_mode))
        return path % QStringLiteral(" is not a folder");
    if (std::optional<QString> problem = entryProblem(path, st, false))
        return problem;
    // The mode checks above do not tell whether the owner's own write bit is missing or the file
    // system is mounted read-only.
    if (::access(QFile::encodeName(path).constData(), W_OK) != 0)
        return path % QStringLiteral(" is not writable");
    return std::nullopt;
}

// The folders holding the installation, from / down to its root's parent:
// whoever can rename one of them can put another tree in the installation's
// place. Inside the home every one must be the user's alone.
std::optional<QString> holdersProblem(const QString& root)
{
    // The root comes from a resolved path, so the home must be resolved as well; with a link in
    // it, the prefix comparison below would miss.
    char* real = ::realpath(QFile::encodeName(QDir::homePath()).constData(), nullptr);
    const QString home = real ? QFile::decodeName(real) : QDir::cleanPath(QDir::homePath());
    std::free(real);
    QStringList holders;
    // For a root of /home/u/apps/corvane this collects /, /home, /home/u and /home/u/apps,
    // outermost first. Both "/" and "." are their own parents, so without the break the loop would
    // never end.
    for (QString folder = QFileInfo(root).path();; folder = QFileInfo(folder).path()) {
        holders.prepend(folder);
        if (folder == QLatin1String("/") || folder == QLatin1String("."))
            break;
    }
    for (const QString& folder : holders) {
        // The added slash keeps /home/u2 from counting as inside /home/u. A home of "/" is left
        // out, since otherwise every folder of root's would be refused.
        const bool inHome =
            home != QLatin1String("/") && (folder == home || folder.startsWith(home % u'/'));
        struct stat st {};
        if (::lstat(QFile::encodeName(folder).constData(), &st) != 0)
            return readProblem(folder);
        if (std::optional<QString> problem = entryProblem(folder, st, !inHome))
            return problem;
    }
    return std::nullopt;
}

// Everything in a version's tree, links not followed. A version is a few
// dozen files; the depth bound only guards against a hostile tree.
std::optional<QString> treeProblem(const QString& path, int depth = 0)
{
    // Goes depth first and returns the first problem. Links get the owner check too, but are not
    // entered, because lstat reports them as something other than a folder.
    struct stat st {};
    const QByteArray encoded = QFile::encodeName(path);
    if (::lstat(encoded.constData(), &st) != 0)
        return readProblem(path);
    if (std::optional<QString> problem = entryProblem(path, st, false))
        return problem;
    if (!S_ISDIR(st.st_mode))
        return std::nullopt;
    // The top is depth 0, so folders down to depth 32 are read and one at depth 33 is refused.
    if (depth > 32)
        return path % QStringLiteral(" is nested too deeply");
    QStringList names;
    {
        // The names are gathered and the handle closed before descending, so only one folder is
        // open at a time, however deep the tree.
        const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(encoded.constData()), ::closedir);
        if (!dir)
            return readProblem(path);
        while (const dirent* entry = ::readdir(dir.get())) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names.append(QFile::decodeName(name));
        }
    }
    for (const QString& name : names) {
        if (std::optional<QString> problem = treeProblem(path % u'/' % name, depth + 1))
            return problem;
    }
    return std::nullopt;
}

// Links are removed as names; QDir does not follow them inside either.
void removeTree(const QString& path)
{
    // isDir() follows links, so the link question comes first; otherwise a link to a folder would
    // have the folder's contents removed.
    if (QFileInfo(path).isSymLink() || !QFileInfo(path).isDir())
        QFile::remove(path);
    else
        QDir(path).removeRecursively();
}

QString randomSuffix()
{
    // 64 random bits in base 36, at most 13 characters, all of them fit for a file name.
    return QString::number(QRandomGenerator::system()->generate64(), 36);
}

} // namespace

// Versions become path pieces, so this has to pass before one is joined to a path. Refusing a
// leading dot rules out ".", ".." and hidden names; the ranges are ASCII only, so letters of other
// scripts fail. "1.4.0-rc.1" passes, "1/2" does not.
bool Installation::isSafeVersionName(const QString& version)
{
    if (version.isEmpty() || version.size() > 64 || version.startsWith(u'.'))
        return false;
    for (QChar c : version) {
        const bool ok = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') ||
                        (c >= u'A' && c <= u'Z') || c == u'.' || c == u'-' || c == u'+' ||
                        c == u'_';
        if (!ok)
            return false;
    }
    return true;
}

std::variant<Installation, QString> Installation::find(const QString& executable)
{
    // Resolving the links first turns a start through `current` into the real version folder,
    // which the steps below take apart.
    char* real = ::realpath(QFile::encodeName(executable).constData(), nullptr);
    if (!real)
        return QStringLiteral("the program's own path cannot be resolved");
    const QString program = QFile::decodeName(real);
    std::free(real);

    // <root>/versions/<version>/bin/corvane
    const QString binFolder = QFileInfo(program).path();
    // From /home/u/app/versions/1.2/bin/corvane this gives the version 1.2 and the root
    // /home/u/app. The program's own file name is not compared.
    const QString versionFolder = QFileInfo(binFolder).path();
    const QString versions = QFileInfo(versionFolder).path();
    const QString root = QFileInfo(versions).path();
    const QString version = QFileInfo(versionFolder).fileName();
    if (QFileInfo(binFolder).fileName() != QLatin1String("bin") ||
        QFileInfo(versions).fileName() != versionsName || !isSafeVersionName(version))
        return program % QStringLiteral(" is not inside a per-user installation "
                                        "(<folder>/versions/<version>/bin)");
    if (std::optional<QString> problem = holdersProblem(root))
        return *problem;
    for (const QString& folder : {root, versions}) {
        if (const std::optional<QString> problem = ownFolderProblem(folder))
            return *problem;
    }
    const QString current = root % u'/' % currentName;
    struct stat linkStat {};
    // A real folder under this name would not do: the rename in pointCurrentAt() cannot put a link
    // over a folder.
    if (::lstat(QFile::encodeName(current).constData(), &linkStat) != 0 ||
        !S_ISLNK(linkStat.st_mode))
        return current % QStringLiteral(" is not a link");
    if (std::optional<QString> problem = entryProblem(current, linkStat, false))
        return *problem;
    if (std::optional<QString> problem = treeProblem(versionFolder))
        return *problem;

    // What starts at sign-in: after an update and before the restart that is
    // not the running version. A link leading nowhere starts nothing.
    char* target = ::realpath(QFile::encodeName(current).constData(), nullptr);
    // Only a missing target is tolerated; a loop of links or a folder that cannot be entered is
    // reported.
    if (!target && errno != ENOENT)
        return readProblem(current);
    const QString started = target ? QFile::decodeName(target) : QString();
    std::free(target);
    if (!started.isEmpty() && started != versionFolder) {
        // With 1.2 running and `current` already on 1.3, the tree of 1.3 is checked as well. It
        // must lie directly in versions/, not deeper or elsewhere.
        if (QFileInfo(started).path() != versions)
            return current % QStringLiteral(" does not lead to a version in ") % versions;
        if (std::optional<QString> problem = treeProblem(started))
            return *problem;
    }
    return Installation(root, version);
}

QString Installation::currentProgram() const
{
    // The path keeps the link in it, so it starts whichever version is current at that moment, not
    // the one running now.
    return m_root % u'/' % currentName % u'/' % QLatin1String(programPath);
}

QString Installation::programIn(const QString& versionTree)
{
    return versionTree % u'/' % QLatin1String(programPath);
}

QString Installation::makeStaging() const
{
    // mkdtemp replaces the X's in the buffer and makes the folder with mode 0700. It lies under
    // the same root as versions/, which suits the rename in install(), as a rename cannot cross
    // file systems.
    QByteArray pattern = QFile::encodeName(m_root % u'/' % stagingPrefix) + "XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return {};
    return QFile::decodeName(pattern);
}

void Installation::removeStaleStaging() const
{
    // Takes every folder with the staging prefix, one in use included, so it belongs before
    // makeStaging(). Links and plain files of such a name are left alone.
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
    // Read before the switch; afterwards the link would name the new version, and the one to keep
    // for a rollback would be lost.
    const QString previous = QFileInfo(m_root % u'/' % currentName).symLinkTarget();
    const QString previousName = QFileInfo(previous).fileName();

    // A folder of this version from an earlier attempt is replaced, unless
    // it is the one that starts now.
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
        // Removing the current version's folder would leave `current` leading nowhere. Any other
        // leftover has to go, since a rename onto a folder that is not empty fails.
        if (previousName == version)
            return QStringLiteral("version %1 is already the current one").arg(version);
        removeTree(target);
    }
    if (std::rename(QFile::encodeName(tree).constData(), QFile::encodeName(target).constData()) !=
        0)
        return QStringLiteral("moving the new version into place failed: ") %
               QString::fromLocal8Bit(std::strerror(errno));

    // If the switch fails, `current` still leads to the previous version, so only the new folder
    // is taken away again.
    if (std::optional<QString> problem = pointCurrentAt(m_root, version)) {
        removeTree(target);
        return QStringLiteral("switching to the new version failed: ") % *problem;
    }

    const QStringList all =
        QDir(versions).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    // With 1.1 and 1.2 present, 1.2 current and 1.3 just installed, only 1.1 goes. A folder that
    // cannot be removed does not fail the update.
    for (const QString& name : all) {
        if (name != version && name != previousName)
            removeTree(versions % u'/' % name);
    }
    return std::nullopt;
}

std::optional<QString> Installation::pointCurrentAt(const QString& root, const QString& version)
{
    if (!isSafeVersionName(version))
        return QStringLiteral("the version name cannot be a folder name");
    const QString link = root % u'/' % currentName % QStringLiteral(".new-") % randomSuffix();
    // Relative to the folder the link lies in, so the link still works if the whole root is moved.
    const QByteArray relative = QFile::encodeName(versionsName % u'/' % version);
    // symlink() refuses an existing name, so the new link is made under a random one first.
    // rename() replaces the old link itself and does not follow it.
    if (::symlink(relative.constData(), QFile::encodeName(link).constData()) != 0 ||
        std::rename(QFile::encodeName(link).constData(),
                    QFile::encodeName(root % u'/' % currentName).constData()) != 0) {
        // The reason is taken before the cleanup, which may change errno.
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(link);
        return reason;
    }
    return std::nullopt;
}

} // namespace corvane
