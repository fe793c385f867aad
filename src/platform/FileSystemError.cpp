/*
 * Words a failed system call as one line: the action, the quoted path and strerror's text for
 * errnum.
 */
#include "platform/FileSystemError.h"

#include <cstring>

namespace corvane {

FileSystemError FileSystemError::fromErrno(const QString& what, const QString& path, int errnum)
{
    return FileSystemError(what + QStringLiteral(" \u201C") + path + QStringLiteral("\u201D: ") +
                           QString::fromLocal8Bit(std::strerror(errnum)));
}

} // namespace corvane
