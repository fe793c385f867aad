#pragma once

#include "ssh/Direction.h"
#include "ssh/SSHConfig.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

class QObject;

namespace corvane {

// One forwarding as `ssh -G` lists it for a host.
struct SSHForward {
    // One end: a Unix socket's path, or a port with the address ssh was
    // given for it (absent when the line names none; "" and "*" both mean
    // every address).
    struct End {
        std::optional<QString> host;
        int port = 0;
        QString path;

        bool isSocket() const { return !path.isEmpty(); }
        friend bool operator==(const End&, const End&) = default;
    };

    // LocalForward is `forward`, DynamicForward `socks`, a RemoteForward
    // `reverse`, or `reverseSocks` when it names no target.
    Direction direction = Direction::forward;
    End listen;
    // Absent for the SOCKS kinds.
    std::optional<End> target;
    // The line as ssh printed it, for the user to recognise.
    QString line;

    friend bool operator==(const SSHForward&, const SSHForward&) = default;
};

// Reads the user's ssh configuration for the forwardings its hosts set up:
// every host alias its Host lines name (following Include as ssh does), and
// for each the forwardings ssh itself resolves with `ssh -G`, so that
// `Host *` blocks, first-match-wins and Match rules count exactly as they do
// for ssh.
class SSHConfigImport {
public:
    SSHConfigImport() = delete;

    struct Source {
        // The file ssh is given with -F, as tunnels run with it; absent:
        // ssh's own ~/.ssh/config.
        std::optional<QString> file;
        // The home folder "~" and relative Includes (under its .ssh) are
        // found in; ssh runs with it as HOME, which is where its Include
        // looks too. Empty: this process's HOME.
        QString home;
    };

    // A Host line's alias and where it stands.
    struct Alias {
        QString name;
        QString file;
        int line = 0;
        friend bool operator==(const Alias&, const Alias&) = default;
    };

    struct Host {
        Alias alias;
        QList<SSHForward> forwards;
        // GatewayPorts yes: forwardings here listen on every address unless
        // they name one.
        bool gatewayPorts = false;
        // Why ssh could not resolve the alias; then nothing else is known.
        std::optional<SSHConfig::Failure> failure;
        friend bool operator==(const Host&, const Host&) = default;
    };

    // The deepest Include ssh follows.
    static constexpr int includeDepth = 16;

    // The aliases in file order, each once: Host patterns without wildcards
    // or negation, from the configuration and everything it includes.
    static QList<Alias> aliases(const Source& source);
    // What the files of an Include line are: "~" expanded, relative paths
    // under home/.ssh, glob patterns matched in byte order.
    static QStringList includedFiles(const QString& argument, const QString& home);
    // The forwardings in ssh -G's answer for one host.
    static QList<SSHForward> forwards(const QString& resolved);
    static bool gatewayPorts(const QString& resolved);

    // Blocks while ssh runs once per alias: for worker threads.
    static QList<Host> readBlocking(const Source& source);
    // Reads off the main thread and calls `done` on `context`'s thread;
    // nothing is called once `context` is gone.
    static void read(const Source& source, QObject* context, std::function<void(QList<Host>)> done);

    // The file read when the source names none, and the home it uses.
    static QString homeOf(const Source& source);
    static QString fileOf(const Source& source);
};

} // namespace corvane
