/*
 * Starts a child on a detached thread, reads its standard error there, and reports lines and the
 * exit status on the main thread. run() makes the pipe and the relay, the thread goes through
 * startAndRead() and readErrors(), and each result is posted as a job that calls take() or
 * finish(). The process id and the started, reaped and pending-signal fields are shared between
 * the threads under m_mutex; the line buffer, callbacks and relay pointer are used on the main
 * thread only, once the thread runs.
 */
#include "platform/process/ChildProcess.h"

#include "language/Trimmed.h"
#include "platform/process/Relay.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace corvane {

namespace {

constexpr int killDelayMs = 2000;

bool isTrimmable(QChar c)
{
    return c == QLatin1Char('\t') || c == QLatin1Char('\r') ||
           c.category() == QChar::Separator_Space;
}

// Decodes a line only once it is complete, so a UTF-8 character split between two reads is still
// whole here.
QString trimmedLine(const char* bytes, qsizetype size)
{
    return trimmedBy(QString::fromUtf8(bytes, size), isTrimmable);
}

} // namespace

std::shared_ptr<ChildProcess> ChildProcess::create(QString executable, QStringList arguments,
                                                   Environment environment)
{
    // make_shared needs a public constructor; the private Token keeps other code from calling it.
    // The instance must be owned by a shared_ptr, because run() calls shared_from_this().
    return std::make_shared<ChildProcess>(Token{}, std::move(executable), std::move(arguments),
                                          std::move(environment));
}

ChildProcess::ChildProcess(Token, QString executable, QStringList arguments,
                           Environment environment)
    : m_executable(std::move(executable)), m_arguments(std::move(arguments)),
      m_environment(std::move(environment))
{
}

// The last reference may go on the reading thread, so nothing here may touch the relay.
ChildProcess::~ChildProcess() = default;

