/*
 * Works out where the program's folders lie, which path launchers should use and who the user is.
 * The folder functions read the environment on each call, accept only absolute values and
 * otherwise fall back to a default; they create nothing. launchPath() goes by the folder layout,
 * account() by the password database first.
 */
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace corvane::paths {

namespace {

// An XDG variable counts only when set to an absolute path.
QString xdg(const char* name, const QString& fallbackBelowHome)
{
    const QString value = qEnvironmentVariable(name);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + fallbackBelowHome);
}

} // namespace

QString dataFolder()
{
    return xdg("XDG_DATA_HOME", QStringLiteral(".local/share")) + QStringLiteral("/Corvane");
}

QString configFolder()
{
    return xdg("XDG_CONFIG_HOME", QStringLiteral(".config")) + QStringLiteral("/Corvane");
}

QString stateHome()
{
    return xdg("XDG_STATE_HOME", QStringLiteral(".local/state"));
}

QString runtimeBase()
{
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty() && QDir::isAbsolutePath(value))
            return QDir::cleanPath(value);
    }
    return QStringLiteral("/tmp");
}

QString launchPath(const QString& executable)
{
    // With /a/current a link, /a/versions/2/bin/corvane climbs through /a/versions/2 and
    // /a/versions to /a and gives /a/current/bin/corvane. A step that does not fit returns
    // `executable` unchanged.
    const QFileInfo program(executable);
    const QDir bin = program.dir();
    QDir version = bin;
    if (bin.dirName() != QLatin1String("bin") || !version.cdUp())
        return executable;
    QDir versions = version;
    if (!versions.cdUp() || versions.dirName() != QLatin1String("versions"))
        return executable;
    QDir root = versions;
    if (!root.cdUp())
        return executable;
    const QFileInfo current(root.filePath(QStringLiteral("current")));
    if (!current.isSymLink())
        return executable;
    // filePath() keeps the link's own name; resolving it would pin the result to one version.
    return current.filePath() + QStringLiteral("/bin/") + program.fileName();
}

Account account()
{
    Account a;
    a.uid = ::getuid();
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // An unknown user gives 0 with `found` null, so both are checked.
    if (::getpwuid_r(a.uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        a.name = QFile::decodeName(found->pw_name);
        a.home = QFile::decodeName(found->pw_dir);
    }
    // An account the database does not know still has its environment.
    if (a.name.isEmpty())
        a.name = qEnvironmentVariable("USER");
    if (a.home.isEmpty())
        a.home = QDir::homePath();
    return a;
}

} // namespace corvane::paths
