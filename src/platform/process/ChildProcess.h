#pragma once

#include "platform/process/Relay.h"
#include "platform/process/Spawn.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace corvane {

// A long-running child (ssh for a tunnel, the key agent) whose standard error arrives line by
// line on the main thread and whose end is reported once. Its standard input and output are
// the null device. Instances are made with create(): the reading thread and pending
// main-thread jobs hold the instance too, so callbacks still come after the owner has let go.
class ChildProcess final : public std::enable_shared_from_this<ChildProcess> {
    struct Token {
        explicit Token() = default;
    };

public:
    using Environment = QMap<QString, QString>;

    // `executable` is an absolute path; `arguments` exclude argument zero; `environment` is
    // all the child gets. Starts nothing.
    static std::shared_ptr<ChildProcess> create(QString executable, QStringList arguments,
                                                Environment environment);
    ChildProcess(Token, QString executable, QStringList arguments, Environment environment);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Set on the main thread before run(). Each complete, trimmed, non-empty line of standard
    // error; then the termination status once (the exit code, or the number of the signal that
    // ended the child). Both are cleared after the exit has been reported.
    std::function<void(const QString& line)> onLine;
    std::function<void(int status)> onExit;

    // Main thread, once. A program that is missing or not an executable file is refused here:
    // nothing was started and no callback will ever come. Otherwise the child is started on
    // the reading thread, so this never waits for the system to load a program (under load
    // that wait lasts up to a tenth of a second and more); a start that fails there is
    // reported as the line "cannot start the program: <reason>" and the status 127, as a
    // shell reports a command it cannot run.
    std::optional<LaunchError> run();
    // Main thread. SIGTERM now and SIGKILL 2 s later if the child is still there; does nothing
    // unless the child is running. Asked before the child exists, it gets the signals as soon
    // as it does.
    void stop();
    // From run() until reaped.
    bool isRunning() const;
    // 0 before the child exists, and after a start that failed.
    qint64 processId() const;

    // PATH, LANG and LC_ALL fixed, and those of HOME, USER, LOGNAME and TMPDIR that this
    // process has; nothing else. Read afresh on every call.
    static Environment environment();

private:
    void startAndRead(int readEnd, int writeEnd, const Relay::Address& mainThread);
    void readErrors(int fd, const Relay::Address& mainThread);
    void take(const QByteArray& chunk);
    void finish(int status);
    void signal(int number);

    const QString m_executable;
    const QStringList m_arguments;
    const Environment m_environment;
    QByteArray m_buffer;
    pid_t m_pid = 0; // under m_mutex: the reading thread sets it
    Relay* m_relay = nullptr;
    // Reaping happens under this lock, so a signal sent under it never reaches a reused pid.
    mutable std::mutex m_mutex;
    bool m_started = false;
    bool m_reaped = false;
    // The strongest signal asked for before the child existed; sent once it does.
    int m_pendingSignal = 0;
};

} // namespace corvane
