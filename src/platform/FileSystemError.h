#pragma once

#include <QString>
#include <stdexcept>

namespace corvane {

// A file operation that failed, worded for a person: what was done to which
// path, and the system's reason. Shown verbatim as a tunnel's reason.
class FileSystemError : public std::runtime_error {
public:
    explicit FileSystemError(const QString& text) : std::runtime_error(text.toStdString()) {}

    // "<what> “<path>”: <strerror(errnum)>"
    static FileSystemError fromErrno(const QString& what, const QString& path, int errnum);
    QString text() const { return QString::fromStdString(what()); }
};

} // namespace corvane