ChildProcess::Environment ChildProcess::environment()
{
    Environment environment{
        {QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin")},
        {QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8")},
        {QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8")},
    };
    for (const char* name : {"HOME", "USER", "LOGNAME", "TMPDIR"}) {
        if (qEnvironmentVariableIsSet(name))
            environment.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
    }
    return environment;
}

std::optional<LaunchError> ChildProcess::run()
{
    QCoreApplication* app = QCoreApplication::instance();
    Q_ASSERT_X(app && QThread::currentThread() == app->thread(), "ChildProcess::run",
               "needs the application object and its thread");
    // Only run() on the main thread writes m_started, so reading it here needs no lock.
    if (m_started)
        return LaunchError::fromErrno(EALREADY);
    if (const auto refused = spawning::refusal(m_executable))
        return refused;

    int errors[2];
    if (!spawning::makePipe(errors))
        return LaunchError::fromErrno(errno);
    {
        std::lock_guard lock(m_mutex);
        m_started = true;
    }
    // The relay has to exist before the thread starts, since the thread is given its address.
    m_relay = new Relay(app);
    try {
        std::thread([self = shared_from_this(), readEnd = errors[0], writeEnd = errors[1],
                     mainThread = m_relay->address()] {
            self->startAndRead(readEnd, writeEnd, mainThread);
        }).detach();
    } catch (const std::system_error& error) {
        {
            // No thread took over, so everything is undone here: both pipe ends and the relay go,
            // and run() may be tried again.
            std::lock_guard lock(m_mutex);
            m_started = false;
        }
        spawning::closeDescriptor(errors[0]);
        spawning::closeDescriptor(errors[1]);
        delete m_relay;
        m_relay = nullptr;
        return LaunchError::fromErrno(error.code().value());
    }
    return std::nullopt;
}

qint64 ChildProcess::processId() const
{
    std::lock_guard lock(m_mutex);
    return m_pid;
}

void ChildProcess::startAndRead(int readEnd, int writeEnd, const Relay::Address& mainThread)
{
    const auto spawned =
        spawning::spawn(m_executable, m_arguments, m_environment, {.errors = writeEnd});
    // The parent's copy of the write end must go, or the read loop would never see the end of the
    // stream.
    spawning::closeDescriptor(writeEnd);
    if (const auto* failure = std::get_if<LaunchError>(&spawned)) {
        spawning::closeDescriptor(readEnd);
        {
            // There is no child to wait for, but marking it reaped makes isRunning() false and
            // turns later signals into no-ops.
            std::lock_guard lock(m_mutex);
            m_reaped = true;
        }
        const QByteArray line = "cannot start the program: " + failure->description.toUtf8() + '\n';
        mainThread.post([self = shared_from_this(), line] {
            self->take(line);
            self->finish(127);
        });
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        // The id is published and the waiting signal sent under one lock, so a concurrent signal()
        // either leaves its number to be sent here or finds the id and sends it itself.
        m_pid = std::get<pid_t>(spawned);
        if (m_pendingSignal)
            ::kill(m_pid, m_pendingSignal);
    }
    readErrors(readEnd, mainThread);
}

// The reading thread: it only reads, waits and hands everything to the main thread in order.
void ChildProcess::readErrors(int fd, const Relay::Address& mainThread)
{
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        // The end of the stream and a read error both lead on to the wait, so the exit status is
        // reported either way.
        if (count <= 0)
            break;
        QByteArray chunk(buffer, count);
        mainThread.post([self = shared_from_this(), chunk] { self->take(chunk); });
    }
    spawning::closeDescriptor(fd);

    // Wait without reaping first, so stop() can still signal the zombie safely meanwhile.
    siginfo_t info{};
    while (::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    int status;
    {
        std::lock_guard lock(m_mutex);
        // The child has already ended, so this returns at once and the main thread is not kept
        // waiting for the lock.
        status = spawning::waitForExit(m_pid);
        m_reaped = true;
    }
    mainThread.post([self = shared_from_this(), status] { self->finish(status); });
}

void ChildProcess::take(const QByteArray& chunk)
{
    m_buffer += chunk;
    // Lines are cut out before any callback runs, so a callback that spins the event loop and
    // lets the next chunk in cannot disturb this one.
    QStringList lines;
    // With "ab\ncd" in the buffer, "ab" is cut out, start becomes 3, and "cd" stays for the next
    // chunk.
    qsizetype start = 0;
    for (qsizetype end; (end = m_buffer.indexOf('\n', start)) >= 0; start = end + 1) {
        QString line = trimmedLine(m_buffer.constData() + start, end - start);
        if (!line.isEmpty())
            lines.append(std::move(line));
    }
    m_buffer.remove(0, start);
    for (const QString& line : std::as_const(lines)) {
        if (onLine) {
            // The copy keeps the function alive while it runs, even if a nested finish() clears
            // onLine or the callback replaces it.
            const auto callback = onLine;
            callback(line);
        }
    }
}

void ChildProcess::finish(int status)
{
    // The added line break flushes a last line that the child left unfinished. With an empty
    // buffer it yields an empty line, which take() drops.
    take(QByteArrayLiteral("\n"));
    if (onExit) {
        const auto callback = onExit;
        callback(status);
    }
    // A callback may have captured the instance's own shared_ptr; clearing it breaks that cycle.
    onLine = nullptr;
    onExit = nullptr;
    // Also drops a pending SIGKILL timer, which has nothing left to do.
    m_relay->deleteLater();
    m_relay = nullptr;
}

void ChildProcess::stop()
{
    // signal() takes and releases the mutex itself, so it has to be called before the lock below:
    // the mutex is not recursive.
    signal(SIGTERM);
    {
        std::lock_guard lock(m_mutex);
        if (!m_started || m_reaped)
            return;
    }
    // Still unreaped, so the exit job has not run and the relay is there.
    auto* timer = new QTimer(m_relay);
    timer->setSingleShot(true);
    // The timer belongs to the relay, so finish() removes it too. Until then its captured
    // reference keeps the instance alive for the SIGKILL.
    QObject::connect(timer, &QTimer::timeout, timer, [self = shared_from_this(), timer] {
        self->signal(SIGKILL);
        timer->deleteLater();
    });
    timer->start(killDelayMs);
}

void ChildProcess::signal(int number)
{
    std::lock_guard lock(m_mutex);
    if (!m_started || m_reaped)
        return;
    // Before the child exists, the number is only remembered. SIGKILL replaces a waiting SIGTERM,
    // but a later SIGTERM does not weaken a waiting SIGKILL.
    if (m_pid)
        ::kill(m_pid, number);
    else if (number == SIGKILL || !m_pendingSignal)
        m_pendingSignal = number;
}

bool ChildProcess::isRunning() const
{
    std::lock_guard lock(m_mutex);
    return m_started && !m_reaped;
}

} // namespace corvane
