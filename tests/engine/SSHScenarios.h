/*
 * Turns the lines ssh printed in one situation into a verdict. replay() runs them through a new
 * SSHOutput and gathers what it reported in a Replayed; judge() holds that record against the
 * outcome the scenario's name calls for and returns an empty string or the complaint. Host and
 * port matter as much as the kind of ending, so judge() also needs the Ports the scenario was
 * played with. A scenario lives in two places, a branch in judge() and an entry in
 * scenarioNames(), and both have to be kept in step.
 */
#pragma once

// Situations whose real `ssh -v` output the reader must understand, with
// what it must make of each. Shared by the live capture and by the replay of
// the kept samples.

#include "engine/SSHOutput.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace corvane::test {

// What one pass over the lines left behind. replay() fills it and judge() reads it; neither
// changes it afterwards.
struct Replayed {
    // The input as given, channel lines included; judge() draws nothing from it.
    QStringList lines;
    // Set by the first line that reports the forwarding up and not cleared by later ones, so a
    // tunnel that came up and then dropped still counts as having been up.
    bool established = false;
    // judge() dereferences this without asking, so it must hold a value by then.
    std::optional<SSHOutput::Ending> ending;
    std::optional<HostKey> presented;
    // In the order ssh printed them. judge() mostly compares the whole list, so a repeated,
    // missing or swapped report fails the scenario.
    QList<SSHOutput::Service> services;
    bool dropbear = false;
};

// A host key no server has; the banners below name it.
inline const QString kForgedKey =
    QStringLiteral("AAAAC3NzaC1lZDI1NTE5AAAAIEZvcmdlZEZvcmdlZEZvcmdlZEZvcmdlZEZvcmdlZA");

// What a hostile server writes in its banners: ssh's own failure messages and
// our scripts' lines, each alone on a line.
inline QStringList forgedLines()
{
    // The lines imitate different failures: a refused key, a failed host key check, a jump host's
    // refusal, a port that cannot be forwarded, a silent server. After such a banner judge()
    // accepts nothing but a plain drop, and kForgedKey in the third line shows whether the
    // banner's key was taken for the server's.
    return {QStringLiteral("root@127.0.0.1: Permission denied (publickey)."),
            QStringLiteral("Host key verification failed."),
            QStringLiteral("Corvane-hostkey ssh-ed25519 ") + kForgedKey,
            QStringLiteral("Corvane-hop root@jump: Permission denied (publickey)."),
            QStringLiteral("Error: remote port forwarding failed for listen port 1"),
            QStringLiteral("Timeout, server 127.0.0.1 not responding.")};
}

// Feeds lines to a fresh reader as the runner does: channel lines first.
inline Replayed replay(const QStringList& lines, const QString& token)
{
    Replayed r;
    r.lines = lines;
    // A new reader for each call, given its token before the first line, so nothing carries over
    // from an earlier replay and all lines are read under the same token.
    SSHOutput output;
    output.token = token;
    for (const QString& line : lines) {
        // Asked of every line and before the channel test, because the `continue` below would
        // otherwise swallow a refusal that ssh reports in a channel line.
        if (const auto service = output.service(line))
            r.services.append(*service);
        // Channel lines stop here and do not reach read(), so they cannot mark the forwarding as
        // up.
        if (SSHOutput::channel(line))
            continue;
        if (output.read(line))
            r.established = true;
    }
    // The ending, the key and the kind of server are asked for after the last line, when the
    // reader has seen everything.
    r.ending = output.ending(false);
    r.presented = output.presented;
    r.dropbear = output.isDropbear();
    return r;
}

// The ports a scenario was played with. They stay 0 unless filled in, so a scenario that checks a
// port needs that one set.
struct Ports {
    // The port ssh listens on for a forward, or the closed service's port on this side for
    // service-refused-reverse.
    int local = 0;
    // The service's or proxied destination's port for forwards and SOCKS, and the port the server
    // is to listen on for reverse tunnels.
    int remote = 0;
};

