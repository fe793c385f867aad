#include "platform/process/Relaunch.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace corvane {

std::optional<QString> startAfterThisProcess(const QString& program, const QStringList& arguments)
{
    // Everything the children use is prepared before fork: after it only
    // async-signal-safe calls are made.
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(program));
    for (const QString& a : arguments)
        storage.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return QStringLiteral("no pipe: ") % QString::fromLocal8Bit(std::strerror(errno));
    const int readEnd = ends[0];
    const int writeEnd = ends[1];

    const pid_t child = ::fork();
    if (child < 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        ::close(readEnd);
        ::close(writeEnd);
        return QStringLiteral("no process: ") % reason;
    }
    if (child == 0) {
        // The middle process leaves at once, so the waiter belongs to init
        // and outlives this process's group.
        ::setsid();
        const pid_t waiter = ::fork();
        if (waiter != 0)
            ::_exit(waiter < 0 ? 1 : 0);
        ::close(writeEnd);
        if (::dup2(readEnd, 3) < 0)
            ::_exit(1);
        ::syscall(SYS_close_range, 4U, ~0U, 0U);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        char byte;
        for (;;) {
            const ssize_t n = ::read(3, &byte, 1);
            if (n == 0 || (n < 0 && errno != EINTR))
                break;
        }
        ::close(3);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(readEnd);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ::close(writeEnd);
        return QStringLiteral("the waiting process did not start");
    }
    // Kept open, close-on-exec, until this process ends; leaked on purpose.
    return std::nullopt;
}

} // namespace corvane
