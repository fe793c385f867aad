/*
 * Runs a program to its end while feeding its input and collecting both outputs. runBlocking()
 * makes the pipes, spawns the child, closes the child's ends in this process, lets exchange() move
 * the data, and only then waits for the exit. run() does the same on a pool thread and posts the
 * result through a relay to the context's thread. The pipe ends are passed by reference, and a
 * negative descriptor means closed throughout, both for the loop in exchange() and for the Pipe
 * destructor.
 */
#include "platform/process/Command.h"

#include "platform/process/Relay.h"

#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace corvane {

namespace {

// While it lives, a write to a pipe nobody reads fails with EPIPE on this thread instead of
// killing the process; the SIGPIPE it raised is taken back before the old mask returns.
class SigpipeBlocker {
public:
    SigpipeBlocker()
    {
        ::sigemptyset(&m_pipe);
        ::sigaddset(&m_pipe, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &m_pipe, &m_previous);
        sigset_t pending;
        ::sigpending(&pending);
        // A SIGPIPE that was already waiting is not ours, so the destructor must leave it in
        // place.
        m_wasPending = ::sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeBlocker()
    {
        if (!m_wasPending) {
            const timespec immediately{};
            // The zero timeout makes this a poll: it takes a pending SIGPIPE, or fails at once
            // when there is none. Restoring the mask first would deliver the signal instead.
            while (::sigtimedwait(&m_pipe, nullptr, &immediately) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    SigpipeBlocker(const SigpipeBlocker&) = delete;
    SigpipeBlocker& operator=(const SigpipeBlocker&) = delete;

private:
    sigset_t m_pipe;
    sigset_t m_previous;
    bool m_wasPending = false;
};

// Closes whatever is still open when it goes out of scope, which covers the early returns in
// runBlocking() after only some of the pipes were made.
struct Pipe {
    int fds[2] = {-1, -1};
    ~Pipe()
    {
        spawning::closeDescriptor(fds[0]);
        spawning::closeDescriptor(fds[1]);
    }
    int& readEnd() { return fds[0]; }
    int& writeEnd() { return fds[1]; }
};

// Feeds the input and drains both outputs at once, so that no pipe can fill up while we
// wait on another, whatever order and amounts the child writes in.
void exchange(const QByteArray& input, int& inputFd, int& outputFd, int& errorsFd,
              QByteArray& output, QByteArray& errors)
{
    qsizetype written = 0;
    if (inputFd >= 0) {
        // With nothing to write, closing at once lets the child see the end of its input.
        // Otherwise the descriptor must not block: a pipe can be ready for some bytes yet not for
        // a whole chunk, and a blocked write would stop the draining of the outputs.
        if (input.isEmpty())
            spawning::closeDescriptor(inputFd);
        else
            ::fcntl(inputFd, F_SETFL, ::fcntl(inputFd, F_GETFL) | O_NONBLOCK);
    }
    char buffer[65536];
    // Ends when all three descriptors are closed, so it relies on closeDescriptor() leaving a
    // negative value behind.
    while (inputFd >= 0 || outputFd >= 0 || errorsFd >= 0) {
        pollfd polled[3];
        int* owners[3];
        // A null sink marks the entry for the child's input; the other two name the buffer that
        // receives the data. The arrays are rebuilt on every round because closed descriptors drop
        // out.
        QByteArray* sinks[3] = {nullptr, nullptr, nullptr};
        nfds_t count = 0;
        if (inputFd >= 0) {
            polled[count] = {inputFd, POLLOUT, 0};
            owners[count++] = &inputFd;
        }
        if (outputFd >= 0) {
            polled[count] = {outputFd, POLLIN, 0};
            sinks[count] = &output;
            owners[count++] = &outputFd;
        }
        if (errorsFd >= 0) {
            polled[count] = {errorsFd, POLLIN, 0};
            sinks[count] = &errors;
            owners[count++] = &errorsFd;
        }
        if (::poll(polled, count, -1) < 0) {
            if (errno == EINTR)
                continue;
            // Any other poll failure ends the exchange with what has been collected so far; the
            // ends are closed below.
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            // A hang-up or error also sets revents, without being asked for. The read or write
            // below then reports it and closes the descriptor.
            if (!polled[i].revents)
                continue;
            int& fd = *owners[i];
            if (!sinks[i]) {
                // For 100000 bytes of input the first write offers 65536. If all are taken, the
                // next offers 34464, after which written equals the size and the pipe is closed. A
                // short write simply continues from the new offset.
                const size_t chunk = size_t(std::min<qsizetype>(input.size() - written, 65536));
                const ssize_t n = ::write(fd, input.constData() + written, chunk);
                if (n > 0)
                    written += n;
                // A child that stops reading or ends early is not our failure: stop feeding it.
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size())
                    spawning::closeDescriptor(fd);
            } else {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0)
                    sinks[i]->append(buffer, n);
                else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                    spawning::closeDescriptor(fd);
            }
        }
    }
    spawning::closeDescriptor(inputFd);
    spawning::closeDescriptor(outputFd);
    spawning::closeDescriptor(errorsFd);
}

Command::Result launchFailure(const LaunchError& error)
{
    return {-1, error.description, {}};
}

} // namespace

Command::Result Command::runBlocking(const QString& executable, const QStringList& arguments,
                                     const ChildProcess::Environment& environment,
                                     const std::optional<QByteArray>& input)
{
    Pipe in;
    Pipe out;
    Pipe err;
    // The input pipe is made only when there is input. If a later pipe fails, the earlier ones are
    // closed by their destructors.
    if ((input && !spawning::makePipe(in.fds)) || !spawning::makePipe(out.fds) ||
        !spawning::makePipe(err.fds))
        return launchFailure(LaunchError::fromErrno(errno));

    const auto spawned = spawning::spawn(
        executable, arguments, environment,
        {.input = input ? in.readEnd() : -1, .output = out.writeEnd(), .errors = err.writeEnd()});
    // With the child's ends closed here, a read sees the end once the child side has closed its
    // copies, and a write fails once nobody there can read.
    spawning::closeDescriptor(in.readEnd());
    spawning::closeDescriptor(out.writeEnd());
    spawning::closeDescriptor(err.writeEnd());
    if (const auto* failure = std::get_if<LaunchError>(&spawned))
        return launchFailure(*failure);

    QByteArray output;
    QByteArray errors;
    {
        // Made after the spawn, so the child cannot inherit the blocked SIGPIPE, and only when
        // something may be written.
        std::optional<SigpipeBlocker> blocker;
        if (input)
            blocker.emplace();
        exchange(input.value_or(QByteArray()), in.writeEnd(), out.readEnd(), err.readEnd(), output,
                 errors);
    }
    // The child may close its outputs long before it ends, so this can still block. Waiting before
    // the exchange could hang, with the child stuck on a full pipe.
    const int status = spawning::waitForExit(std::get<pid_t>(spawned));
    return {status, QString::fromUtf8(errors), QString::fromUtf8(output)};
}

void Command::run(QString executable, QStringList arguments, ChildProcess::Environment environment,
                  std::optional<QByteArray> input, QObject* context,
                  std::function<void(Result)> done)
{
    Q_ASSERT_X(context && QThread::currentThread() == context->thread(), "Command::run",
               "call on the context's thread");
    // A child of the context: it goes when the context goes, and the result is dropped then.
    auto* relay = new Relay(context);
    // The pool thread uses only the address; the relay pointer is merely carried along and first
    // used in the posted job, on the context's thread.
    QThreadPool::globalInstance()->start(
        [executable = std::move(executable), arguments = std::move(arguments),
         environment = std::move(environment), input = std::move(input), done = std::move(done),
         relay, address = relay->address()] {
            Result result = runBlocking(executable, arguments, environment, input);
            address.post([relay, done, result = std::move(result)] {
                // done may delete the context and with it the relay, so let go of the relay first.
                relay->deleteLater();
                done(result);
            });
        });
}

} // namespace corvane