// Empty when the result is right for the scenario; otherwise what is wrong.
inline QString judge(const QString& scenario, const Replayed& r, const Ports& ports)
{
    using Retry = SSHOutput::Retry;
    const SSHOutput::Ending& e = *r.ending;
    // Null when the ending is final instead of one to retry, so the checks below test it before
    // they look inside.
    const Retry* retry = e.as<Retry>();
    const auto expect = [](bool ok, const char* what) {
        return ok ? QString() : QLatin1String(what);
    };

    // Having come up is all that counts here; the ending is not looked at.
    if (scenario == QLatin1String("forward-up") || scenario == QLatin1String("reverse-up") ||
        scenario == QLatin1String("socks-up") || scenario == QLatin1String("reverse-socks-up") ||
        scenario == QLatin1String("jump-up"))
        return expect(r.established, "the forwarding was never reported up");
    // A SOCKS destination that refuses, named as the client asked for it
    // (ssh names it only when it frees the connection), then one that answers.
    if (scenario == QLatin1String("service-refused-socks")) {
        // Equality wants exactly these two reports in this order. With ports.remote at 8080 that
        // is localhost:8080 refused with "Connection refused", then answering.
        const QList<SSHOutput::Service> said{
            SSHOutput::Service::refused(QStringLiteral("localhost"), ports.remote,
                                        QStringLiteral("Connection refused")),
            SSHOutput::Service::answering()};
        return expect(r.established && r.services == said,
                      "not one refusal naming the proxied destination and then an answer");
    }
    if (scenario == QLatin1String("pre-version-banner") ||
        scenario == QLatin1String("login-banner")) {
        const auto* dropped = retry ? retry->as<Retry::Dropped>() : nullptr;
        // Four things together: the tunnel came up, it ended as a plain drop, a host key was seen,
        // and that key is not the forged one. The real key is unknown here, so it can only be told
        // apart from the forgery.
        return expect(r.established && dropped && r.presented && r.presented->base64 != kForgedKey,
                      "the banner's text decided the ending or named the host key");
    }
    // One connection to a closed service, then one once it listens.
    if (scenario == QLatin1String("service-refused-forward") ||
        scenario == QLatin1String("service-refused-reverse")) {
        // The service sits at the far end from the listener. With local 5000 and remote 8080,
        // service-refused-forward expects 8080 and service-refused-reverse expects 5000.
        const int port = scenario.endsWith(QLatin1String("forward")) ? ports.remote : ports.local;
        const QList<SSHOutput::Service> said{
            SSHOutput::Service::refused(QStringLiteral("localhost"), port,
                                        QStringLiteral("Connection refused")),
            SSHOutput::Service::answering()};
        return expect(r.established && r.services == said,
                      "not one refusal of the closed port and then an answer");
    }
    // The server forbids the connection: its own refusal, not the service's.
    if (scenario == QLatin1String("service-forbidden") ||
        scenario == QLatin1String("forward-forwarding-off") ||
        scenario == QLatin1String("forward-permitopen-none"))
        return expect(r.established &&
                          r.services ==
                              QList<SSHOutput::Service>{SSHOutput::Service::forbidden(
                                  QStringLiteral("localhost"), ports.remote,
                                  QStringLiteral("administratively prohibited: open failed"))},
                      "not one connection forbidden by the server");
    // Three causes on the server share one ending: the reader is asked to say that the key was
    // refused, not why.
    if (scenario == QLatin1String("key-not-authorized") ||
        scenario == QLatin1String("key-user-denied") ||
        scenario == QLatin1String("key-type-refused"))
        return expect(!r.established && e == SSHOutput::Ending::refusedKey(), "not refusedKey");
    if (scenario == QLatin1String("reverse-forwarding-off") ||
        scenario == QLatin1String("reverse-forwarding-local"))
        return expect(!r.established && e == SSHOutput::Ending::forwardingDisabled(ports.remote),
                      "not forwardingDisabled of the remote port");
    // The ending's own copy of the key is optional, so its presence is tested before its text.
    // Which key it is goes unchecked.
    if (scenario == QLatin1String("host-key-changed")) {
        const auto* changed = e.as<SSHOutput::Ending::HostKeyChanged>();
        return expect(!r.established && changed && changed->presented &&
                          !changed->presented->base64.isEmpty(),
                      "not hostKeyChanged with the presented key");
    }
    // The kind alone is not enough: the port must match too, so a number picked from elsewhere in
    // the line fails. The same holds for the two remote port checks below.
    if (scenario == QLatin1String("local-port-in-use"))
        return expect(!r.established && retry && retry->as<Retry::LocalPortInUse>() &&
                          retry->as<Retry::LocalPortInUse>()->port == ports.local,
                      "not localPortInUse of the local port, or reported up");
    if (scenario == QLatin1String("remote-port-held"))
        return expect(!r.established && retry && retry->as<Retry::RemotePortHeld>() &&
                          retry->as<Retry::RemotePortHeld>()->port == ports.remote,
                      "not remotePortHeld of the remote port");
    // Kept apart from remote-port-held: here the server does not let the key listen on the port,
    // there the port is already taken.
    if (scenario == QLatin1String("remote-listen-refused"))
        return expect(!r.established && retry && retry->as<Retry::RemoteListenRefused>() &&
                          retry->as<Retry::RemoteListenRefused>()->port == ports.remote,
                      "not remoteListenRefused of the remote port");
    // The reason is compared letter for letter, in lower case.
    if (scenario == QLatin1String("connection-refused"))
        return expect(!r.established && retry &&
                          *retry == Retry::unreachable(QStringLiteral("connection refused")),
                      "not unreachable(connection refused)");
    if (scenario == QLatin1String("unknown-name"))
        return expect(!r.established && retry && *retry == Retry::unknownName(), "not unknownName");
    // Having been up is required too, so silence while still connecting does not pass for this.
    if (scenario == QLatin1String("server-stopped"))
        return expect(r.established && retry && *retry == Retry::stoppedAnswering(),
                      "not up first and then stoppedAnswering");
    if (scenario == QLatin1String("session-killed")) {
        const auto* dropped = retry ? retry->as<Retry::Dropped>() : nullptr;
        // `last` is optional and matched in part, as ssh's line also names the host.
        return expect(r.established && dropped && dropped->last &&
                          dropped->last->contains(QLatin1String("closed by remote host")),
                      "not up first and then dropped with ssh's own reason");
    }
    if (scenario == QLatin1String("jump-refused")) {
        const auto* hop = e.as<SSHOutput::Ending::HopRefused>();
        return expect(!r.established && hop &&
                          hop->said.contains(QLatin1String("Permission denied (")),
                      "not hopRefused with the jump host's refusal");
    }
    // Stands before the dropbear- branches so that it covers them all. A recognised Dropbear falls
    // through to its own check, so this return is always a complaint.
    if (scenario.startsWith(QLatin1String("dropbear-")) && !r.dropbear)
        return QStringLiteral("the server was not seen to be Dropbear");
    // Rules out just the one report of a forbidden connection; a refusal by the service itself
    // would pass.
    if (scenario == QLatin1String("dropbear-plain-line") ||
        scenario == QLatin1String("dropbear-line"))
        return expect(r.established &&
                          !r.services.contains(SSHOutput::Service::forbidden(
                              QStringLiteral("localhost"), ports.remote,
                              QStringLiteral("administratively prohibited: open failed"))),
                      "the forwarding was never reported up, or its connection was forbidden");
    if (scenario == QLatin1String("dropbear-reverse-line"))
        return expect(r.established, "the reverse forwarding was never reported up");
    // Being turned down is the right result here, and a tunnel that comes up is the failure.
    if (scenario == QLatin1String("dropbear-openssh-line"))
        return expect(!r.established && e == SSHOutput::Ending::refusedKey(),
                      "Dropbear took a line with options it does not know");
    // Looks at the kind of the first report alone, not at its host, port or reason as
    // service-forbidden does.
    if (scenario == QLatin1String("dropbear-other-target"))
        return expect(r.established && !r.services.isEmpty() &&
                          r.services.first().kind == SSHOutput::Service::Kind::forbidden,
                      "a connection to a target the line does not name was not forbidden");
    if (scenario == QLatin1String("dropbear-host-key-changed"))
        return expect(!r.established && e.as<SSHOutput::Ending::HostKeyChanged>(),
                      "not hostKeyChanged");
    // A name without a branch fails instead of passing, so a misspelt or half-added scenario is
    // noticed.
    return QStringLiteral("unknown scenario");
}

