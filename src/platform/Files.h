#pragma once

#include <QByteArray>
#include <QString>
#include <sys/types.h>

namespace corvane::files {

// Creates `path` and any missing parents with `mode` (less the umask for the
// parents); an existing folder is fine. Throws FileSystemError.
void makeFolders(const QString& path, mode_t mode = 0777);

// Writes through a temporary file in the same folder and renames it into
// place, so readers see the old or the new content, never a mixture.
// Throws FileSystemError.
void writeAtomically(const QString& path, const QByteArray& bytes);

// Plain write that replaces the content. Throws FileSystemError.
void writeFile(const QString& path, const QByteArray& bytes);

} // namespace corvane::files
