#pragma once

#include "ssh/HostKey.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <optional>
#include <variant>

namespace corvane {

// Reads the diagnostic lines of one run of `ssh -v` (with the lines of our
// host-key reporter and hop wrapper mixed in) and remembers what they said.
// A plain value: the runner makes a fresh one for every launch.
//
// The server can put text of its own into this stream: lines it sends before
// its version string (echoed as "debug1: kex_exchange_identification: banner
// line N: ...") and its login banner (printed as it is). So ssh's messages
// count only at the start of a line, after at most ssh's "debugN: " level;
// our scripts' lines count only with the run's secret `token`; and nothing
// decided before ssh authenticated outlives the authentication, since every
// real failure before that point ends ssh.
struct SSHOutput {
    // Why a run failed in a way worth trying again.
    struct Retry {
        struct LocalPortInUse {
            qint64 port = 0;
            friend bool operator==(const LocalPortInUse&, const LocalPortInUse&) = default;
        };
        // The address a listener was to bind is none of this computer's (yet).
        struct LocalAddressMissing {
            QString address;
            friend bool operator==(const LocalAddressMissing&,
                                   const LocalAddressMissing&) = default;
        };
        struct RemoteListenRefused {
            qint64 port = 0;
            friend bool operator==(const RemoteListenRefused&,
                                   const RemoteListenRefused&) = default;
        };
        struct RemotePortHeld {
            qint64 port = 0;
            friend bool operator==(const RemotePortHeld&, const RemotePortHeld&) = default;
        };
        struct Unreachable {
            QString detail;
            friend bool operator==(const Unreachable&, const Unreachable&) = default;
        };
        struct Dropped {
            std::optional<QString> last;
            friend bool operator==(const Dropped&, const Dropped&) = default;
        };
        struct OnTheWay {
            QString said;
            friend bool operator==(const OnTheWay&, const OnTheWay&) = default;
        };
        struct StoppedAnswering {
            friend bool operator==(const StoppedAnswering&, const StoppedAnswering&) = default;
        };
        struct UnknownName {
            friend bool operator==(const UnknownName&, const UnknownName&) = default;
        };
        struct TooSlow {
            friend bool operator==(const TooSlow&, const TooSlow&) = default;
        };

        using Reason =
            std::variant<LocalPortInUse, LocalAddressMissing, RemoteListenRefused, RemotePortHeld,
                         Unreachable, Dropped, OnTheWay, StoppedAnswering, UnknownName, TooSlow>;
        Reason reason;

        static Retry localPortInUse(qint64 port) { return {LocalPortInUse{port}}; }
        static Retry localAddressMissing(const QString& address)
        {
            return {LocalAddressMissing{address}};
        }
        static Retry remoteListenRefused(qint64 port) { return {RemoteListenRefused{port}}; }
        static Retry remotePortHeld(qint64 port) { return {RemotePortHeld{port}}; }
        static Retry unreachable(const QString& detail) { return {Unreachable{detail}}; }
        static Retry dropped(const std::optional<QString>& last) { return {Dropped{last}}; }
        static Retry onTheWay(const QString& said) { return {OnTheWay{said}}; }
        static Retry stoppedAnswering() { return {StoppedAnswering{}}; }
        static Retry unknownName() { return {UnknownName{}}; }
        static Retry tooSlow() { return {TooSlow{}}; }

        template <typename Case> const Case* as() const { return std::get_if<Case>(&reason); }

        friend bool operator==(const Retry&, const Retry&) = default;
    };

    // How a run of ssh ended.
    struct Ending {
        struct HopRefused {
            QString said;
            friend bool operator==(const HopRefused&, const HopRefused&) = default;
        };
        struct HostKeyChanged {
            std::optional<HostKey> presented;
            friend bool operator==(const HostKeyChanged&, const HostKeyChanged&) = default;
        };
        struct RefusedKey {
            friend bool operator==(const RefusedKey&, const RefusedKey&) = default;
        };
        // The server refused a remote listen because it does not allow
        // remote forwarding at all (AllowTcpForwarding, a key or account
        // restriction): nothing changes until its administrator does.
        struct ForwardingDisabled {
            qint64 port = 0;
            friend bool operator==(const ForwardingDisabled&, const ForwardingDisabled&) = default;
        };

        using Case =
            std::variant<HopRefused, HostKeyChanged, Retry, RefusedKey, ForwardingDisabled>;
        Case value;

