#include "engine/SSHOutput.h"

#include "engine/Entry.h"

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

// ssh announces a local forward before it binds the port; this channel line
// follows only when the listener exists. Older releases print the second form.
bool isPortListener(const QString& line)
{
    return line.startsWith(L1("debug1: channel ")) && (line.contains(L1(": new port-listener ")) ||
                                                       line.contains(L1(": new [port listener]")));
}

} // namespace

bool SSHOutput::read(const QString& line)
{
    const auto decide = [this](Ending ending) {
        if (!decided)
            decided = std::move(ending);
    };

    static const L1 hostKeyPrefix("Corvane-hostkey ");
    if (line.startsWith(hostKeyPrefix)) {
        const QStringList pieces =
            line.sliced(hostKeyPrefix.size()).split(u' ', Qt::SkipEmptyParts);
        if (pieces.size() == 2 && pieces.at(0) != L1("NONE"))
            presented = HostKey{pieces.at(0), pieces.at(1)};
        return false;
    }

    static const L1 hopPrefix("Corvane-hop ");
    if (line.startsWith(hopPrefix)) {
        const QString said = trimmedSpaces(line.sliced(hopPrefix.size()));
        const bool chatter = said.startsWith(L1("debug")) || said.startsWith(L1("Warning:"));
        if (said.contains(L1("Permission denied (")) ||
            said.startsWith(L1("Host key verification failed")))
            decide(Ending::hopRefused(said));
        else if (!chatter && !said.isEmpty() && !hopSaid)
            hopSaid = said;
        return false;
    }

    if (line.contains(L1("Local forwarding listening on 127.0.0.1 port"))) {
        listenerPending = true;
        return false;
    }
    if (listenerPending && isPortListener(line)) {
        listenerPending = false;
        return true;
    }

    if (line.contains(L1("remote forward success for: listen")))
        return true;

    if (line.contains(L1("Remote: port forwarding refused"))) {
        forwardRefused = true;
        return false;
    }

    if (line.contains(L1("Permission denied (")) && line.contains(L1("publickey"))) {
        decide(Ending::refusedKey());
        return false;
    }

    if (line.startsWith(L1("Host key verification failed"))) {
        decide(Ending::hostKeyChanged(presented));
        return false;
    }

    if (line.startsWith(L1("bind [127.0.0.1]:"))) {
        // The announced listener could not be bound, so no channel line for
        // it will come.
        listenerPending = false;
        if (line.contains(L1("Address already in use"))) {
            decide(Ending::retry(Retry::localPortInUse(portAfter(line, L1("]:")))));
            return false;
        }
    }

    if (line.contains(L1("remote port forwarding failed for listen port"))) {
        const qint64 port = portAfter(line, L1("listen port "));
        decide(Ending::retry(forwardRefused ? Retry::remoteListenRefused(port)
                                            : Retry::remotePortHeld(port)));
        return false;
    }

    if ((line.startsWith(L1("Timeout, server")) && line.contains(L1("not responding"))) ||
        line.contains(L1("Connection timed out during banner exchange"))) {
        decide(Ending::retry(Retry::stoppedAnswering()));
        return false;
    }

    if (line.startsWith(L1("ssh: Could not resolve hostname"))) {
        decide(Ending::retry(Retry::unknownName()));
        return false;
    }

    if (line.startsWith(L1("ssh: connect to host"))) {
        const QStringList pieces = line.split(QStringLiteral(": "));
        decide(Ending::retry(Retry::unreachable(lowerFirst(pieces.last()))));
        return false;
    }

    if (!isChatter(line))
        last = line;
    return false;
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
    if (after.startsWith(u" new direct-tcpip ") || after.startsWith(u" new forwarded-tcpip "))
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
