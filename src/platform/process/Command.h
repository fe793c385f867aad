#pragma once

#include "platform/process/ChildProcess.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QObject;

namespace corvane {

// Runs a short program to its end and hands back its status and both output streams.
class Command final {
public:
    Command() = delete;

    struct Result {
        // The exit code, the number of the signal that ended the child, or -1 when it could
        // not be started.
        int status = -1;
        // Standard error as UTF-8, or the launch error's description.
        QString errors;
        // Standard output as UTF-8; empty when it could not be started.
        QString output;

        friend bool operator==(const Result&, const Result&) = default;
    };

    // Blocks the calling thread until the child has ended; meant for worker threads. Absent
    // `input` gives the child the null device; present input (even empty) a pipe that is
    // closed once it has been written.
    static Result runBlocking(const QString& executable, const QStringList& arguments,
                              const ChildProcess::Environment& environment,
                              const std::optional<QByteArray>& input = std::nullopt);

    // Runs on the shared thread pool and calls `done` on `context`'s thread. Nothing is called
    // once `context` is gone. Call it on `context`'s thread.
    static void run(QString executable, QStringList arguments,
                    ChildProcess::Environment environment, std::optional<QByteArray> input,
                    QObject* context, std::function<void(Result)> done);
};

} // namespace corvane
