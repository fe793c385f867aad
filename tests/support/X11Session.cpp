/*
 * Starts an Xvfb server and a trayer on it as child processes, and keeps their pids, the display
 * name and the last failure in file-level variables, so a test program has one session at most.
 * start() tries display numbers until a server accepts a connection, exports DISPLAY and only then
 * starts trayer, which inherits it. Helpers fork, poll and end the children; a pid of -1 means
 * there is none, and running(), stop() and the search for a display all go by that.
 */
#include "support/X11Session.h"

#include <QByteArray>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace corvane::test {

namespace {

pid_t xvfbPid = -1;
pid_t trayerPid = -1;
QString failure = QStringLiteral("the X server was not started");
QString displayName;

// Runs `program` with `args` in the current environment, its output
// discarded; the child dies with the test so no server outlives a crash.
pid_t spawn(const QString& program, const QStringList& args)
{
    // Holds the bytes that argv points into, so it must be complete before the pointers are taken
    // and live until execve(). Both lists are built before the fork, which leaves the child with
    // little more than system calls to make.
    std::vector<QByteArray> owned{program.toLocal8Bit()};
    for (const QString& a : args)
        owned.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : owned)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Taken before the fork: if the test dies before the child's prctl() call, no death signal
    // would come, but getppid() then differs and the child ends itself.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        _exit(127);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
    }
    // No PATH search happens here, so `program` must be a full path, as findExecutable() gives.
    // _exit() keeps a failed child from running the test's own exit handlers.
    execve(argv[0], argv.data(), environ);
    _exit(127);
}

// Whether `pid` has exited (and is reaped).
bool exited(pid_t pid)
{
    int status = 0;
    // WNOHANG makes this answer at once: 0 while the child runs, its pid when it has ended. That
    // reaps the child, so true comes only once for a pid.
    return waitpid(pid, &status, WNOHANG) == pid;
}

void terminate(pid_t& pid)
{
    // kill() takes 0 and negative numbers as process groups, and -1 as every process it may
    // signal, so an unset pid must not get there.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    // Gives the child 200 waits of 10 ms, about two seconds, to end by itself. Once exited() has
    // reaped it the probe with signal 0 fails; a child still there is killed and reaped.
    for (int i = 0; i < 200 && !exited(pid); ++i)
        QThread::msleep(10);
    if (kill(pid, 0) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    pid = -1;
}

bool accepts(const QString& socketPath)
{
    const QByteArray path = socketPath.toLocal8Bit();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, which leaves room for the closing zero that the
    // zeroed struct supplies.
    if (size_t(path.size()) >= sizeof(addr.sun_path))
        return false;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
}

// Waits up to ten seconds for the server on :n to accept connections.
bool serverUp(pid_t pid, int n)
{
    const QString socketPath = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
    for (int i = 0; i < 1000; ++i) {
        // Looked at before the socket, so a server that has given up ends the wait at once.
        if (exited(pid))
            return false;
        if (accepts(socketPath))
            return true;
        QThread::msleep(10);
    }
    return false;
}

} // namespace

bool X11Session::start()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
    if (xvfb.isEmpty() || trayer.isEmpty()) {
        failure = QStringLiteral("Xvfb or trayer is not installed");
        return false;
    }

    // Another server (or a stale lock) may hold a number: take the next.
    for (int n = 90; n < 130 && xvfbPid < 0; ++n) {
        if (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))
            || QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
            continue;
        pid_t pid = spawn(xvfb, {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"),
                                       QStringLiteral("0"),
                                       QStringLiteral("%1x%2x24").arg(screenWidth).arg(screenHeight),
                                       QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        // A failed fork has nothing to do with the display number, so no further one is tried.
        if (pid < 0)
            break;
        if (serverUp(pid, n)) {
            xvfbPid = pid;
            displayName = QStringLiteral(":%1").arg(n);
        } else {
            terminate(pid);
        }
    }
    if (xvfbPid < 0) {
        failure = QStringLiteral("Xvfb did not start on any display from :90");
        return false;
    }
    // Must come before trayer is spawned, since the child gets the environment as it is at that
    // moment.
    qputenv("DISPLAY", displayName.toLocal8Bit());

    trayerPid = spawn(trayer, {QStringLiteral("--edge"), QStringLiteral("top"),
                               QStringLiteral("--align"), QStringLiteral("right"),
                               QStringLiteral("--widthtype"), QStringLiteral("request"),
                               QStringLiteral("--height"), QString::number(trayHeight),
                               QStringLiteral("--transparent"), QStringLiteral("false")});
    // trayer has no ready signal; one that is still there after a moment
    // runs. The tests wait for the tray itself.
    QThread::msleep(300);
    // The sign is tested first because waitpid() takes -1 as any child and could reap Xvfb. A
    // trayer that has ended is reaped by this check, so its pid is cleared and stop() ends only
    // the server.
    if (trayerPid < 0 || exited(trayerPid)) {
        trayerPid = -1;
        failure = QStringLiteral("trayer did not start on ") + displayName;
        stop();
        return false;
    }
    failure.clear();
    return true;
}

void X11Session::stop()
{
    terminate(trayerPid);
    terminate(xvfbPid);
}

bool X11Session::running()
{
    return xvfbPid > 0 && trayerPid > 0;
}

QString X11Session::reason()
{
    return failure;
}

QString X11Session::display()
{
    return displayName;
}

} // namespace corvane::test
