#include "platform/Diagnostics.h"

#include "language/PlainText.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <sys/stat.h>

namespace corvane {

namespace {

constexpr qint64 cutAbove = 1'000'000;
constexpr qint64 keepAtMost = 500'000;

struct Line {
    QString file;
    QByteArray bytes;
};

bool enabledByEnvironment()
{
    return !qEnvironmentVariableIsSet("CORVANE_TEST_HOST");
}

QString fileFromEnvironment()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // The XDG rules say to ignore a relative (or empty) location.
    if (!QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/Logs/Corvane/Corvane.log");
}

// Every failure here loses at most this line or skips one cut; the next line
// tries again. The file is opened afresh for each line so that nothing stays
// open between events.
void append(const Line& line)
{
    // The log names servers and users: for this user's eyes only.
    const QString folder = QFileInfo(line.file).absolutePath();
    QDir().mkpath(QFileInfo(folder).absolutePath());
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    QFile file(line.file);
    if (!file.open(QIODevice::ReadWrite, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return;
    const qint64 size = file.size();
    if (!file.seek(size))
        return;
    if (size > cutAbove) {
        const QByteArray all = file.seek(0) ? file.readAll() : QByteArray();
        if (all.size() == size) {
            QByteArray kept = all.right(keepAtMost);
            // Begin at a line boundary, unless the tail holds no line feed at all.
            const qsizetype feed = kept.indexOf('\n');
            if (feed >= 0)
                kept.remove(0, feed + 1);
            file.resize(0);
            file.seek(0);
            file.write(kept);
        } else {
            file.seek(size);
        }
    }
    file.write(line.bytes);
    file.close();
}

// The serial queue: a FIFO drained by one worker thread, started with the
// first line.
class Queue {
public:
    Queue() { reread(); }

    bool enabled() const { return m_enabled.load(); }

    void reread()
    {
        const std::lock_guard lock(m_mutex);
        m_enabled = enabledByEnvironment();
        m_file = fileFromEnvironment();
    }

    void post(QByteArray bytes)
    {
        std::unique_lock lock(m_mutex);
        if (!startWorker())
            return;
        m_lines.push_back({m_file, std::move(bytes)});
        ++m_posted;
        lock.unlock();
        m_wake.notify_one();
    }

    void flush()
    {
        std::unique_lock lock(m_mutex);
        const quint64 target = m_posted;
        m_idle.wait(lock, [&] { return m_done >= target; });
    }

private:
    // Called with the lock held. False when no thread could be made; the
    // line is then lost like any other that cannot be written.
    bool startWorker()
    {
        if (m_worker)
            return m_worker->isRunning();
        m_worker = QThread::create([this] { run(); });
        m_worker->setObjectName(QStringLiteral("corvane.diagnostics"));
        m_worker->start();
        return m_worker->isRunning();
    }

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_lines.empty(); });
            const Line line = std::move(m_lines.front());
            m_lines.pop_front();
            lock.unlock();
            try {
                append(line);
            } catch (...) {
                // Out of memory while cutting: the line is lost, the log goes on.
            }
            lock.lock();
            ++m_done;
            m_idle.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Line> m_lines;
    quint64 m_posted = 0;
    quint64 m_done = 0;
    std::atomic<bool> m_enabled = false;
    QString m_file;
    QThread* m_worker = nullptr;
};

Queue& queue()
{
    // Never destroyed, so that a line logged during shutdown still finds it;
    // lines still queued at a normal exit are written before the process ends.
    static Queue* const instance = [] {
        auto* made = new Queue;
        std::atexit([] { queue().flush(); });
        return made;
    }();
    return *instance;
}

} // namespace

namespace {

std::atomic<bool>& toStandardError()
{
    static std::atomic<bool> on{false};
    return on;
}

} // namespace

void Diagnostics::alsoToStandardError(bool on)
{
    toStandardError() = on;
}

void Diagnostics::log(const QString& text)
{
    try {
        Queue& lines = queue();
        const bool mirrored = toStandardError();
        if (!lines.enabled() && !mirrored)
            return;
        const QString stamp = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
        // Text from outside (an ssh line, a server name) must not start a line of its own.
        const QString line = stamp + u' ' + plainText::escapedControls(text) + u'\n';
        const QByteArray bytes = line.toUtf8();
        if (mirrored) {
            std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
            std::fflush(stderr);
        }
        if (lines.enabled())
            lines.post(bytes);
    } catch (...) {
        // The log never fails its caller.
    }
}

void Diagnostics::flush()
{
    queue().flush();
}

void Diagnostics::rereadEnvironment()
{
    queue().reread();
}

QString Diagnostics::file()
{
    return fileFromEnvironment();
}

} // namespace corvane
