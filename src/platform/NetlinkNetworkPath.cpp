#include "platform/NetlinkNetworkPath.h"

#include "platform/Diagnostics.h"

#include <QFile>
#include <QList>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane {

namespace {

// Route flags as the kernel writes them in the /proc tables.
constexpr quint32 routeUp = 0x0001;     // RTF_UP
constexpr quint32 routeReject = 0x0200; // RTF_REJECT: an "unreachable" route

// Only used when the kernel's announcements cannot be had.
constexpr int pollMs = 5000;
// A second look after the last announcement of a burst. The kernel flushes
// the IPv4 routes of a link that goes down, or of an address that goes, without
// announcing them, and only after announcing the link or address change: the
// first look can come too early to see the route gone.
constexpr int settleMs = 300;

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // The /proc tables report size 0; readAll reads them to their end anyway.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool hexField(const QByteArray& text, quint32* value)
{
    bool ok = false;
    *value = text.toUInt(&ok, 16);
    return ok;
}

} // namespace

NetlinkNetworkPath::NetlinkNetworkPath(QObject* parent)
    : NetlinkNetworkPath(QStringLiteral("/proc/net/route"), QStringLiteral("/proc/net/ipv6_route"),
                         parent)
{
}

NetlinkNetworkPath::NetlinkNetworkPath(const QString& ipv4Routes, const QString& ipv6Routes,
                                       QObject* parent)
    : NetworkPath(parent), m_ipv4Routes(ipv4Routes), m_ipv6Routes(ipv6Routes)
{
}

NetlinkNetworkPath::~NetlinkNetworkPath()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

void NetlinkNetworkPath::start()
{
    if (m_started)
        return;
    m_started = true;
    // Subscribe before the first read, so no change can fall between the two.
    const int error = openSocket();
    if (error == 0) {
        m_notifier = new QSocketNotifier(m_socket, QSocketNotifier::Read, this);
        m_settle = new QTimer(this);
        m_settle->setSingleShot(true);
        m_settle->setInterval(settleMs);
        connect(m_settle, &QTimer::timeout, this, &NetlinkNetworkPath::recheck);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] {
            drainSocket();
            recheck();
            m_settle->start();
        });
    } else {
        Diagnostics::log(QStringLiteral("cannot watch route changes (") + qt_error_string(error) +
                         QStringLiteral("), reading the route tables every few seconds"));
        m_poll = new QTimer(this);
        m_poll->setInterval(pollMs);
        connect(m_poll, &QTimer::timeout, this, &NetlinkNetworkPath::recheck);
        m_poll->start();
    }
    m_satisfied = readTables();
}

void NetlinkNetworkPath::recheck()
{
    const bool now = readTables();
    if (now == m_satisfied)
        return;
    m_satisfied = now;
    Q_EMIT changed(now);
}

bool NetlinkNetworkPath::readTables() const
{
    return hasIpv4Default(readAll(m_ipv4Routes)) || hasIpv6Default(readAll(m_ipv6Routes));
}

int NetlinkNetworkPath::openSocket()
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return errno;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    // Links and addresses too: their routes can vanish without a route message.
    address.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE | RTMGRP_LINK | RTMGRP_IPV4_IFADDR |
                        RTMGRP_IPV6_IFADDR;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    m_socket = fd;
    return 0;
}

void NetlinkNetworkPath::drainSocket()
{
    // The messages only say that something changed; the tables say what.
    // An overrun (ENOBUFS) means the same, so it needs no special case.
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::recv(m_socket, buffer, sizeof buffer, 0);
        if (got > 0 || (got < 0 && (errno == EINTR || errno == ENOBUFS)))
            continue;
        break;
    }
}

// Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT,
// addresses as hex in the kernel's byte order; the first line is a header.
bool NetlinkNetworkPath::hasIpv4Default(const QByteArray& table)
{
    const QList<QByteArray> lines = table.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        quint32 flags = 0;
        if (fields.size() < 4 || fields[1] != "00000000" || !hexField(fields[3], &flags))
            continue;
        if ((flags & routeUp) && !(flags & routeReject))
            return true;
    }
    return false;
}

// Destination, prefix length, source, source prefix, next hop, metric,
// reference count, use count, flags, device; no header.
bool NetlinkNetworkPath::hasIpv6Default(const QByteArray& table)
{
    static const QByteArray anyAddress(32, '0');
    for (const QByteArray& line : table.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        quint32 flags = 0;
        if (fields.size() < 10 || fields[0] != anyAddress || fields[1] != "00" ||
            !hexField(fields[8], &flags))
            continue;
        // The kernel keeps an unreachable ::/0 on the loopback device.
        if (fields[9] == "lo")
            continue;
        if ((flags & routeUp) && !(flags & routeReject))
            return true;
    }
    return false;
}

} // namespace corvane
