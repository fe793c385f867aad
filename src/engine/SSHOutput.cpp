#include "engine/SSHOutput.h"

#include "engine/Entry.h"
#include "language/PlainText.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>
#include <QStringView>

namespace corvane {

namespace {

using L1 = QLatin1String;

// The code point at `i`, stepping `i` past it; a lone surrogate stands for itself.
char32_t nextCodePoint(QStringView text, qsizetype& i)
{
    const QChar c = text.at(i++);
    if (c.isHighSurrogate() && i < text.size() && text.at(i).isLowSurrogate())
        return QChar::surrogateToUcs4(c, text.at(i++));
    return c.unicode();
}

// ASCII digits only, within the 64-bit range.
std::optional<qint64> decimal(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// The number right after the first `marker`. Every numeric character is
// taken, so a stray non-ASCII numeral spoils the number instead of cutting it
// short; anything unreadable is port 0.
qint64 portAfter(const QString& line, L1 marker)
{
    const qsizetype at = line.indexOf(marker);
    if (at < 0)
        return 0;
    const QStringView text(line);
    const qsizetype start = at + marker.size();
    qsizetype end = start;
    while (end < text.size()) {
        qsizetype next = end;
        if (!QChar::isNumber(nextCodePoint(text, next)))
            break;
        end = next;
    }
    return decimal(text.sliced(start, end - start)).value_or(0);
}

QString lowerFirst(const QString& text)
{
    if (text.isEmpty())
        return text;
    qsizetype width = 0;
    nextCodePoint(text, width);
    return text.first(width).toLower() + text.sliced(width);
}

bool isChatter(const QString& line)
{
    // ssh -v also prints its traffic totals when it exits; they say nothing
    // about why it did.
    static const L1 prefixes[] = {
        L1("debug"),    L1("OpenSSH_"),    L1("Authenticated to"), L1("Warning:"),
        L1("channel "), L1("connect_to "), L1("Transferred:"),     L1("Bytes per second:"),
    };
    for (const L1 prefix : prefixes) {
        if (line.startsWith(prefix))
            return true;
    }
    return false;
}

// What ssh itself said on a line: the text after its level prefix
// ("debug1: " to "debug3: ") when there is one, else the whole line.
QStringView message(const QString& line)
{
    const QStringView text(line);
    if (text.size() >= 8 && text.startsWith(u"debug") && text.at(5) >= u'1' && text.at(5) <= u'3' &&
        text.sliced(6, 2) == u": ")
        return text.sliced(8);
    return text;
}

// ssh's own refusal, "user@host: Permission denied (methods).", as a whole line.
bool isKeyRefusal(QStringView text, bool anyMethod)
{
    static const QRegularExpression form(
        QStringLiteral("^\\S+: Permission denied \\(([^()\\s]+)\\)\\.$"));
    const QRegularExpressionMatch match = form.match(text);
    return match.hasMatch() &&
           (anyMethod || match.capturedView(1).split(u',').contains(QStringView(u"publickey")));
}

bool isRemoteForwardFailure(QStringView text)
{
    static const QStringView forms[] = {
        u"Error: remote port forwarding failed for listen port",
        u"Warning: remote port forwarding failed for listen port",
        u"remote port forwarding failed for listen port",
    };
    for (const QStringView form : forms) {
        if (text.startsWith(form))
            return true;
    }
    return false;
}

// ssh announces a local forward before it binds the port; this channel line
// follows only when the listener exists. Older releases print the second form.
bool isPortListener(const QString& line)
{
    return line.startsWith(L1("debug1: channel ")) && (line.contains(L1(": new port-listener ")) ||
                                                       line.contains(L1(": new [port listener]")));
}

// The text after "<prefix><token>", or nothing when the line is not marked
// with this run's token.
std::optional<QStringView> marked(const QString& line, L1 prefix, const QString& token)
{
    if (token.isEmpty() || !line.startsWith(prefix))
        return std::nullopt;
    const QStringView rest = QStringView(line).sliced(prefix.size());
    if (!rest.startsWith(token))
        return std::nullopt;
    const QStringView after = rest.sliced(token.size());
    if (!after.isEmpty() && after.front() != u' ')
        return std::nullopt;
    return after;
}

} // namespace

QString SSHOutput::newToken()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

bool SSHOutput::read(const QString& line)
{
    const auto decide = [this](Ending ending) {
        if (!decided)
            decided = std::move(ending);
    };

    static const L1 hostKeyPrefix("Corvane-hostkey ");
    if (line.startsWith(hostKeyPrefix)) {
        const auto rest = marked(line, hostKeyPrefix, token);
        if (!rest)
            return false;
        const QList<QStringView> pieces = rest->split(u' ', Qt::SkipEmptyParts);
        if (pieces.size() == 2 && pieces.at(0) != u"NONE")
            presented = HostKey{pieces.at(0).toString(), pieces.at(1).toString()};
        return false;
    }

    static const L1 hopPrefix("Corvane-hop ");
    if (line.startsWith(hopPrefix)) {
        const auto rest = marked(line, hopPrefix, token);
        if (!rest)
            return false;
        const QString said = plainText::withoutControls(trimmedSpaces(rest->toString()));
        const bool chatter = said.startsWith(L1("debug")) || said.startsWith(L1("Warning:"));
        if (said.contains(L1("Permission denied (")) ||
            said.startsWith(L1("Host key verification failed")))
            decide(Ending::hopRefused(said));
        else if (!chatter && !said.isEmpty() && !hopSaid)
            hopSaid = said;
        return false;
    }

    const QStringView text = message(line);

    if (text.startsWith(u"Authenticated to ")) {
        // Every real failure before this point ends ssh, so whatever looked
        // like one came from the server's own text.
        if (!authenticated) {
            authenticated = true;
            decided.reset();
            last.reset();
            forwardRefused = false;
            forwardingDisabled = false;
            listenerPending = false;
        }
        return false;
    }

    if (text.startsWith(u"Local forwarding listening on ")) {
        listenerPending = authenticated;
        return false;
    }
    if (listenerPending && isPortListener(line)) {
        listenerPending = false;
        return true;
    }

    if (text.startsWith(u"remote forward success for: listen"))
        return authenticated;

    if (text.startsWith(u"Remote: port forwarding refused")) {
        forwardRefused = true;
        return false;
    }
    // OpenSSH's sshd says this for AllowTcpForwarding no or local, a key's
    // restrict without port-forwarding, DisableForwarding and a port the
    // account may not bind.
    if (text.startsWith(u"Remote: Server has disabled port forwarding")) {
        forwardingDisabled = authenticated;
        return false;
    }

    static const QStringView softwareMarker =
        u"Remote protocol version 2.0, remote software version ";
    if (!authenticated && text.startsWith(softwareMarker)) {
        serverSoftware =
            plainText::withoutControls(text.sliced(softwareMarker.size()).toString().left(100));
        return false;
    }

    if (isKeyRefusal(text, anyMethod)) {
        decide(Ending::refusedKey());
        return false;
    }

    if (text.startsWith(u"Host key verification failed")) {
        decide(Ending::hostKeyChanged(presented));
        return false;
    }

    if (text.startsWith(u"bind [") && text.contains(u"]:")) {
        // The announced listener could not be bound, so no channel line for
        // it will come.
        listenerPending = false;
        if (text.contains(u"Address already in use")) {
            decide(Ending::retry(Retry::localPortInUse(portAfter(line, L1("]:")))));
            return false;
        }
        if (text.contains(u"Cannot assign requested address")) {
            const QStringView address = text.sliced(6, text.indexOf(u"]:") - 6);
            decide(Ending::retry(
                Retry::localAddressMissing(plainText::withoutControls(address.toString()))));
            return false;
        }
    }

    if (isRemoteForwardFailure(text)) {
        const qint64 port = portAfter(line, L1("listen port "));
        if (forwardingDisabled)
            decide(Ending::forwardingDisabled(port));
        else
            decide(Ending::retry(forwardRefused ? Retry::remoteListenRefused(port)
                                                : Retry::remotePortHeld(port)));
        return false;
    }

    if ((text.startsWith(u"Timeout, server") && text.contains(u"not responding")) ||
        text.startsWith(u"Connection timed out during banner exchange")) {
        decide(Ending::retry(Retry::stoppedAnswering()));
        return false;
    }

    if (text.startsWith(u"ssh: Could not resolve hostname")) {
        decide(Ending::retry(Retry::unknownName()));
        return false;
    }

    if (text.startsWith(u"ssh: connect to host")) {
        const QStringList pieces = line.split(QStringLiteral(": "));
        decide(Ending::retry(
            Retry::unreachable(plainText::withoutControls(lowerFirst(pieces.last())))));
        return false;
    }

    if (!isChatter(line))
        last = plainText::withoutControls(line);
    return false;
}

std::optional<SSHOutput::Service> SSHOutput::service(const QString& line)
{
    if (!authenticated)
        return std::nullopt;
    // ssh's own words at the start of a line, not text the server could send.
    static const QRegularExpression requested(QStringLiteral(
        "^debug1: Connection to port \\d+ forwarding to (\\S+) port (\\d+) requested\\.$"));
    // A SOCKS connection: ssh -v names its destination only in the line
    // that frees it (the request itself is logged at debug2).
    static const QRegularExpression proxied(
        QStringLiteral("^debug1: channel (\\d+): new dynamic-tcpip "));
    static const QRegularExpression destination(
        QStringLiteral(": listening port \\d+ for (.+?) port (\\d+), connect from "));
    static const QRegularExpression released(QStringLiteral("^debug1: channel (\\d+): free: "));
    static const QRegularExpression openFailed(
        QStringLiteral("^channel (\\d+): open failed: (.+)$"));
    static const QRegularExpression connectFailed(
        QStringLiteral("^debug1: channel \\d+: connection failed: (.+)$"));
    static const QRegularExpression connectTo(
        QStringLiteral("^connect_to (\\S+) port (\\d+): failed\\.$"));
    static const QRegularExpression connected(
        QStringLiteral("^debug1: channel \\d+: connected to "));
    static const QRegularExpression freed(
        QStringLiteral("^debug1: channel (\\d+): free: direct-tcpip: "));

    if (const auto m = requested.match(line); m.hasMatch()) {
        forwardHost = plainText::withoutControls(m.captured(1));
        forwardPort = decimal(m.capturedView(2)).value_or(0);
        return std::nullopt;
    }
    if (const auto m = proxied.match(line); m.hasMatch()) {
        if (const auto number = decimal(m.capturedView(1)))
            proxiedChannels.insert(*number);
        return std::nullopt;
    }
    if (const auto m = openFailed.match(line); m.hasMatch()) {
        // A local forward's connection that the server could not make.
        const auto number = decimal(m.capturedView(1));
        if (number)
            refusedChannels.insert(*number);
        QString reason = m.captured(2);
        if (reason.startsWith(L1("connect failed: ")))
            reason = reason.sliced(16);
        // The server's refusal to open the connection at all, not the
        // service's: OpenSSH's code 1, SSH2_OPEN_ADMINISTRATIVELY_PROHIBITED.
        const Service said =
            reason.startsWith(L1("administratively prohibited"))
                ? Service::forbidden(forwardHost, forwardPort, plainText::withoutControls(reason))
                : Service::refused(forwardHost, forwardPort, plainText::withoutControls(reason));
        if (number && proxiedChannels.contains(*number)) {
            unnamedRefusals.insert(*number, said);
            return std::nullopt;
        }
        return said;
    }
    if (const auto m = connectFailed.match(line); m.hasMatch()) {
        connectFailure = plainText::withoutControls(m.captured(1));
        return std::nullopt;
    }
    if (const auto m = connectTo.match(line); m.hasMatch()) {
        // A reverse forward's connection that this machine's service refused.
        const QString reason = connectFailure.isEmpty() ? QStringLiteral("failed") : connectFailure;
        connectFailure.clear();
        return Service::refused(plainText::withoutControls(m.captured(1)),
                                decimal(m.capturedView(2)).value_or(0), reason);
    }
    if (connected.match(line).hasMatch())
        return Service::answering();
    if (const auto m = freed.match(line); m.hasMatch()) {
        // ssh -v says nothing when the server's connection succeeds, so a
        // local forward's connection shows it was answered only when it ends
        // without having failed.
        const auto number = decimal(m.capturedView(1));
        if (number && unnamedRefusals.contains(*number)) {
            Service said = unnamedRefusals.take(*number);
            proxiedChannels.remove(*number);
            refusedChannels.remove(*number);
            if (const auto d = destination.match(line); d.hasMatch()) {
                said.host = plainText::withoutControls(d.captured(1));
                said.port = decimal(d.capturedView(2)).value_or(0);
            }
            return said;
        }
        if (number)
            proxiedChannels.remove(*number);
        if (number && refusedChannels.remove(*number))
            return std::nullopt;
        return Service::answering();
    }
    if (const auto m = released.match(line); m.hasMatch()) {
        // Any other channel's end, such as a SOCKS client that left before
        // it asked for anything.
        if (const auto number = decimal(m.capturedView(1))) {
            proxiedChannels.remove(*number);
            unnamedRefusals.remove(*number);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<SSHOutput::Channel> SSHOutput::channel(const QString& line)
{
    static const L1 prefix("debug1: channel ");
    if (!line.startsWith(prefix))
        return std::nullopt;
    const QStringView rest = QStringView(line).sliced(prefix.size());
    const qsizetype colon = rest.indexOf(u':');
    if (colon < 0)
        return std::nullopt;
    const std::optional<qint64> number = decimal(rest.first(colon));
    if (!number)
        return std::nullopt;
    const QStringView after = rest.sliced(colon + 1);
    if (after.startsWith(u" new direct-tcpip ") || after.startsWith(u" new forwarded-tcpip ") ||
        after.startsWith(u" new dynamic-tcpip "))
        return Channel::opened(*number);
    if (after.startsWith(u" free:"))
        return Channel::closed(*number);
    return std::nullopt;
}

SSHOutput::Ending SSHOutput::ending(bool watchdogFired) const
{
    if (watchdogFired)
        return Ending::retry(Retry::tooSlow());
    if (decided)
        return *decided;
    if (hopSaid)
        return Ending::retry(Retry::onTheWay(*hopSaid));
    return Ending::retry(Retry::dropped(last));
}

} // namespace corvane