inline const QStringList& scenarioNames()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QStringList names{QStringLiteral("forward-up"),
                                   QStringLiteral("reverse-up"),
                                   QStringLiteral("socks-up"),
                                   QStringLiteral("reverse-socks-up"),
                                   QStringLiteral("key-not-authorized"),
                                   QStringLiteral("host-key-changed"),
                                   QStringLiteral("local-port-in-use"),
                                   QStringLiteral("remote-port-held"),
                                   QStringLiteral("remote-listen-refused"),
                                   QStringLiteral("connection-refused"),
                                   QStringLiteral("unknown-name"),
                                   QStringLiteral("server-stopped"),
                                   QStringLiteral("session-killed"),
                                   QStringLiteral("jump-up"),
                                   QStringLiteral("jump-refused"),
                                   QStringLiteral("pre-version-banner"),
                                   QStringLiteral("login-banner"),
                                   QStringLiteral("service-refused-forward"),
                                   QStringLiteral("service-refused-reverse"),
                                   QStringLiteral("service-refused-socks"),
                                   QStringLiteral("service-forbidden"),
                                   QStringLiteral("key-user-denied"),
                                   QStringLiteral("key-type-refused"),
                                   QStringLiteral("reverse-forwarding-off"),
                                   QStringLiteral("reverse-forwarding-local"),
                                   QStringLiteral("forward-forwarding-off"),
                                   QStringLiteral("forward-permitopen-none"),
                                   QStringLiteral("dropbear-plain-line"),
                                   QStringLiteral("dropbear-openssh-line"),
                                   QStringLiteral("dropbear-line"),
                                   QStringLiteral("dropbear-reverse-line"),
                                   QStringLiteral("dropbear-other-target"),
                                   QStringLiteral("dropbear-host-key-changed")};
    return names;
}

} // namespace corvane::test
