#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace corvane {

// Starts `program` once this process has ended, however it ends: a detached
// waiter holds the read end of a pipe whose only writer is this process, and
// execs the program when the pipe closes. So a relaunched copy never meets
// this one (its single-instance socket, its agent) still running.
// Absent on success, else why it could not be arranged.
std::optional<QString> startAfterThisProcess(const QString& program, const QStringList& arguments);

} // namespace corvane
