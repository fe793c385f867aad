/*
 * Carries SIGTERM from the signal handler into the Qt event loop through a pipe. install() opens
 * the pipe, publishes its write end in writeEnd and then sets the handler; onTerminate() writes a
 * byte, the notifier wakes and drain() emits received(). The handler's state is global, so one
 * object at a time can be installed, and its m_notifier tells the destructor to undo it.
 */
#include "platform/SignalPipeTermination.h"

#include "platform/Diagnostics.h"

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace corvane {

namespace {

// The write end, for the handler; -1 while nobody is installed.
std::atomic<int> writeEnd{-1};
struct sigaction previous {};

extern "C" void onTerminate(int)
{
    // write() may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const int fd = writeEnd.load();
    if (fd >= 0) {
        const char byte = 1;
        // A full pipe already holds a pending report; losing this byte is fine.
        [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

SignalPipeTermination::SignalPipeTermination(QObject* parent) : TerminationSignal(parent) {}

SignalPipeTermination::~SignalPipeTermination()
{
    if (!m_notifier)
        return;
    ::sigaction(SIGTERM, &previous, nullptr);
    const int fd = writeEnd.exchange(-1);
    ::close(fd);
    ::close(m_read);
}

bool SignalPipeTermination::install()
{
    if (m_notifier)
        return true;
    static_assert(std::atomic<int>::is_always_lock_free);
    if (writeEnd.load() >= 0) {
        Diagnostics::log(QStringLiteral("the termination signal is already being watched"));
        return false;
    }
    int fds[2];
    // Non-blocking at both ends: the handler must not stall on a full pipe, nor drain() on an
    // empty one.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        Diagnostics::log(QStringLiteral("cannot watch the termination signal: ") +
                         qt_error_string(errno));
        return false;
    }
    m_read = fds[0];
    writeEnd.store(fds[1]);

    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &action, &previous) != 0) {
        Diagnostics::log(QStringLiteral("cannot watch the termination signal: ") +
                         qt_error_string(errno));
        writeEnd.store(-1);
        ::close(fds[1]);
        ::close(m_read);
        m_read = -1;
        return false;
    }
    m_notifier = new QSocketNotifier(m_read, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalPipeTermination::drain);
    return true;
}

void SignalPipeTermination::drain()
{
    char buffer[64];
    // Empties the pipe, so three signals that arrive before the loop runs give one received().
    while (::read(m_read, buffer, sizeof buffer) > 0) {
    }
    Q_EMIT received();
}

} // namespace corvane