        static Ending hopRefused(const QString& said) { return {HopRefused{said}}; }
        static Ending hostKeyChanged(const std::optional<HostKey>& presented)
        {
            return {HostKeyChanged{presented}};
        }
        static Ending retry(const Retry& reason) { return {reason}; }
        static Ending refusedKey() { return {RefusedKey{}}; }
        static Ending forwardingDisabled(qint64 port) { return {ForwardingDisabled{port}}; }

        template <typename C> const C* as() const { return std::get_if<C>(&value); }

        friend bool operator==(const Ending&, const Ending&) = default;
    };

    // A forwarded connection opening or closing, by ssh's channel number.
    struct Channel {
        enum class Kind { opened, closed };
        Kind kind = Kind::opened;
        qint64 number = 0;

        static Channel opened(qint64 number) { return {Kind::opened, number}; }
        static Channel closed(qint64 number) { return {Kind::closed, number}; }

        friend bool operator==(const Channel&, const Channel&) = default;
    };

    // What ssh said about the service at the far end of a forwarded
    // connection: it refused (with ssh's reason), the server forbade the
    // connection (its AllowTcpForwarding or PermitOpen, or the key's
    // permitopen), or it answered.
    struct Service {
        enum class Kind { refused, forbidden, answering };
        Kind kind = Kind::answering;
        QString host = QString();
        qint64 port = 0;
        QString reason = QString();

        static Service refused(const QString& host, qint64 port, const QString& reason)
        {
            return {Kind::refused, host, port, reason};
        }
        static Service forbidden(const QString& host, qint64 port, const QString& reason)
        {
            return {Kind::forbidden, host, port, reason};
        }
        static Service answering() { return {}; }

        friend bool operator==(const Service&, const Service&) = default;
    };

    // The last host key the host-key reporter saw.
    std::optional<HostKey> presented = std::nullopt;
    // The server said it refused a port forwarding.
    bool forwardRefused = false;
    // The server said it does not allow port forwarding at all.
    bool forwardingDisabled = false;
    // The server's software as its version string names it ("OpenSSH_9.2p1
    // Debian-2", "dropbear_2022.83"); empty until ssh reports it.
    QString serverSoftware = QString();
    bool isDropbear() const { return serverSoftware.startsWith(QLatin1String("dropbear")); }
    // The first decisive failure; never replaced once set.
    std::optional<Ending> decided = std::nullopt;
    // The latest line that matched nothing and was not chatter.
    std::optional<QString> last = std::nullopt;
    // The first meaningful line of the jump leg; never replaced once set.
    std::optional<QString> hopSaid = std::nullopt;
    // ssh announced the local listener, which it has not bound yet: the
    // forwarding is up only when the listener channel follows.
    bool listenerPending = false;
    // The run's secret mark on the host-key reporter's and hop wrapper's
    // lines; lines without it are not theirs. Empty: no such line is believed.
    QString token = QString();
    // The login is the user's own: a refusal counts whatever methods the
    // server offered, not only when it offered publickey.
    bool anyMethod = false;
    // ssh reported "Authenticated to"; only then can a forwarding come up.
    bool authenticated = false;
    // Where the latest local connection was sent on the server's side.
    QString forwardHost = QString();
    qint64 forwardPort = 0;
    // ssh's reason for the latest reverse connection it could not make.
    QString connectFailure = QString();
    // Forwarded connections the far end refused, until ssh frees them.
    QSet<qint64> refusedChannels = {};
    // SOCKS connections, until ssh frees them, and what the far end said of
    // those it refused: ssh names a SOCKS destination only when it frees the
    // connection.
    QSet<qint64> proxiedChannels = {};
    QHash<qint64, Service> unnamedRefusals = {};

    // A fresh secret for one run's `token`.
    static QString newToken();

    // Takes one line (trimmed, never empty); true only for the line that
    // shows the forwarding is established.
    bool read(const QString& line);

    // What the line says about the service behind the tunnel, or nothing.
    // Every line goes here too; it also reads channel lines, and lines from
    // before authentication never count.
    std::optional<Service> service(const QString& line);

    // A forwarded connection opening or closing, or nothing for any other line.
    static std::optional<Channel> channel(const QString& line);

    // How the run ended, once ssh has exited; `watchdogFired` when the
    // runner gave up waiting for this run.
    Ending ending(bool watchdogFired) const;

    friend bool operator==(const SSHOutput&, const SSHOutput&) = default;
};

} // namespace corvane
