#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>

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
    return current.filePath() + QStringLiteral("/bin/") + program.fileName();
}

} // namespace corvane::paths
