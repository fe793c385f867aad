#pragma once

#include "ssh/SSHConfig.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace corvane {

// What an ssh login takes from the user's own setup for one route: the key
// and certificate files and the agent, as the entry form lists them. ssh -G
// names files before expanding "~", "%" tokens and "${}" variables, and names
// its default keys whether they exist or not; this expands them as ssh does
// and looks at the disk.
struct LoginSetup {
    enum class Presence { found, missing, unknown };

    struct File {
        // As ssh -G names it, or an identity's name with "-cert.pub" added.
        QString named;
        Presence presence = Presence::unknown;
        friend bool operator==(const File&, const File&) = default;
    };

    struct Agent {
        enum class From {
            // IdentityAgent names a socket.
            configuration,
            // A variable holds the socket: SSH_AUTH_SOCK, or the one
            // IdentityAgent names with "$".
            variable,
            // IdentityAgent none.
            off,
        };
        From from = From::variable;
        // Empty when the variable is not set, or for `off`.
        QString socket;
        QString variable;
        Presence presence = Presence::unknown;
        friend bool operator==(const Agent&, const Agent&) = default;
    };

    // What the expansion reads, passed in so that tests choose it.
    struct Context {
        QString home;
        QString localUser;
        uint uid = 0;
        // The server as the entry names it (%n).
        QString server;
        std::function<std::optional<QString>(const QString&)> variable;
        // This process's account and environment.
        static Context system(const QString& server);
    };

    // The key files ssh will try: those on disk, any whose path cannot be
    // worked out here, and a missing one only when it is not one of ssh's
    // defaults (the user's configuration named it, so its absence matters).
    QList<File> keys;
    // The configured certificate files, then the "-cert.pub" beside each key
    // found, which ssh loads on its own, when it exists.
    QList<File> certificates;
    Agent agent;

    friend bool operator==(const LoginSetup&, const LoginSetup&) = default;

    static LoginSetup of(const Route& route, const Context& context);
    // `path` expanded as ssh expands an IdentityFile or CertificateFile;
    // absent when it uses what cannot be known here (another user's "~", a
    // token such as %l or %C, a variable that is not set).
    static std::optional<QString> expand(const QString& path, const Route& route,
                                         const Context& context);
    // One of the files ssh tries when the configuration names none.
    static bool isDefaultKey(const QString& named);
};

} // namespace corvane
