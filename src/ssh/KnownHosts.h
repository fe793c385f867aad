#pragma once

#include "ssh/HostKey.h"

#include <QList>
#include <QString>

namespace corvane {

// A known-hosts file in OpenSSH's line form: Corvane's own, written in plain
// lines; or, for an ssh login, one of the user's, which is only ever read
// (hashed names included).
struct KnownHosts {
    QString file;

    friend bool operator==(const KnownHosts&, const KnownHosts&) = default;

    // <data folder>/known_hosts
    static QString defaultFile();
    // The lower-cased name, bracketed with the port unless it is 22.
    static QString hostName(const QString& server, int port);

    // The keys held for the server and port, in file order; a missing file holds none.
    QList<HostKey> keys(const QString& server, int port) const;
    // Makes `key` the only line for the server and port, rewriting the file
    // atomically. Throws FileSystemError.
    void trust(const HostKey& key, const QString& server, int port) const;
    // Creates the file's folder, for this user only: ssh adds a new server's
    // key to the file itself, and cannot when the folder is missing. Throws
    // FileSystemError.
    void makeFolder() const;
    // The folder, and the file as an empty one for this user only when it is
    // missing, so ssh never creates it readable by others. Throws FileSystemError.
    void prepare() const;
    // The file exists (or its folder does) but cannot be read as a file. ssh
    // could not read it either and would take any server as new: no tunnel
    // may start then.
    bool isUnreadable() const;
};

} // namespace corvane
