#pragma once

#include "language/Phrase.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <variant>

class QObject;

namespace corvane {

// Where a server name really leads, as the machine's ssh configuration says.
struct Route {
    QString hostname;
    int port = 22;
    QString user;
    std::optional<QString> proxyJump;
    std::optional<QString> proxyCommand;
    // What an ssh login takes from the user's configuration: where its keys
    // and certificates are, the agent, and the name and files host keys are
    // checked under.
    QStringList identityFiles;
    QStringList certificateFiles;
    QString identityAgent;
    QString hostKeyAlias;
    QStringList userKnownHostsFiles;
    // ssh -G's whole answer, one option per line.
    QString resolved;

    friend bool operator==(const Route&, const Route&) = default;

    // The name ssh checks the host key under: the alias the user's
    // configuration gives, else the host name.
    QString hostKeyName() const { return hostKeyAlias.isEmpty() ? hostname : hostKeyAlias; }
};

// Asks `ssh -G` for a server's route, and builds the proxy command for jump
// hosts. No state: every attempt asks ssh again.
class SSHConfig {
public:
    class Failure : public Phrased {
    public:
        explicit Failure(QString said) : m_said(std::move(said)) {}
        const QString& said() const { return m_said; }
        Phrase phrase() const override;
        friend bool operator==(const Failure& a, const Failure& b) { return a.m_said == b.m_said; }

    private:
        QString m_said;
    };

    using Resolved = std::variant<Route, Failure>;

    // What the lookup is asked about: a server as the user names it, with the
    // ssh port and user when they are given.
    struct Target {
        QString server;
        std::optional<int> port;
        QString user;
        friend bool operator==(const Target&, const Target&) = default;
    };

    struct Destination {
        std::optional<QString> user;
        QString host;
        std::optional<QString> port;
        friend bool operator==(const Destination&, const Destination&) = default;
    };

    // The arguments given to /usr/bin/ssh for the lookup.
    static QStringList lookupArguments(const Target& target, const std::optional<QString>& file);
    // Blocks while ssh runs: for worker threads.
    static Resolved resolveBlocking(const Target& target, const std::optional<QString>& file);
    // Runs the lookup off the main thread and calls `done` on `context`'s thread.
    static void resolve(const Target& target, const std::optional<QString>& file, QObject* context,
                        std::function<void(Resolved)> done);
    // The route from ssh's exit status and output, or the failure to show.
    static Resolved decide(int status, const QString& output, const QString& errors);

    static std::optional<Route> parse(const QString& text);
    // A configuration file holding everything the user's configuration
    // resolved to for one host, except what an ssh login must not take from
    // it: forwardings of its own, commands, terminals, connection sharing,
    // jump routes (given as a ProxyCommand instead) and logging.
    static QString loginConfig(const Route& route);
    static Destination destination(const QString& text);
    static std::optional<QString> proxyCommand(const Route& route, const QString& hop,
                                               const std::optional<QString>& file);

    // Quoting for a ProxyCommand: `fullQuote` also doubles "%" so ssh's
    // expansion gives it back; `commandQuote` leaves "%" for ssh to expand.
    static QString fullQuote(const QString& word);
    static QString commandQuote(const QString& word);
};

} // namespace corvane
