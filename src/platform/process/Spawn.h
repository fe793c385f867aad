#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <sys/types.h>
#include <optional>
#include <variant>

namespace corvane {

// Why a program could not be started: the system's error number and its description.
struct LaunchError {
    int code = 0;
    QString description;

    static LaunchError fromErrno(int code);
    friend bool operator==(const LaunchError&, const LaunchError&) = default;
};

// The low-level start and wait shared by ChildProcess and Command.
namespace spawning {

// Descriptors the child gets as its standard streams; -1 means the null device.
struct Streams {
    int input = -1;
    int output = -1;
    int errors = -1;
};

// Starts `executable` directly (no shell, no PATH search) with exactly `environment`. All other
// descriptors are closed in the child and every signal starts at its default, unblocked, so
// what this process ignores or blocks never reaches ssh.
std::variant<pid_t, LaunchError> spawn(const QString& executable, const QStringList& arguments,
                                       const QMap<QString, QString>& environment,
                                       const Streams& streams);

// What exec would refuse before loading anything: a missing program, or one that is not an
// executable file (a folder, no execute permission).
std::optional<LaunchError> refusal(const QString& executable);

// A close-on-exec pipe whose ends are never 0, 1 or 2, so they cannot collide with the
// standard streams they are moved onto in the child. Sets errno and returns false on failure.
bool makePipe(int fds[2]);

// The exit code, or the number of the signal that ended the child; -1 if neither.
int terminationStatus(int waitStatus);

// Reaps `pid` and gives its termination status; -1 when it cannot be waited for.
int waitForExit(pid_t pid);

void closeDescriptor(int& fd);

} // namespace spawning
} // namespace corvane
