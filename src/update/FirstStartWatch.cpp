/*
 * Starts a new version and goes back to the previous one if it ends too early. run() spawns the
 * program under the root's "current" path, then polls the log for the line that says it started
 * and the child for its end. If the child ends without that line, "current" is pointed at the
 * previous version and startPrevious runs it. arguments() and fromCommandLine() are the two ends
 * of the command line that hands over the root and both versions.
 */
#include "update/FirstStartWatch.h"

#include "platform/Diagnostics.h"
#include "platform/process/Spawn.h"
#include "update/Installation.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QThread>
#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane {

namespace {

int execProgram(const QString& program)
{
    const QByteArray path = QFile::encodeName(program);
    char* const argv[] = {const_cast<char*>(path.constData()), nullptr};
    ::execv(path.constData(), argv);
    // Reached only when execv() fails, as it does not return on success.
    return 127;
}

} // namespace

QStringList FirstStartWatch::arguments(const QString& root, const QString& newVersion,
                                       const QString& previousVersion)
{
    return {QLatin1String(option), root, newVersion, previousVersion};
}

std::optional<FirstStartWatch> FirstStartWatch::fromCommandLine(const QStringList& arguments)
{
    // Index 0 is the program's own name, so the four values from arguments() sit at 1 to 4.
    if (arguments.size() != 5 || arguments.at(1) != QLatin1String(option) ||
        !Installation::isSafeVersionName(arguments.at(3)) ||
        !Installation::isSafeVersionName(arguments.at(4)) || !arguments.at(2).startsWith(u'/'))
        return std::nullopt;
    return FirstStartWatch(arguments.at(2), arguments.at(3), arguments.at(4));
}

FirstStartWatch::FirstStartWatch(QString root, QString newVersion, QString previousVersion)
    : logFile(Diagnostics::file()), startPrevious(&execProgram), m_root(std::move(root)),
      m_newVersion(std::move(newVersion)), m_previousVersion(std::move(previousVersion))
{
}

QString FirstStartWatch::program() const
{
    // The path goes through "current", so the same string names the previous version once run()
    // has switched it.
    return m_root + QStringLiteral("/current/") + QLatin1String(Installation::programPath);
}

int FirstStartWatch::run()
{
    // The newline keeps "started 1.2" from matching "started 1.20".
    const QByteArray started = QStringLiteral("started %1\n").arg(m_newVersion).toUtf8();
    // Taken before the spawn, so that a line from an earlier start of the same version does not
    // count.
    const qint64 from = QFileInfo(logFile).size();
    const auto logged = [&] {
        QFile log(logFile);
        if (!log.open(QIODevice::ReadOnly))
            return false;
        // The log is cut back when it grows large: then read it all.
        if (log.size() >= from)
            log.seek(from);
        return log.readAll().contains(started);
    };

    QMap<QString, QString> environment;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString& name : system.keys())
        environment.insert(name, system.value(name));
    const auto child = spawning::spawn(program(), {}, environment, {0, 1, 2});
    // A program that could not be launched counts as ended, which skips the loop and the waitpid()
    // on a missing pid.
    bool ended = std::holds_alternative<LaunchError>(child);
    QElapsedTimer clock;
    clock.start();
    while (!ended && clock.elapsed() < graceTimeMs) {
        if (logged())
            return 0;
        int status = 0;
        const pid_t gone = ::waitpid(std::get<pid_t>(child), &status, WNOHANG);
        // waitpid() gives 0 while the child runs. An error other than EINTR means there is no
        // child left to wait for.
        ended = gone == std::get<pid_t>(child) || (gone < 0 && errno != EINTR);
        if (!ended)
            QThread::msleep(50);
    }
    // A child still running after the grace time counts as started. The log is read once more
    // because the child may have written its line and ended between the two checks in the loop.
    if (!ended || logged())
        return 0;

    if (const std::optional<QString> problem =
            Installation::pointCurrentAt(m_root, m_previousVersion)) {
        Diagnostics::log(QStringLiteral("version ") % m_newVersion %
                         QStringLiteral(" ended at its first start, and going back to ") %
                         m_previousVersion % QStringLiteral(" failed \u2014 ") % *problem);
        Diagnostics::flush();
        return 1;
    }
    Diagnostics::log(QStringLiteral("version ") % m_newVersion %
                     QStringLiteral(" ended at its first start without starting; back to ") %
                     m_previousVersion);
    // Flushed first because a successful exec does not come back here.
    Diagnostics::flush();
    return startPrevious(program());
}

} // namespace corvane
