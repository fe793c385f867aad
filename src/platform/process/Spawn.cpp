/*
 * Starts a child process with fixed standard streams, environment and signal state, and turns its
 * end into one number. A caller can ask refusal() first, make pipes with makePipe(), hand the
 * child's ends to spawn() and later reap the returned pid with waitForExit(). System failures in
 * spawn() and refusal() come back as a LaunchError built from an error number, while makePipe()
 * leaves its reason in errno.
 */
#include "platform/process/Spawn.h"

#include <QFile>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace corvane {

namespace {

// strerror_r comes in a GNU and an XSI flavour; these accept either.
[[maybe_unused]] const char* errorText(int result, const char* buffer)
{
    return result == 0 ? buffer : "Unknown error";
}

// The return type of strerror_r picks the overload at compile time. The GNU form returns the text,
// which need not lie in the buffer, so the buffer is ignored here.
[[maybe_unused]] const char* errorText(const char* text, const char*)
{
    return text;
}

// argv and envp as the C API wants them; the byte arrays own the storage.
class CStrings {
public:
    void add(QByteArray text) { m_store.push_back(std::move(text)); }
    char** pointers()
    {
        // Rebuilt on each call because add() may reallocate the store. The result is valid only
        // until the next add() and while this object lives.
        m_pointers.clear();
        for (QByteArray& text : m_store)
            m_pointers.push_back(text.data());
        m_pointers.push_back(nullptr);
        return m_pointers.data();
    }

private:
    std::vector<QByteArray> m_store;
    std::vector<char*> m_pointers;
};

int raiseAboveStandardStreams(int fd)
{
    // pipe2 hands out the lowest free numbers, so with standard input closed it can return 0. That
    // end is then duplicated to the first free number from 3 up.
    if (fd > STDERR_FILENO)
        return fd;
    const int raised = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    // The low descriptor is closed whether or not the copy worked; errno is kept across close so
    // that makePipe() can report why fcntl failed.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return raised;
}

} // namespace

LaunchError LaunchError::fromErrno(int code)
{
    char buffer[256] = {};
    return {code,
            QString::fromLocal8Bit(errorText(::strerror_r(code, buffer, sizeof buffer), buffer))};
}

namespace spawning {

std::variant<pid_t, LaunchError> spawn(const QString& executable, const QStringList& arguments,
                                       const QMap<QString, QString>& environment,
                                       const Streams& streams)
{
    const QByteArray path = QFile::encodeName(executable);
    CStrings argv;
    argv.add(path);
    for (const QString& argument : arguments)
        argv.add(argument.toUtf8());
    CStrings envp;
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        envp.add(it.key().toUtf8() + '=' + it.value().toUtf8());

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (int error = ::posix_spawn_file_actions_init(&actions))
        return LaunchError::fromErrno(error);
    if (int error = ::posix_spawnattr_init(&attributes)) {
        ::posix_spawn_file_actions_destroy(&actions);
        return LaunchError::fromErrno(error);
    }

    // An fd of 0 or more is duplicated onto the target, and the copy loses close-on-exec. A
    // negative one opens /dev/null there instead.
    const auto stream = [&](int fd, int target, int flags) {
        return fd >= 0
                   ? ::posix_spawn_file_actions_adddup2(&actions, fd, target)
                   : ::posix_spawn_file_actions_addopen(&actions, target, "/dev/null", flags, 0);
    };
    // The empty set becomes the child's signal mask, the full set the signals put back to their
    // defaults.
    sigset_t none;
    sigset_t all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    // These calls return the error number rather than setting errno. Each step runs only while
    // error is 0, so the first failure is kept and both objects are still destroyed below. File
    // actions run in the order added, so closing from 3 up must follow the moves that read from
    // those descriptors.
    int error = stream(streams.input, STDIN_FILENO, O_RDONLY);
    if (!error)
        error = stream(streams.output, STDOUT_FILENO, O_WRONLY);
    if (!error)
        error = stream(streams.errors, STDERR_FILENO, O_WRONLY);
    // Other threads may open descriptors without close-on-exec at any time; ssh must get none.
    if (!error)
        error = ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (!error)
        error = ::posix_spawnattr_setsigmask(&attributes, &none);
    if (!error)
        error = ::posix_spawnattr_setsigdefault(&attributes, &all);
    // Without these flags posix_spawn would ignore the mask and the default set stored above.
    if (!error)
        error =
            ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    // glibc reports a failed exec (a missing or non-executable file) here, not as exit 127.
    if (!error)
        error = ::posix_spawn(&pid, path.constData(), &actions, &attributes, argv.pointers(),
                              envp.pointers());
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    if (error)
        return LaunchError::fromErrno(error);
    // The caller now has a child to reap, for example with waitForExit().
    return pid;
}

std::optional<LaunchError> refusal(const QString& executable)
{
    const QByteArray path = QFile::encodeName(executable);
    struct stat info;
    if (::stat(path.constData(), &info) != 0)
        return LaunchError::fromErrno(errno);
    // stat follows symbolic links, so a link to a regular file passes. A folder may carry execute
    // permission, hence its own test, answered with EACCES.
    if (!S_ISREG(info.st_mode))
        return LaunchError::fromErrno(EACCES);
    if (::access(path.constData(), X_OK) != 0)
        return LaunchError::fromErrno(errno);
    return std::nullopt;
}

bool makePipe(int fds[2])
{
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    fds[0] = raiseAboveStandardStreams(fds[0]);
    fds[1] = raiseAboveStandardStreams(fds[1]);
    if (fds[0] >= 0 && fds[1] >= 0)
        return true;
    // Whichever end was raised is closed and both slots end as -1; errno must survive that.
    const int saved = errno;
    closeDescriptor(fds[0]);
    closeDescriptor(fds[1]);
    errno = saved;
    return false;
}

// A child that exits with 15 and one ended by SIGTERM both give 15.
int terminationStatus(int waitStatus)
{
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return WTERMSIG(waitStatus);
    return -1;
}

int waitForExit(pid_t pid)
{
    int waitStatus = 0;
    pid_t result;
    do {
        // A signal handled in this process can interrupt the wait, which is then repeated.
        result = ::waitpid(pid, &waitStatus, 0);
    } while (result < 0 && errno == EINTR);
    return result == pid ? terminationStatus(waitStatus) : -1;
}

void closeDescriptor(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    // The caller's variable becomes -1, so a second call does nothing and cannot close a reused
    // number.
    fd = -1;
}

} // namespace spawning
} // namespace corvane
